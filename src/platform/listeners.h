// The TCP sockets of this machine that listen, as the system lists them: sock_diag on Linux,
// the listener tables of the IP helper on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace portcheck {

/// A listening socket's local address. IPv4 fills the first four bytes of `address`; an
/// IPv4-mapped IPv6 address is given as IPv4, as the system keeps both in one table.
struct ListeningSocket {
    bool ipv6 = false;
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
};

/// Every TCP socket that listens now (in this process's network namespace), or nothing where
/// the system cannot be asked.
std::optional<std::vector<ListeningSocket>> listeningSockets();

}  // namespace portcheck
