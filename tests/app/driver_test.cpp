#include "app/driver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/banner.h"
#include "catalogue/targets.h"
#include "probe/dispatch.h"
#include "support/count_line.h"

namespace portcheck {
namespace {

// A platform layer that records each call together with how much output preceded it, so the
// order of console, socket-library, probe and pause calls against the printed text shows.
struct RecordingPlatform {
    std::ostringstream out;
    std::vector<std::string> calls;
    int startResult = 0;
    std::mutex probeMutex;  // probes run on worker threads
    int probesRun = 0;
    int probesRunAtStop = -1;

    void record(const std::string& call) {
        calls.push_back(call + "@" + std::to_string(out.str().size()));
    }

    DriverPlatform layer() {
        return {
            [this] {
                record("start");
                return startResult;
            },
            [this] {
                record("stop");
                const std::lock_guard lock(probeMutex);
                probesRunAtStop = probesRun;
            },
            [this](bool visible) { record(visible ? "show" : "hide"); },
            [this] { record("pause"); },
            [this](const std::string&, const std::string& port, std::int32_t timeoutMs,
                   ResourceWait&) {
                const std::lock_guard lock(probeMutex);
                ++probesRun;
                EXPECT_EQ(timeoutMs, kProbeTimeoutMs);
                return port == "443"
                           ? CheckResult{true, ""}
                           : CheckResult{false, "connection refused - port closed or rejected"};
            },
        };
    }
};

std::string banner() {
    std::ostringstream out;
    printBanner(out);
    return out.str();
}

TargetGroup firstGroup() {
    const char* argv[] = {"portcheck"};
    return buildCatalogue(1, argv).front();
}

TEST(RunPortcheck, CommandLineRunOutputAndOrder) {
    RecordingPlatform platform;
    const char* argv[] = {"portcheck", "443", "0443"};

    const int exitCode = runPortcheck(3, argv, platform.out, platform.layer());

    EXPECT_EQ(exitCode, 0);
    const TargetGroup first = firstGroup();
    const std::string& host = first.host;
    const std::string report = expectedCountLine(2) +
                               "  ---------------------------------------------------------\n"
                               "  " +
                               first.name + " (" + host +
                               ")\n"
                               "  ---------------------------------------------------------\n"
                               "    Port 443  ->  OK\n"
                               "    Port 0443  ->  FAILED (connection refused - port closed or "
                               "rejected)\n"
                               "\n"
                               "  " +
                               first.name +
                               " ERROR!\n"
                               "  Required ports: 443, 0443\n"
                               "\n";
    const std::string endBlock =
        "  ---------------------------------------------------------\n"
        "\n"
        "\n\nClosed Ports: " +
        host + ":0443";
    const std::string expected = banner() + report + endBlock + "\n\n";
    EXPECT_EQ(platform.out.str(), expected);

    const auto afterBanner = std::to_string(banner().size());
    const auto afterReport = std::to_string(banner().size() + report.size());
    const auto atEnd = std::to_string(expected.size());
    EXPECT_EQ(platform.calls,
              (std::vector<std::string>{"hide@0", "start@" + afterBanner, "stop@" + afterReport,
                                        "show@" + std::to_string(expected.size() - 2),
                                        "pause@" + atEnd}));
    EXPECT_EQ(platform.probesRunAtStop, 2);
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
        EXPECT_EQ(platform.probesRun, 0);
    }
}

}  // namespace
}  // namespace portcheck
