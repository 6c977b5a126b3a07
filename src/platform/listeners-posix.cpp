#include "platform/listeners.h"

#ifdef __linux__
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#endif

namespace portcheck {

#ifdef __linux__
namespace {

// An endpoint in sock_diag's form: four bytes for IPv4, or sixteen, IPv4 mapped when the other
// end of the pair is IPv6.
void fill(const TcpEndpoint& endpoint, bool asIpv6, __be32* address, __be16* port) {
    unsigned char bytes[16] = {};
    if (endpoint.ipv6 || !asIpv6) {
        std::memcpy(bytes, endpoint.address.data(), sizeof bytes);
    } else if (endpoint.address != decltype(endpoint.address){}) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes + 12, endpoint.address.data(), 4);
    }
    std::memcpy(address, bytes, sizeof bytes);
    *port = htons(endpoint.port);
}

// The kernel's answer to one lookup by socket id: the state of the socket it found, ENOENT as
// nothing, anything else (or no answer) as unknown.
std::optional<TcpSocketFor> askKernel(int netlink, const TcpEndpoint& local,
                                      const TcpEndpoint& remote) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    const bool ipv6 = local.ipv6 || remote.ipv6;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the kernel looks up this pair
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = ipv6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    fill(local, ipv6, message.request.id.idiag_src, &message.request.id.idiag_sport);
    fill(remote, ipv6, message.request.id.idiag_dst, &message.request.id.idiag_dport);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::nullopt;
    }
    // The kernel's macros for reading the answer cast in C's way; this reads it by hand.
    constexpr std::size_t kHeader = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1);
    alignas(nlmsghdr) char buffer[1024];
    ssize_t received = 0;
    do {
        received = ::recv(netlink, buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    nlmsghdr header{};
    std::memcpy(&header, buffer, sizeof header);
    const auto size = static_cast<std::size_t>(received);
    if (header.nlmsg_len > size || header.nlmsg_seq != message.header.nlmsg_seq) {
        return std::nullopt;
    }
    if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_len >= kHeader + sizeof(nlmsgerr)) {
        nlmsgerr error{};
        std::memcpy(&error, buffer + kHeader, sizeof error);
        if (error.error == -ENOENT) return TcpSocketFor::nothing;
        return std::nullopt;
    }
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header.nlmsg_len < kHeader + sizeof(inet_diag_msg)) {
        return std::nullopt;
    }
    inet_diag_msg socket{};
    std::memcpy(&socket, buffer + kHeader, sizeof socket);
    switch (socket.idiag_state) {
        case TCP_LISTEN:
            return TcpSocketFor::listening;
        case TCP_ESTABLISHED:
            return TcpSocketFor::established;
        default:
            return TcpSocketFor::closing;
    }
}

}  // namespace

std::optional<TcpSocketFor> tcpSocketFor(const TcpEndpoint& local, const TcpEndpoint& remote) {
    // Needs no privilege. The lookup is the kernel's own for an arriving segment: exactly this
    // pair, else the listener it would hand a connection to local.
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) return std::nullopt;
    const std::optional<TcpSocketFor> found = askKernel(netlink, local, remote);
    ::close(netlink);
    return found;
}
#else
std::optional<TcpSocketFor> tcpSocketFor(const TcpEndpoint& /*local*/,
                                         const TcpEndpoint& /*remote*/) {
    return std::nullopt;  // no portable way to ask
}
#endif

void tcpSocketsFor(const TcpPair* pairs, std::size_t count, std::optional<TcpSocketFor>* answers,
                   const std::function<bool(std::size_t answered)>& enough) {
    std::size_t answered = 0;
    for (; answered < count && (answered == 0 || !enough(answered)); ++answered) {
        answers[answered] = tcpSocketFor(pairs[answered].local, pairs[answered].remote);
    }
    for (; answered < count; ++answered) answers[answered].reset();
}

}  // namespace portcheck
