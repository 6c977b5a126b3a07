#include "platform/listeners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "support/loopback_server.h"

namespace portcheck {
namespace {

bool listsLoopback(const std::vector<ListeningSocket>& listeners, const std::string& port) {
    return std::any_of(listeners.begin(), listeners.end(), [&port](const ListeningSocket& l) {
        return !l.ipv6 && l.address[0] == 127 && l.address[1] == 0 && l.address[2] == 0 &&
               l.address[3] == 1 && std::to_string(l.port) == port;
    });
}

TEST(ListeningSockets, ListAServerExactlyWhileItListens) {
    const SocketLibraryScope socketLibrary;
    auto server = std::make_unique<LoopbackServer>();
    const std::string port = server->port();
    const auto listening = listeningSockets();
    if (!listening) GTEST_SKIP() << "this system cannot be asked for its listeners";
    EXPECT_TRUE(listsLoopback(*listening, port)) << "127.0.0.1:" << port;

    server.reset();
    const auto after = listeningSockets();
    ASSERT_TRUE(after);
    EXPECT_FALSE(listsLoopback(*after, port)) << "127.0.0.1:" << port;
}

}  // namespace
}  // namespace portcheck
