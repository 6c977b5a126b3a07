#include "app/driver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/banner.h"

namespace portcheck {
namespace {

// A platform layer that records each call together with how much output preceded it, so the
// order of console, socket-library and pause calls against the printed text can be checked.
struct RecordingPlatform {
    std::ostringstream out;
    std::vector<std::string> calls;
    int startResult = 0;

    void record(const std::string& call) {
        calls.push_back(call + "@" + std::to_string(out.str().size()));
    }

    DriverPlatform layer() {
        return {
            [this] {
                record("start");
                return startResult;
            },
            [this] { record("stop"); },
            [this](bool visible) { record(visible ? "show" : "hide"); },
            [this] { record("pause"); },
        };
    }
};

std::string banner() {
    std::ostringstream out;
    printBanner(out);
    return out.str();
}

TEST(RunPortcheck, NormalRunOrderAndOutput) {
    RecordingPlatform platform;
    const char* argv[] = {"portcheck"};

    const int exitCode = runPortcheck(1, argv, platform.out, platform.layer());

    EXPECT_EQ(exitCode, 0);
    const std::string expected = banner() + "\n\n";
    EXPECT_EQ(platform.out.str(), expected);
    const auto b = std::to_string(banner().size());
    const auto end = std::to_string(expected.size());
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"hide@0", "start@" + b, "stop@" + b,
                                                        "show@" + b, "pause@" + end}));
}

TEST(RunPortcheck, SocketLibraryFailureEndsWithCodeOneAndNoCleanUp) {
    for (const int code : {10091, -1}) {
        RecordingPlatform platform;
        platform.startResult = code;
        const char* argv[] = {"portcheck", "443"};

        const int exitCode = runPortcheck(2, argv, platform.out, platform.layer());

        EXPECT_EQ(exitCode, 1);
        const std::string expected =
            banner() + "WSAStartup failed with error: " + std::to_string(code) + "\n";
        EXPECT_EQ(platform.out.str(), expected);
        const auto b = std::to_string(banner().size());
        const auto end = std::to_string(expected.size());
        EXPECT_EQ(platform.calls, (std::vector<std::string>{"hide@0", "start@" + b, "show@" + end,
                                                            "pause@" + end}));
    }
}

}  // namespace
}  // namespace portcheck
