// The resources embedded in portcheck.exe: a manifest that runs it as the invoking user, and an
// application icon. Runs under Wine, which reads PE resources as Windows does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32.h"

namespace {

class ExecutableResources : public testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PORTCHECK_EXE");
        ASSERT_NE(path, nullptr) << "PORTCHECK_EXE names the executable";
        module_ = LoadLibraryExA(path, nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot open " << path;
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    std::string resourceText(LPCSTR name, LPCSTR type) {
        HRSRC resource = FindResourceA(module_, name, type);
        if (resource == nullptr) return {};
        HGLOBAL loaded = LoadResource(module_, resource);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        return bytes == nullptr ? std::string()
                                : std::string(bytes, SizeofResource(module_, resource));
    }

    HMODULE module_ = nullptr;
};

TEST_F(ExecutableResources, ManifestRequestsTheInvokersLevel) {
    const std::string manifest = resourceText(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_FALSE(manifest.empty()) << "no application manifest";
    EXPECT_NE(manifest.find(R"(requestedExecutionLevel level="asInvoker" uiAccess="false")"),
              std::string::npos)
        << manifest;
}

TEST_F(ExecutableResources, CarriesAnIconGroup) {
    const std::string group = resourceText(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));
    // An icon directory: reserved 0, type 1 (icon), then the number of images.
    ASSERT_GE(group.size(), 6u) << "no icon group";
    EXPECT_EQ(group[2], 1);
    EXPECT_GE(group[4], 1);
}

}  // namespace
