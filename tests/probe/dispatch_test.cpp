#include "probe/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "support/time_limit.h"

namespace portcheck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A probe that answers "host:port" after the delay its port text names, in milliseconds.
CheckResult echoAfterDelay(const std::string& host, const std::string& port, std::int32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(port)));
    return {false, host + ":" + port};
}

TEST(Dispatch, ResultsComeBackInCatalogueOrderWhenLaterProbesFinishFirst) {
    const std::vector<TargetGroup> catalogue = {{"A", "h1", {"300", "200", "0"}},
                                                {"B", "h2", {"100", "0"}}};
    PendingResults table = launchProbes(catalogue, echoAfterDelay);

    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(takeResult(table, 0, 0).message, "h1:300");
    EXPECT_EQ(takeResult(table, 0, 1).message, "h1:200");
    EXPECT_EQ(takeResult(table, 0, 2).message, "h1:0");
    EXPECT_EQ(takeResult(table, 1, 0).message, "h2:100");
    EXPECT_EQ(takeResult(table, 1, 1).message, "h2:0");
}

TEST(Dispatch, SlowProbesRunAtOnceNotOneAfterAnother) {
    // A probe outlasts the limit for launching them all, and two of them one after another
    // outlast the limit for the whole run.
    constexpr auto kProbe = 1200ms;
    static_assert(timeLimit(0ms) < kProbe && timeLimit(kProbe) < 2 * kProbe);
    const std::vector<TargetGroup> catalogue = {
        {"A", "h", std::vector<std::string>(40, std::to_string(kProbe.count()))}};

    const auto start = Clock::now();
    PendingResults table = launchProbes(catalogue, echoAfterDelay);
    const auto launched = Clock::now() - start;
    for (std::size_t i = 0; i < 40; ++i) takeResult(table, 0, i);
    const auto elapsed = Clock::now() - start;

    EXPECT_LT(launched, timeLimit(0ms)) << "launching must not wait for a probe";
    EXPECT_GE(elapsed, kProbe);
    EXPECT_LT(elapsed, timeLimit(kProbe)) << "forty probes did not all run at once";
}

TEST(Dispatch, ProbesRunWithTheirArguments) {
    const std::vector<TargetGroup> catalogue = {{"A", "host", {"p1", "p2"}}};

    PendingResults table = launchProbes(
        catalogue, [&](const std::string& host, const std::string& port, std::int32_t timeoutMs) {
            return CheckResult{false, host + " " + port + " " + std::to_string(timeoutMs)};
        });

    const std::string timeout = std::to_string(kProbeTimeoutMs);
    EXPECT_EQ(takeResult(table, 0, 0).message, "host p1 " + timeout);
    EXPECT_EQ(takeResult(table, 0, 1).message, "host p2 " + timeout);
}

TEST(Dispatch, ErrorRaisedInAProbeIsRaisedByTakeResult) {
    const std::vector<TargetGroup> catalogue = {{"A", "h", {"1", "2"}}};
    PendingResults table =
        launchProbes(catalogue, [](const std::string&, const std::string& port, std::int32_t) {
            if (port == "1") throw std::logic_error("probe");
            return CheckResult{true, ""};
        });

    EXPECT_THROW(takeResult(table, 0, 0), std::logic_error);
    EXPECT_TRUE(takeResult(table, 0, 1).ok);
}

// Memory that runs out in one probe fails that port; the report goes on with the others.
TEST(Dispatch, ProbeOutOfMemoryIsThatPortsFailure) {
    const std::vector<TargetGroup> catalogue = {{"A", "h", {"1", "2"}}};
    PendingResults table =
        launchProbes(catalogue, [](const std::string&, const std::string& port, std::int32_t) {
            if (port == "1") throw std::bad_alloc();
            return CheckResult{true, ""};
        });

    const CheckResult failed = takeResult(table, 0, 0);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "error 8");
    EXPECT_TRUE(takeResult(table, 0, 1).ok);
}

TEST(Dispatch, EmptyCatalogueAndGroupWithoutPortsStartNothing) {
    std::atomic<int> probes{0};
    const ProbeFunction counting = [&](const std::string&, const std::string&, std::int32_t) {
        ++probes;
        return CheckResult{true, ""};
    };

    EXPECT_TRUE(launchProbes({}, counting).empty());
    const PendingResults table = launchProbes({{"A", "h", {}}}, counting);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_TRUE(table[0].empty());
    EXPECT_EQ(probes, 0);
}

TEST(Dispatch, TakenSlotStaysInPlaceEmpty) {
    PendingResults table = launchProbes({{"A", "h", {"0", "0"}}}, echoAfterDelay);

    takeResult(table, 0, 0);

    EXPECT_EQ(table[0].size(), 2u);
    EXPECT_FALSE(table[0][0].valid());
    EXPECT_THROW(takeResult(table, 0, 0), std::future_error);
    EXPECT_EQ(takeResult(table, 0, 1).message, "h:0");
}

TEST(Dispatch, DiscardingTheTableWaitsForRunningProbes) {
    std::atomic<bool> finished{false};
    {
        const PendingResults table = launchProbes(
            {{"A", "h", {"x"}}}, [&](const std::string&, const std::string&, std::int32_t) {
                std::this_thread::sleep_for(200ms);
                finished = true;
                return CheckResult{true, ""};
            });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace portcheck
