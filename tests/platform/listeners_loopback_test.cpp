#include "platform/listeners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/native_socket.h"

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
    TcpEndpoint endpoint;
    endpoint.address = {127, 0, 0, 1};
    endpoint.port = port;
    return endpoint;
}

TcpEndpoint localOf(NativeSocket socket) {
    sockaddr_in address{};
    AddressLength length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &address.sin_addr, 4);
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

// A plain blocking connection from a free port of 127.0.0.1 to 127.0.0.1:port; false in
// `connected` when it failed. Asserts nothing, so that threads may call it.
NativeSocket connectTo(std::uint16_t port, bool& connected) {
    const NativeSocket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    return socket;
}

NativeSocket connectTo(std::uint16_t port) {
    bool connected = false;
    const NativeSocket socket = connectTo(port, connected);
    EXPECT_TRUE(connected);
    return socket;
}

TEST(TcpSocketFor, FindsTheExactPairElseTheListenerElseNothing) {
    const SocketLibraryScope socketLibrary;
    auto server = std::make_unique<LoopbackServer>();
    const auto port = static_cast<std::uint16_t>(std::stoi(server->port()));
    const TcpEndpoint listening = loopbackEndpoint(port);
    if (!tcpSocketFor(listening, TcpEndpoint{})) GTEST_SKIP() << "the system cannot be asked";
    const NativeSocket client = connectTo(port);  // waits in the server's accept queue
    const TcpEndpoint from = localOf(client);
    const TcpEndpoint elsewhere =
        loopbackEndpoint(static_cast<std::uint16_t>(std::stoi(closedLoopbackPort())));

    const struct {
        const char* what;
        TcpEndpoint local;
        TcpEndpoint remote;
        TcpSocketFor expected;
    } cases[] = {
        {"listeners only", listening, TcpEndpoint{}, TcpSocketFor::listening},
        {"the server's end", listening, from, TcpSocketFor::established},
        {"the client's end", from, listening, TcpSocketFor::established},
        {"a pair that is not there, to a listener", listening, elsewhere, TcpSocketFor::listening},
        {"a pair that is not there, elsewhere", elsewhere, listening, TcpSocketFor::nothing},
    };
    for (const auto& c : cases) EXPECT_EQ(tcpSocketFor(c.local, c.remote), c.expected) << c.what;

    server.reset();
    closeNative(client);
    EXPECT_EQ(tcpSocketFor(listening, TcpEndpoint{}), TcpSocketFor::nothing);
}

// Many threads that ask at once each get answers from a look at the table that began after they
// asked: every thread sees the connection it made just before, from both ends, and its server's
// listener. (Windows shares reads among callers: a caller that took a read begun before its
// question would miss its own connection.)
TEST(TcpSocketsFor, CallersAskingAtOnceEachSeeWhatWasThereWhenTheyAsked) {
    const SocketLibraryScope socketLibrary;
    auto server = std::make_unique<LoopbackServer>(64);
    const auto port = static_cast<std::uint16_t>(std::stoi(server->port()));
    const TcpEndpoint listening = loopbackEndpoint(port);
    if (!tcpSocketFor(listening, TcpEndpoint{})) GTEST_SKIP() << "the system cannot be asked";
    constexpr std::size_t kThreads = 24;
    std::vector<std::optional<TcpSocketFor>> answers(kThreads * 3);
    std::vector<NativeSocket> clients(kThreads);
    std::vector<char> connected(kThreads, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            bool done = false;
            clients[t] = connectTo(port, done);  // waits in the server's accept queue
            connected[t] = done ? 1 : 0;
            const TcpEndpoint from = localOf(clients[t]);
            const TcpPair pairs[] = {
                {listening, TcpEndpoint{}}, {listening, from}, {from, listening}};
            tcpSocketsFor(pairs, 3, &answers[t * 3], [](std::size_t) { return false; });
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(connected[t]) << "thread " << t;
        const auto* a = &answers[t * 3];
        EXPECT_EQ(a[0], TcpSocketFor::listening) << "thread " << t;
        EXPECT_EQ(a[1], TcpSocketFor::established) << "thread " << t << ", the server's end";
        EXPECT_EQ(a[2], TcpSocketFor::established) << "thread " << t << ", the client's end";
        closeNative(clients[t]);
    }
}

#ifndef _WIN32
// Windows does not show whether an IPv6 listener is V6ONLY; Linux answers as it would for a
// connection that arrives.
TEST(TcpSocketFor, AnIpv6WildcardTakesIpv4UnlessV6Only) {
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
        TcpEndpoint v6Loopback;
        v6Loopback.ipv6 = true;
        v6Loopback.address[15] = 1;
        v6Loopback.port = port;

        const auto v4 = tcpSocketFor(loopbackEndpoint(port), TcpEndpoint{});
        if (!v4) GTEST_SKIP() << "the system cannot be asked";
        EXPECT_EQ(v4, v6Only ? TcpSocketFor::nothing : TcpSocketFor::listening) << v6Only;
        EXPECT_EQ(tcpSocketFor(v6Loopback, TcpEndpoint{}), TcpSocketFor::listening) << v6Only;
        closeNative(listener);
    }
}
#endif

}  // namespace
}  // namespace portcheck
