// What the system's TCP table shows through the socket layer, with real sockets on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/native_socket.h"
#include "platform/sockets.h"
#include "support/loopback_server.h"

namespace portcheck {
namespace {

void closeNative(NativeSocket socket) {
#ifdef _WIN32
    closesocket(socket);
#else
    ::close(socket);
#endif
}

TcpEndpoint loopbackEndpoint(std::uint16_t port) {
    return {false, {127, 0, 0, 1}, port};
}

std::uint16_t portOf(const std::string& text) {
    return static_cast<std::uint16_t>(std::stoi(text));
}

// A plain blocking connection from a free port of 127.0.0.1 to 127.0.0.1:port; its local
// endpoint in `from`, and false in `connected` when it failed. Asserts nothing, so that threads
// may call it.
NativeSocket connectTo(std::uint16_t port, TcpEndpoint& from, bool& connected) {
    const NativeSocket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    from = systemSockets().localEndpoint(static_cast<SocketHandle>(socket)).value_or(TcpEndpoint{});
    return socket;
}

bool canBeAsked() {
    return systemSockets().askTable(loopbackEndpoint(1), TcpEndpoint{}).error == 0;
}

TEST(AskTable, ShowsTheListenerElseThePairElseNothing) {
    const SocketLibraryScope socketLibrary;
    if (!canBeAsked()) GTEST_SKIP() << "the system cannot be asked";
    auto server = std::make_unique<LoopbackServer>();
    const TcpEndpoint listening = loopbackEndpoint(portOf(server->port()));
    TcpEndpoint from;
    bool connected = false;
    const NativeSocket client = connectTo(listening.port, from, connected);  // in the accept queue
    ASSERT_TRUE(connected);
    const TcpEndpoint elsewhere = loopbackEndpoint(portOf(closedLoopbackPort()));
    Sockets& sockets = systemSockets();

    const struct {
        const char* what;
        TcpEndpoint target;
        TcpEndpoint from;
        TcpHolder expected;
    } cases[] = {
        {"listeners only", listening, TcpEndpoint{}, TcpHolder::listener},
        {"a listener takes the target, whatever holds the pair", listening, from,
         TcpHolder::listener},
        {"no listener, a connection at the pair", from, listening, TcpHolder::connection},
        {"nothing at all", elsewhere, listening, TcpHolder::nothing},
        {"a pair that is not there", from, elsewhere, TcpHolder::nothing},
    };
    for (const auto& c : cases) {
        const TcpTableAnswer answer = sockets.askTable(c.target, c.from);
        EXPECT_EQ(answer.error, 0) << c.what;
        EXPECT_EQ(answer.holder, c.expected) << c.what;
    }

    server.reset();
    closeNative(client);
    EXPECT_EQ(sockets.askTable(listening, TcpEndpoint{}).holder, TcpHolder::nothing);
}

// Many threads that ask at once each get answers from a look at the table that began after they
// asked: every thread sees the connection it made just before, and its server's listener.
// (Windows shares reads among callers: a caller that took a read begun before its question
// would miss its own connection.)
TEST(AskTable, CallersAskingAtOnceEachSeeWhatWasThereWhenTheyAsked) {
    const SocketLibraryScope socketLibrary;
    if (!canBeAsked()) GTEST_SKIP() << "the system cannot be asked";
    auto server = std::make_unique<LoopbackServer>(64);
    const TcpEndpoint listening = loopbackEndpoint(portOf(server->port()));
    constexpr std::size_t kThreads = 24;
    std::vector<TcpTableAnswer> answers(kThreads * 2);
    std::vector<NativeSocket> clients(kThreads);
    std::vector<char> connected(kThreads, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            bool done = false;
            TcpEndpoint from;
            clients[t] = connectTo(listening.port, from, done);
            connected[t] = done ? 1 : 0;
            answers[t * 2] = systemSockets().askTable(listening, from);
            answers[t * 2 + 1] = systemSockets().askTable(from, listening);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(connected[t]) << "thread " << t;
        EXPECT_EQ(answers[t * 2].error, 0) << "thread " << t;
        EXPECT_EQ(answers[t * 2].holder, TcpHolder::listener) << "thread " << t;
        EXPECT_EQ(answers[t * 2 + 1].error, 0) << "thread " << t;
        EXPECT_EQ(answers[t * 2 + 1].holder, TcpHolder::connection) << "thread " << t;
        closeNative(clients[t]);
    }
}

#ifndef _WIN32
// Windows does not show whether an IPv6 listener is V6ONLY; Linux answers as it would for a
// connection that arrives.
TEST(AskTable, AnIpv6WildcardTakesIpv4UnlessV6Only) {
    if (!canBeAsked()) GTEST_SKIP() << "the system cannot be asked";
    for (const bool v6Only : {true, false}) {
        const NativeSocket listener = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
        const int flag = v6Only ? 1 : 0;
        ASSERT_EQ(::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof flag), 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        AddressLength length = sizeof address;
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            closeNative(listener);
            GTEST_SKIP() << "no IPv6 here";
        }
        ASSERT_EQ(::listen(listener, 4), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const std::uint16_t port = ntohs(address.sin6_port);
        TcpEndpoint v6Loopback{true, {}, port};
        v6Loopback.address[15] = 1;

        Sockets& sockets = systemSockets();
        EXPECT_EQ(sockets.askTable(loopbackEndpoint(port), TcpEndpoint{}).holder,
                  v6Only ? TcpHolder::nothing : TcpHolder::listener)
            << v6Only;
        EXPECT_EQ(sockets.askTable(v6Loopback, TcpEndpoint{}).holder, TcpHolder::listener)
            << v6Only;
        closeNative(listener);
    }
}
#endif

}  // namespace
}  // namespace portcheck
