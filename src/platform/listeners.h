// The TCP sockets of this machine that listen, as the system lists them: sock_diag on Linux,
// the listener tables of the IP helper on Windows.
#pragma once

#include <algorithm>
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

/// The endpoint of a 16-byte IPv6 address and a port, an IPv4-mapped one (::ffff:a.b.c.d) given
/// as IPv4.
inline ListeningSocket ipv6Endpoint(const unsigned char* address, std::uint16_t port) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ListeningSocket endpoint;
    endpoint.port = port;
    if (std::equal(kMapped, kMapped + 12, address)) {
        std::copy(address + 12, address + 16, endpoint.address.begin());
    } else {
        endpoint.ipv6 = true;
        std::copy(address, address + 16, endpoint.address.begin());
    }
    return endpoint;
}

/// Every TCP socket that listens now (in this process's network namespace), or nothing where
/// the system cannot be asked.
std::optional<std::vector<ListeningSocket>> listeningSockets();

}  // namespace portcheck
