// The probe on real sockets, on loopback only; runs natively and under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "probe/check_port.h"
#include "probe/dispatch.h"
#include "support/loopback_server.h"
#include "support/resource_waits.h"
#include "support/windows_host.h"

namespace portcheck {
namespace {

using Clock = std::chrono::steady_clock;

class CheckPortLoopback : public testing::Test {
    SocketLibraryScope socketLibrary_;
};

TEST_F(CheckPortLoopback, ListeningPortIsOkAndReceivesNothing) {
    LoopbackServer server;

    const CheckResult result = checkSystemPort("127.0.0.1", server.port(), 3000);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(server.acceptAndCountBytes(1000), 0);
}

TEST_F(CheckPortLoopback, AServerThatResetsAtOnceIsOpen) {
    // The handshake completes; the reset that follows may land before the probe has looked at
    // its socket. Many probes at once make that likely, under Wine almost certain.
#ifdef _WIN32
    constexpr int kRuns = 6, kProbesPerRun = 14;
#else
    constexpr int kRuns = 4, kProbesPerRun = 150;
#endif
    ResettingServer server;
    const std::vector<TargetGroup> catalogue = {
        {"reset", "127.0.0.1", std::vector<std::string>(kProbesPerRun, server.port())}};
    for (int run = 0; run < kRuns; ++run) {
        PendingResults table = launchProbes(catalogue, systemProbe());
        for (std::size_t i = 0; i < kProbesPerRun; ++i) {
            const CheckResult result = takeResult(table, 0, i);
            EXPECT_TRUE(result.ok) << "run " << run << ", probe " << i << ": " << result.message;
        }
    }
    EXPECT_GT(server.resets(), 0);
}

TEST_F(CheckPortLoopback, ClosedPortIsRefusedWithinAboutASecond) {
    // At once on Linux and under Wine. Windows sends the SYN again after a reset before it
    // reports the refusal; the probe's retry settings bring that down to about 1 s.
    const auto start = Clock::now();
    const CheckResult result = checkSystemPort("127.0.0.1", closedLoopbackPort(), 3000);
    const auto elapsed = Clock::now() - start;

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "connection refused - port closed or rejected");
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(CheckPortLoopback, DroppedHandshakeTimesOutAfterTheWholeTimeout) {
    // A listener with backlog 0 whose one queued connection is never accepted drops every
    // further handshake, as a firewall's drop rule does: on Linux, and so under Wine. Windows
    // answers a handshake to a full queue with a refusal (Winsock's listen page), so there a
    // dropped handshake needs a firewall rule, which the end-to-end tests set up on Linux.
    if (onRealWindows()) GTEST_SKIP() << "Windows refuses a handshake to a full listen queue";
    LoopbackServer server(0);
    LoopbackClient queued(server.port());

    constexpr int kTimeoutMs = 1500;
    const auto start = Clock::now();
    const CheckResult result = checkSystemPort("127.0.0.1", server.port(), kTimeoutMs);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "timeout - probably blocked by firewall");
    EXPECT_GE(elapsed.count(), kTimeoutMs);
    EXPECT_LT(elapsed.count(), kTimeoutMs + 3000);
}

TEST_F(CheckPortLoopback, PortTextsTheResolverCannotUse) {
    for (const char* port : {"abc", "70000", "65536", "99999999999999999999", "-1", "0x50",
                             " 70000", "+65536", "-4294967216"}) {
        const CheckResult result = checkSystemPort("127.0.0.1", port, 3000);
        EXPECT_FALSE(result.ok) << port;
        EXPECT_EQ(result.message, "DNS/address error 10109") << port;
    }
}

TEST_F(CheckPortLoopback, PortZeroIsRefused) {
    // Linux (and Wine on it) refuses a connect to port 0; Windows does not send it, and its
    // connect fails with WSAEADDRNOTAVAIL. How Windows' resolver reads an empty port text is not
    // documented, so there only "0" is tried.
    if (onRealWindows()) {
        const CheckResult result = checkSystemPort("127.0.0.1", "0", 3000);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "error 10049");
        return;
    }
    for (const char* port : {"", "0"}) {
        const CheckResult result = checkSystemPort("127.0.0.1", port, 3000);
        EXPECT_EQ(result.message, "connection refused - port closed or rejected") << port;
    }
}

}  // namespace
}  // namespace portcheck
