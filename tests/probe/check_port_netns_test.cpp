// The probe against a simulated firewall and a private hosts file; run by in-netns.sh, which
// makes the namespace, loads the rules and bind-mounts the hosts file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "probe/check_port.h"
#include "probe/dispatch.h"

namespace portcheck {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int32_t kTimeoutMs = 1500;

class CheckPortFirewalled : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PORTCHECK_IN_NETNS") == nullptr) GTEST_SKIP() << "needs in-netns.sh";
    }
};

TEST_F(CheckPortFirewalled, FirewallOutcomesGiveTheirTexts) {
    const struct {
        const char* host;
        const char* port;
        const char* message;
    } cases[] = {
        {"127.0.0.4", "7001", "host unreachable"},
        {"127.0.0.4", "7002", "network unreachable"},
        {"127.0.0.4", "7003", "timeout - probably blocked by firewall"},
        {"127.0.0.4", "7004", "connection refused - port closed or rejected"},
        {"absent.portcheck.test", "80", "DNS/address error 11001"},
    };
    for (const auto& c : cases) {
        const CheckResult result = checkPort(c.host, c.port, kTimeoutMs);
        EXPECT_FALSE(result.ok) << c.host << ":" << c.port;
        EXPECT_EQ(result.message, c.message) << c.host << ":" << c.port;
    }
}

TEST_F(CheckPortFirewalled, ADroppedProbeWaitsItsWholeTimeOut) {
    // The wait is made of steps; none may end it before the time-out, nor much after it.
    for (const std::int32_t timeoutMs : {40, 60, 1500}) {
        const auto start = Clock::now();
        const CheckResult result = checkPort("127.0.0.4", "7003", timeoutMs);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

        EXPECT_EQ(result.message, "timeout - probably blocked by firewall");
        EXPECT_GE(elapsed.count(), timeoutMs * 1000) << timeoutMs;
        EXPECT_LT(elapsed.count(), timeoutMs * 1000 + 100'000) << timeoutMs;
    }
}

TEST_F(CheckPortFirewalled, SecondAddressIsTriedAfterTheFirstTimesOut) {
    // twin.portcheck.test is 127.0.0.5 (port 7004 dropped) and then 127.0.0.6 (closed).
    const auto start = Clock::now();
    const CheckResult result = checkPort("twin.portcheck.test", "7004", kTimeoutMs);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    EXPECT_EQ(result.message, "connection refused - port closed or rejected");
    EXPECT_GE(elapsed.count(), kTimeoutMs);
    EXPECT_LT(elapsed.count(), 2 * kTimeoutMs);
}

std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// The number of threads once it has held still for a while: idle workers linger briefly before
// they end.
std::size_t settledThreadCount() {
    std::size_t count = entriesIn("/proc/self/task");
    for (int still = 0, polls = 0; still < 30 && polls < 500; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now = entriesIn("/proc/self/task");
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

TEST_F(CheckPortFirewalled, ThousandsOfProbesAreTruthfulAndLeaveNoDescriptorOrThread) {
    // Nothing listens in this namespace. The ports lie in the kernel's ephemeral range, where a
    // loopback connect now and then picks the target port as its own source and meets itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kLastPort = 38767;  // sanitized threads are slow to make: a part of the range
#else
    constexpr int kLastPort = 60999;
#endif
    std::vector<std::string> ports;
    for (int port = 32768; port <= kLastPort; ++port) ports.push_back(std::to_string(port));
    const std::vector<TargetGroup> catalogue = {{"sweep", "127.0.0.1", ports}};
    // A first probe lets the runtime start whatever it starts once (sanitizers own a thread).
    takeResult(*std::make_unique<PendingResults>(launchProbes({{"warm-up", "127.0.0.1", {"1"}}})),
               0, 0);
    const std::size_t threadsBefore = settledThreadCount();
    const std::size_t descriptorsBefore = entriesIn("/proc/self/fd");

    {
        PendingResults table = launchProbes(catalogue);
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const CheckResult result = takeResult(table, 0, i);
            ASSERT_EQ(result.message, "connection refused - port closed or rejected") << ports[i];
        }
    }

    EXPECT_EQ(settledThreadCount(), threadsBefore);
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptorsBefore);
}

}  // namespace
}  // namespace portcheck
