// What this machine's TCP table holds for one address pair, asked of the system for that pair
// alone: sock_diag's lookup by socket id on Linux (no dump), the IP helper's tables on Windows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace portcheck {

/// A TCP address and port. IPv4 fills the first four bytes of `address`; an IPv4-mapped IPv6
/// address is given as IPv4, as the system keeps both in one table. All zero: no address.
struct TcpEndpoint {
    bool ipv6 = false;
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
};

/// The endpoint of a 16-byte IPv6 address and a port, an IPv4-mapped one (::ffff:a.b.c.d) given
/// as IPv4.
inline TcpEndpoint ipv6Endpoint(const unsigned char* address, std::uint16_t port) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    TcpEndpoint endpoint;
    endpoint.port = port;
    if (std::equal(kMapped, kMapped + 12, address)) {
        std::copy(address + 12, address + 16, endpoint.address.begin());
    } else {
        endpoint.ipv6 = true;
        std::copy(address, address + 16, endpoint.address.begin());
    }
    return endpoint;
}

/// What takes a segment that comes to `local` from `remote`.
enum class TcpSocketFor {
    nothing,      // no connection with this pair, and no listener takes `local`
    listening,    // no such connection; a listening socket takes connections to `local`
    established,  // the connection with exactly this pair (local, remote), established
    closing,      // that connection, in any other state (half-closed, handshake, time-wait)
};

/// The socket of this machine (in this process's network namespace) that a segment from
/// `remote` to `local` would reach now: the connection with exactly this pair, or else a
/// listener bound to `local`'s address or a wildcard that takes it (an IPv6 one marked V6ONLY
/// takes no IPv4; Windows does not show the mark, and its IPv6 wildcard is taken to take IPv4
/// too). A `remote` of all zero asks for listeners only. Nothing where the system cannot be asked.
std::optional<TcpSocketFor> tcpSocketFor(const TcpEndpoint& local, const TcpEndpoint& remote);

/// One question of tcpSocketFor.
struct TcpPair {
    TcpEndpoint local;
    TcpEndpoint remote;
};

/// tcpSocketFor for `count` pairs, answers in `answers`, every one of them from a look at the
/// table that began after this call did. Where the system looks up one pair (Linux) they are
/// asked one after another, and once `enough(answered)` is true the rest stay nullopt. Where it
/// gives its table only whole (Windows) one read answers them all, and callers that ask at the
/// same moment share reads, so that probes finishing at once do not read the table once each.
void tcpSocketsFor(const TcpPair* pairs, std::size_t count, std::optional<TcpSocketFor>* answers,
                   const std::function<bool(std::size_t answered)>& enough);

}  // namespace portcheck
