// This machine's TCP table and the endpoints of sockets, for the socket layers (sockets-*.cpp):
// facts as the system gives them, no verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/sockets.h"

namespace portcheck {

/// The endpoint of an address of `size` bytes (4: IPv4, 16: IPv6, an IPv4-mapped one given as
/// IPv4) in network order, and a port.
TcpEndpoint tcpEndpoint(const unsigned char* address, std::size_t size, std::uint16_t port);

/// The endpoint of a socket address of `length` bytes (IPv4 or IPv6), or nothing.
std::optional<TcpEndpoint> endpointOfAddress(const void* address, std::size_t length);

/// The local endpoint of `socket` (getsockname), or nothing with the system's error left as it
/// set it (errno, or Winsock's last error).
std::optional<TcpEndpoint> localEndpointOf(SocketHandle socket);

/// Sockets::askTable on this system: Linux's sock_diag lookup by socket id (no dump, no
/// privilege), Windows' IP helper tables.
TcpTableAnswer askTcpTable(const TcpEndpoint& target, const TcpEndpoint& from);

}  // namespace portcheck
