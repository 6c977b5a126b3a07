#include "platform/meetings.h"

#include <atomic>
#include <cstring>
#include <optional>

#include "platform/ephemeral_ports.h"
#include "platform/listeners.h"
#include "platform/meeting_decision.h"
#include "platform/native_socket.h"

namespace portcheck {
namespace {

// How many connects of a process ask first whether something listens on their target. Asking
// costs a lookup before the connect (its figure: docs/measurements.md); a sweep of every port
// would pay it 65,535 times for a kind of server (one that stops listening when its first
// connection comes) that short runs meet. Every probe asks after its handshake, whatever this says.
constexpr int kConnectsAskedBefore = 64;

// An address and port as the tables give them: IPv4-mapped IPv6 counted as IPv4.
TcpEndpoint endpointOf(const sockaddr_storage& address) {
    TcpEndpoint endpoint;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(endpoint.address.data(), &v4.sin_addr, 4);
        endpoint.port = ntohs(v4.sin_port);
        return endpoint;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return ipv6Endpoint(v6.sin6_addr.s6_addr, ntohs(v6.sin6_port));
}

std::optional<TcpEndpoint> targetEndpoint(AddressEntry target) {
    const auto* info = static_cast<const addrinfo*>(target);
    const std::size_t size = info->ai_addrlen;
    sockaddr_storage address{};
    if (size == 0 || size > sizeof address) return std::nullopt;
    std::memcpy(&address, info->ai_addr, size);
    return endpointOf(address);
}

std::optional<TcpEndpoint> localEndpoint(SocketHandle socket) {
    sockaddr_storage local{};
    AddressLength length = sizeof local;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::nullopt;
    }
    return endpointOf(local);
}

bool sameAddress(const TcpEndpoint& a, const TcpEndpoint& b) {
    return a.ipv6 == b.ipv6 && a.address == b.address;
}

bool isLoopback(const TcpEndpoint& endpoint) {
    if (!endpoint.ipv6) return endpoint.address[0] == 127;
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(endpoint.address.data(), kLoopback, sizeof kLoopback) == 0;
}

// What the last connect on this thread found before it started: the probe that connects is the
// one that waits, on the same thread.
struct BeforeConnecting {
    SocketHandle socket = kInvalidSocket;
    bool listened = false;
};
thread_local BeforeConnecting beforeConnecting;

// Whether the other end of the completed connection local -> peer is a connecting socket of
// this machine. The questions are asked in the order isMeeting reads them, and no further than
// it needs: the connection's own state comes after the reversed pair, since a met socket that
// resets takes the pair away before its reset reaches this end.
bool otherEndIsConnecting(const TcpEndpoint& local, const TcpEndpoint& peer, bool listenedBefore) {
    MeetingAnswers answers;
    answers.listenedBefore = listenedBefore;
    if (meetingDecided(answers)) return isMeeting(answers);
    const TcpPair pairs[] = {{peer, TcpEndpoint{}}, {peer, local}, {local, peer}};
    std::optional<TcpSocketFor> found[3];
    tcpSocketsFor(pairs, 3, found, [&](std::size_t answered) {
        answers.listener = found[0];
        if (answered > 1) answers.reversed = found[1];
        return meetingDecided(answers);
    });
    answers.listener = found[0];
    answers.reversed = found[1];
    answers.own = found[2];
    // The range is read only where it decides (a connection that was reset): a file on Linux.
    answers.ephemeralTarget = false;
    const bool outside = isMeeting(answers);
    answers.ephemeralTarget = true;
    if (isMeeting(answers) == outside) return outside;
    answers.ephemeralTarget = inRange(ephemeralPorts(), peer.port);
    return isMeeting(answers);
}

}  // namespace

void noteListenersBeforeConnecting(SocketHandle socket, AddressEntry target) {
    static std::atomic<int> asked{0};
    beforeConnecting = {socket, false};
    if (asked.load(std::memory_order_relaxed) >= kConnectsAskedBefore ||
        asked.fetch_add(1, std::memory_order_relaxed) >= kConnectsAskedBefore) {
        return;
    }
    const std::optional<TcpEndpoint> peer = targetEndpoint(target);
    if (!peer) return;
    beforeConnecting.listened = tcpSocketFor(*peer, TcpEndpoint{}) == TcpSocketFor::listening;
}

bool metAConnectingSocket(SocketHandle socket, AddressEntry target) {
    const std::optional<TcpEndpoint> peer = targetEndpoint(target);
    const std::optional<TcpEndpoint> local = localEndpoint(socket);
    if (!peer || !local) return false;

    const bool fromTheTarget = sameAddress(*local, *peer);
    bool met = false;
    if (fromTheTarget && local->port == peer->port) {
        met = true;  // it met itself
    } else if (fromTheTarget || isLoopback(*peer)) {
        // An address of this machine: the system chose the target address itself as the
        // source, or one of loopback's. Elsewhere no socket of this machine can be met.
        const bool listenedBefore = beforeConnecting.socket == socket && beforeConnecting.listened;
        met = otherEndIsConnecting(*local, *peer, listenedBefore);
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
