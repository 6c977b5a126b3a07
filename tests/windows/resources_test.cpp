// The resources embedded in portcheck.exe: a manifest that runs it as the invoking user, an
// application icon, and the version information. Runs under Wine, which reads PE resources as
// Windows does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// What Explorer's Properties, Details shows, read the way Windows reads it.
class VersionInformation : public testing::Test {
protected:
    void SetUp() override {
        path_ = std::getenv("PORTCHECK_EXE");
        ASSERT_NE(path_, nullptr) << "PORTCHECK_EXE names the executable";
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path_, &ignored);
        ASSERT_NE(size, 0u) << "no version information in " << path_;
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path_, 0, size, block_.data()));
    }

    // A string of the block's first (and only) translation; empty when it is missing.
    std::string text(const std::string& name) {
        struct Translation {
            WORD language;
            WORD codePage;
        };
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block_.data(), R"(\VarFileInfo\Translation)", &value, &length) ||
            length < sizeof(Translation)) {
            return {};
        }
        const auto* translation = static_cast<const Translation*>(value);
        char key[64];
        std::snprintf(key, sizeof key, R"(\StringFileInfo\%04x%04x\)", translation->language,
                      translation->codePage);
        if (!VerQueryValueA(block_.data(), (key + name).c_str(), &value, &length) || length == 0) {
            return {};
        }
        return static_cast<const char*>(value);
    }

    const char* path_ = nullptr;
    std::vector<char> block_;
};

TEST_F(VersionInformation, FixedVersionsAreTheProjectVersion) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), R"(\)", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    char version[64];
    std::snprintf(version, sizeof version, "%lu.%lu.%lu",
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)));
    EXPECT_EQ(std::string(version), PORTCHECK_EXPECTED_VERSION);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionInformation, CarriesTheProductsTexts) {
    const std::string version = PORTCHECK_EXPECTED_VERSION;
    const std::string company = PORTCHECK_EXPECTED_COMPANY;
    EXPECT_EQ(text("FileVersion").rfind(version, 0), 0u) << text("FileVersion");
    EXPECT_EQ(text("ProductVersion").rfind(version, 0), 0u) << text("ProductVersion");
    EXPECT_EQ(text("CompanyName"), company);
    EXPECT_EQ(text("ProductName"), "portcheck");
    EXPECT_EQ(text("InternalName"), "portcheck");
    EXPECT_EQ(text("OriginalFilename"), "portcheck.exe");
    EXPECT_FALSE(text("FileDescription").empty());
    EXPECT_NE(text("LegalCopyright").find(company), std::string::npos) << text("LegalCopyright");
}

}  // namespace
