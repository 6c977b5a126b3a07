#include "platform/meetings.h"

#include <cstring>
#include <optional>
#include <vector>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/listeners.h"

namespace portcheck {
namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

NativeSocket native(SocketHandle socket) {
    return static_cast<NativeSocket>(socket);
}

const addrinfo* info(AddressEntry entry) {
    return static_cast<const addrinfo*>(entry);
}

// An address and port as the listener tables give them: IPv4-mapped IPv6 counted as IPv4.
ListeningSocket endpointOf(const sockaddr_storage& address) {
    ListeningSocket endpoint;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
        endpoint.port = ntohs(v4.sin_port);
        return endpoint;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return ipv6Endpoint(v6.sin6_addr.s6_addr, ntohs(v6.sin6_port));
}

bool sameAddress(const ListeningSocket& a, const ListeningSocket& b) {
    return a.ipv6 == b.ipv6 && a.address == b.address;
}

bool isWildcard(const ListeningSocket& endpoint) {
    return endpoint.address == decltype(endpoint.address){};
}

bool isLoopback(const ListeningSocket& endpoint) {
    if (!endpoint.ipv6) return endpoint.address[0] == 127;
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(endpoint.address.data(), kLoopback, sizeof kLoopback) == 0;
}

// Whether one of `listeners` takes connections to `target`: on its address or on the wildcard
// address of its family; the IPv6 wildcard takes IPv4 as well (unless the server said
// otherwise, which the tables do not show). Where the system could not be asked, a listener is
// assumed: then only a socket that met itself counts as a meeting.
bool listensOn(const std::optional<std::vector<ListeningSocket>>& listeners,
               const ListeningSocket& target) {
    if (!listeners) return true;
    for (const ListeningSocket& listener : *listeners) {
        if (listener.port != target.port) continue;
        if (sameAddress(listener, target)) return true;
        if (isWildcard(listener) && (listener.ipv6 || !target.ipv6)) return true;
    }
    return false;
}

const std::optional<std::vector<ListeningSocket>>& listenersBefore() {
    // Never destroyed: probes may still look at it while the process ends.
    static const auto* const before = new std::optional(listeningSockets());
    return *before;
}

std::optional<ListeningSocket> localEndpoint(SocketHandle socket) {
    sockaddr_storage local{};
    AddressLength length = sizeof local;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return endpointOf(local);
}

}  // namespace

void noteListenersBeforeConnecting() {
    static_cast<void>(listenersBefore());
}

bool metAConnectingSocket(SocketHandle socket, AddressEntry target) {
    const std::size_t size = info(target)->ai_addrlen;
    sockaddr_storage address{};
    if (size == 0 || size > sizeof address) return false;
    std::memcpy(&address, info(target)->ai_addr, size);
    const ListeningSocket peer = endpointOf(address);
    const std::optional<ListeningSocket> local = localEndpoint(socket);
    if (!local) return false;

    const bool fromTheTarget = sameAddress(*local, peer);
    bool met = false;
    if (fromTheTarget && local->port == peer.port) {
        met = true;  // it met itself
    } else if (fromTheTarget || isLoopback(peer)) {
        // An address of this machine: the system chose the target address itself as the
        // source, or one of loopback's. Elsewhere no socket of this machine can be met.
        met = !listensOn(listenersBefore(), peer) && !listensOn(listeningSockets(), peer);
    }
    if (met) {
        linger abort{};
        abort.l_onoff = 1;
        abort.l_linger = 0;
        ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                     sizeof abort);
    }
    return met;
}

}  // namespace portcheck
