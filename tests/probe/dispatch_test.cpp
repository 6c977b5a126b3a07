#include "probe/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/time_limit.h"

namespace portcheck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A probe that answers "host:port" at once.
CheckResult echo(const std::string& host, const std::string& port, std::int32_t, ResourceWait&) {
    return {false, host + ":" + port};
}

// A probe that answers "host:port" after the delay its port text names, in milliseconds: the
// probe's own time, for the test whose property is a time. It waits as a probe waits for the
// network.
CheckResult echoAfterDelay(const std::string& host, const std::string& port, std::int32_t,
                           ResourceWait& resources) {
    resources.blocks(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(port)));
    resources.blocks(false);
    return {false, host + ":" + port};
}

TEST(Dispatch, ResultsComeBackInCatalogueOrderWhenLaterProbesFinishFirst) {
    // Each port text is the probe's place in the order of finishing: a probe ends only once
    // every probe before it in that order has ended, the last of the catalogue first. The wait
    // is bounded, so that a dispatcher running the probes one after another fails the order
    // check below instead of hanging.
    const std::vector<TargetGroup> catalogue = {{"A", "h1", {"4", "3", "1"}},
                                                {"B", "h2", {"2", "0"}}};
    std::mutex lock;
    std::condition_variable turn;
    int ended = 0;
    std::vector<std::string> endOrder;
    PendingResults table =
        launchProbes(catalogue, [&](const std::string& host, const std::string& port, std::int32_t,
                                    ResourceWait& resources) {
            const int place = std::stoi(port);
            resources.blocks(true);  // waits for other probes, as for the network
            std::unique_lock held(lock);
            turn.wait_for(held, 10s, [&] { return ended == place; });
            resources.blocks(false);
            endOrder.push_back(port);
            ++ended;
            turn.notify_all();
            return CheckResult{false, host + ":" + port};
        });

    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(takeResult(table, 0, 0).message, "h1:4");
    EXPECT_EQ(takeResult(table, 0, 1).message, "h1:3");
    EXPECT_EQ(takeResult(table, 0, 2).message, "h1:1");
    EXPECT_EQ(takeResult(table, 1, 0).message, "h2:2");
    EXPECT_EQ(takeResult(table, 1, 1).message, "h2:0");
    EXPECT_EQ(endOrder, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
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

    PendingResults table =
        launchProbes(catalogue, [&](const std::string& host, const std::string& port,
                                    std::int32_t timeoutMs, ResourceWait&) {
            return CheckResult{false, host + " " + port + " " + std::to_string(timeoutMs)};
        });

    const std::string timeout = std::to_string(kProbeTimeoutMs);
    EXPECT_EQ(takeResult(table, 0, 0).message, "host p1 " + timeout);
    EXPECT_EQ(takeResult(table, 0, 1).message, "host p2 " + timeout);
}

TEST(Dispatch, ErrorRaisedInAProbeIsRaisedByTakeResult) {
    const std::vector<TargetGroup> catalogue = {{"A", "h", {"1", "2"}}};
    PendingResults table = launchProbes(
        catalogue, [](const std::string&, const std::string& port, std::int32_t, ResourceWait&) {
            if (port == "1") throw std::logic_error("probe");
            return CheckResult{true, ""};
        });

    EXPECT_THROW(takeResult(table, 0, 0), std::logic_error);
    EXPECT_TRUE(takeResult(table, 0, 1).ok);
}

// Memory that runs out in one probe fails that port; the report goes on with the others.
TEST(Dispatch, ProbeOutOfMemoryIsThatPortsFailure) {
    const std::vector<TargetGroup> catalogue = {{"A", "h", {"1", "2"}}};
    PendingResults table = launchProbes(
        catalogue, [](const std::string&, const std::string& port, std::int32_t, ResourceWait&) {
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
    const ProbeFunction counting = [&](const std::string&, const std::string&, std::int32_t,
                                       ResourceWait&) {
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
    PendingResults table = launchProbes({{"A", "h", {"0", "0"}}}, echo);

    takeResult(table, 0, 0);

    EXPECT_EQ(table[0].size(), 2u);
    EXPECT_FALSE(table[0][0].valid());
    EXPECT_THROW(takeResult(table, 0, 0), std::future_error);
    EXPECT_EQ(takeResult(table, 0, 1).message, "h:0");
}

TEST(Dispatch, DiscardingTheTableWaitsForRunningProbes) {
    // The probe is running when the table goes, and ends only once the discarding has begun.
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
    bool discarding = false;
    std::atomic<bool> finished{false};
    {
        const PendingResults table =
            launchProbes({{"A", "h", {"x"}}},
                         [&](const std::string&, const std::string&, std::int32_t, ResourceWait&) {
                             std::unique_lock held(lock);
                             running = true;
                             changed.notify_all();
                             changed.wait(held, [&] { return discarding; });
                             finished = true;
                             return CheckResult{true, ""};
                         });
        std::unique_lock held(lock);  // released before the table goes
        changed.wait(held, [&] { return running; });
        discarding = true;
        changed.notify_all();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace portcheck
