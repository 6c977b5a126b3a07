// The probe against a simulated firewall and a private hosts file; run by in-netns.sh, which
// makes the namespace, loads the rules and bind-mounts the hosts file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cstring>
#include <optional>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockets.h"
#include "platform/winsock_codes.h"
#include "probe/check_port.h"
#include "probe/dispatch.h"
#include "support/resource_waits.h"
#include "support/time_limit.h"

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
        const CheckResult result = checkSystemPort(c.host, c.port, kTimeoutMs);
        EXPECT_FALSE(result.ok) << c.host << ":" << c.port;
        EXPECT_EQ(result.message, c.message) << c.host << ":" << c.port;
    }
}

TEST_F(CheckPortFirewalled, ADroppedProbeWaitsItsWholeTimeOut) {
    // The wait is made of steps; none may end it before the time-out, nor much after it.
    for (const std::int32_t timeoutMs : {40, 60, 1500}) {
        const auto start = Clock::now();
        const CheckResult result = checkSystemPort("127.0.0.4", "7003", timeoutMs);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

        EXPECT_EQ(result.message, "timeout - probably blocked by firewall");
        EXPECT_GE(elapsed.count(), timeoutMs * 1000) << timeoutMs;
        EXPECT_LT(elapsed, timeLimit(std::chrono::milliseconds(timeoutMs))) << timeoutMs;
    }
}

TEST_F(CheckPortFirewalled, SecondAddressIsTriedAfterTheFirstTimesOut) {
    // twin.portcheck.test is 127.0.0.5 (port 7004 dropped) and then 127.0.0.6 (closed).
    const auto start = Clock::now();
    const CheckResult result = checkSystemPort("twin.portcheck.test", "7004", kTimeoutMs);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    EXPECT_EQ(result.message, "connection refused - port closed or rejected");
    EXPECT_GE(elapsed.count(), kTimeoutMs);
    EXPECT_LT(elapsed.count(), 2 * kTimeoutMs);
}

// The namespace's source port range, for one test, then put back.
class SourcePortRange {
public:
    explicit SourcePortRange(const std::string& range) {
        std::getline(std::ifstream(kFile), saved_);
        std::ofstream(kFile) << range << "\n";
    }
    ~SourcePortRange() { std::ofstream(kFile) << saved_ << "\n"; }
    SourcePortRange(const SourcePortRange&) = delete;
    SourcePortRange& operator=(const SourcePortRange&) = delete;

private:
    static constexpr const char* kFile = "/proc/sys/net/ipv4/ip_local_port_range";
    std::string saved_;
};

// The source port of a probe socket.
std::uint16_t sourcePortOf(SocketHandle socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

TEST_F(CheckPortFirewalled, AServerOnThePortARefusedProbeGaveBackIsOpen) {
    // A refused probe gives its source port back at the reset, while its socket is still open.
    // A server that listens on that port at once is a server like any other. The refused
    // probe's target lies in the source port range too, where a probe can meet another.
    const SourcePortRange range("40000 40100");
    Sockets& sockets = systemSockets();
    AddressEntry target = nullptr;
    ASSERT_EQ(sockets.resolve("127.0.0.1", "40100", &target), 0);
    SocketHandle refused = kInvalidSocket;
    for (int attempt = 0; attempt < 20 && refused == kInvalidSocket; ++attempt) {
        refused = sockets.open(target);
        ASSERT_NE(refused, kInvalidSocket);
        ASSERT_NE(sockets.connect(refused, target, kTimeoutMs), 0);
        ASSERT_EQ(sockets.lastError(), kWsaeWouldBlock);
        ASSERT_EQ(sockets.waitForConnect(refused, kTimeoutMs).error, kWsaeConnRefused);
        if (sourcePortOf(refused) == 40100) {  // it met itself: its port is not given back
            sockets.close(refused);
            refused = kInvalidSocket;
        }
    }
    ASSERT_NE(refused, kInvalidSocket);

    const std::uint16_t given = sourcePortOf(refused);
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(given);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);

    const CheckResult result = checkSystemPort("127.0.0.1", std::to_string(given), kTimeoutMs);
    EXPECT_TRUE(result.ok) << "port " << given << ": " << result.message;

    ::close(server);
    sockets.close(refused);
    sockets.release(target);
}

// The numeric `address`:port as the resolver gives it, or null; freed with freeaddrinfo.
addrinfo* numeric(const char* address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    return ::getaddrinfo(address, std::to_string(port).c_str(), &hints, &found) == 0 ? found
                                                                                     : nullptr;
}

