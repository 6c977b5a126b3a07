#include <algorithm>
#include <cstring>

#include "platform/native_socket.h"
#include "platform/tcp_table.h"

namespace portcheck {

TcpEndpoint tcpEndpoint(const unsigned char* address, std::size_t size, std::uint16_t port) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    TcpEndpoint endpoint;
    endpoint.port = port;
    if (size == 16 && std::equal(kMapped, kMapped + 12, address)) {
        address += 12;
        size = 4;
    }
    endpoint.ipv6 = size == 16;
    std::copy(address, address + size, endpoint.address.begin());
    return endpoint;
}

std::optional<TcpEndpoint> endpointOfAddress(const void* address, std::size_t length) {
    sockaddr_storage copy{};
    if (length > sizeof copy) return std::nullopt;
    std::memcpy(&copy, address, length);
    if (copy.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(copy);
        return tcpEndpoint(reinterpret_cast<const unsigned char*>(&v4.sin_addr), 4,
                           ntohs(v4.sin_port));
    }
    if (copy.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(copy);
        return tcpEndpoint(v6.sin6_addr.s6_addr, 16, ntohs(v6.sin6_port));
    }
    return std::nullopt;
}

std::optional<TcpEndpoint> localEndpointOf(SocketHandle socket) {
    sockaddr_storage local{};
    AddressLength length = sizeof local;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return endpointOfAddress(&local, static_cast<std::size_t>(length));
}

}  // namespace portcheck
