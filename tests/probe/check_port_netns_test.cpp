// The probe against a simulated firewall and a private hosts file; run by in-netns.sh, which
// makes the namespace, loads the rules and bind-mounts the hosts file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "probe/check_port.h"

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

}  // namespace
}  // namespace portcheck