// A listening socket on `address`:port (numeric), marked IP_TRANSPARENT when asked.
int listenOn(const char* address, std::uint16_t port, bool transparent) {
    addrinfo* const found = numeric(address, port);
    if (found == nullptr) return -1;
    const int server = ::socket(found->ai_family, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ready =
        (!transparent || ::setsockopt(server, SOL_IP, IP_TRANSPARENT, &on, sizeof on) == 0) &&
        ::bind(server, found->ai_addr, found->ai_addrlen) == 0 && ::listen(server, 16) == 0;
    ::freeaddrinfo(found);
    if (!ready) ::close(server);
    return ready ? server : -1;
}

// A blocking connection to `address`:port from `fromPort` (0: any), or -1.
int connectFrom(const char* address, std::uint16_t port, std::uint16_t fromPort) {
    addrinfo* const found = numeric(address, port);
    if (found == nullptr) return -1;
    const int client = ::socket(found->ai_family, SOCK_STREAM, 0);
    sockaddr_storage local{};
    std::memcpy(&local, found->ai_addr, found->ai_addrlen);
    reinterpret_cast<sockaddr_in&>(local).sin_port = htons(fromPort);  // same place in IPv6
    const bool bound = fromPort == 0 ||
                       ::bind(client, reinterpret_cast<sockaddr*>(&local), found->ai_addrlen) == 0;
    const bool connected = bound && ::connect(client, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) ::close(client);
    return connected ? client : -1;
}

TEST_F(CheckPortFirewalled, AServerBehindTproxyIsOpenAndItsConnectionShowsTransparent) {
    // in-netns.sh leads port 7300 to a transparent listener on 7301, which then holds the probe's
    // reversed pair itself: the server's socket has the target as its address.
    for (const char* address : {"127.0.0.1", "::1"}) {
        const int server = listenOn(address, 7301, true);
        ASSERT_GE(server, 0) << address;
        const CheckResult result = checkSystemPort(address, "7300", kTimeoutMs);
        EXPECT_TRUE(result.ok) << address << ": " << result.message;

        const int client = connectFrom(address, 7300, 0);
        ASSERT_GE(client, 0) << address;
        const int accepted = ::accept(server, nullptr, nullptr);
        Sockets& sockets = systemSockets();
        const std::optional<TcpEndpoint> from =
            sockets.localEndpoint(static_cast<SocketHandle>(client));
        ASSERT_TRUE(from);
        TcpEndpoint target = *from;
        target.port = 7300;
        const TcpTableAnswer answer = sockets.askTable(target, *from);
        EXPECT_EQ(answer.error, 0) << address;
        EXPECT_EQ(answer.holder, TcpHolder::transparent) << address;
        for (const int socket : {accepted, client, server}) ::close(socket);
    }
}

TEST_F(CheckPortFirewalled, ARealConnectionAtTheReversedPairIsTakenForAMeeting) {
    // Port 7200 is redirected to a server on 7201, and so is 47000. Another socket bound to
    // 7200 holds a connection to 47000, the one source port: the probe's connection to 7200
    // then has its reversed pair held by that socket, which the table cannot tell from a
    // connecting socket that the probe met (connection tracking could, with CAP_NET_ADMIN).
    const SourcePortRange range("47000 47000");
    const int server = listenOn("127.0.0.1", 7201, false);
    ASSERT_GE(server, 0);
    const int holder = connectFrom("127.0.0.1", 47000, 7200);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(checkSystemPort("127.0.0.1", "7200", kTimeoutMs).message,
              "connection refused - port closed or rejected");

    const linger abort{1, 0};  // a FIN would leave the pair in TIME-WAIT, as held as before
    ::setsockopt(holder, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(holder);
    const CheckResult result = checkSystemPort("127.0.0.1", "7200", kTimeoutMs);
    EXPECT_TRUE(result.ok) << result.message;
    ::close(server);
}

std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST_F(CheckPortFirewalled, ThousandsOfProbesAreTruthfulAndLeaveNoDescriptor) {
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
    // A first probe opens what the process keeps for all of them (the kernel's table of sockets).
    takeResult(*std::make_unique<PendingResults>(
                   launchProbes({{"warm-up", "127.0.0.1", {"1"}}}, systemProbe())),
               0, 0);
    const std::size_t descriptorsBefore = entriesIn("/proc/self/fd");
    {
        PendingResults table = launchProbes(catalogue, systemProbe());
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const CheckResult result = takeResult(table, 0, i);
            ASSERT_EQ(result.message, "connection refused - port closed or rejected") << ports[i];
        }
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptorsBefore);
}

}  // namespace
}  // namespace portcheck
