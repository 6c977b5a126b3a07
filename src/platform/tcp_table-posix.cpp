#include "platform/tcp_table.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/errno_to_winsock.h"

namespace portcheck {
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

// The kernel's answer to one lookup, as it lies in the message after the netlink header. The
// kernel's macros for reading it cast in C's way; this reads it by hand.
struct Answer {
    nlmsghdr header;
    union {
        nlmsgerr error;
        inet_diag_msg socket;
    };
    unsigned char attributes[1024];
};

// What the socket in an answer of `size` bytes is. Attributes come only with a full socket (not
// a listener's half-made connection, nor one in TIME-WAIT); INET_DIAG_SOCKOPT (Linux 5.10 and
// later) carries its IP_TRANSPARENT mark.
TcpHolder holderIn(const Answer& answer, std::size_t size) {
    if (answer.socket.idiag_state == TCP_LISTEN) return TcpHolder::listener;
    const std::size_t end = size - offsetof(Answer, attributes);
    bool full = false;
    for (std::size_t at = 0; at + sizeof(nlattr) <= end;) {
        nlattr attribute{};
        std::memcpy(&attribute, answer.attributes + at, sizeof attribute);
        if (attribute.nla_len < sizeof attribute || at + attribute.nla_len > end) break;
        full = true;
        inet_diag_sockopt options{};
        if (attribute.nla_type == INET_DIAG_SOCKOPT &&
            attribute.nla_len >= sizeof attribute + sizeof options) {
            std::memcpy(&options, answer.attributes + at + sizeof attribute, sizeof options);
            if (options.transparent != 0) return TcpHolder::transparent;
        }
        at += NLMSG_ALIGN(attribute.nla_len);
    }
    if (!full && answer.socket.idiag_state == TCP_SYN_RECV) return TcpHolder::halfAccepted;
    return TcpHolder::connection;
}

// One lookup by socket id: the kernel's own for an arriving segment, the connection with exactly
// this pair, else the listener it would hand a connection to `local`.
TcpTableAnswer lookUp(int netlink, std::uint32_t sequence, const TcpEndpoint& local,
                      const TcpEndpoint& remote) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    const bool ipv6 = local.ipv6 || remote.ipv6;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the kernel looks up this pair
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = ipv6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    fill(local, ipv6, message.request.id.idiag_src, &message.request.id.idiag_sport);
    fill(remote, ipv6, message.request.id.idiag_dst, &message.request.id.idiag_dport);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Answer answer{};
    ssize_t received = ::sendto(netlink, &message, sizeof message, 0,
                                reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    // An answer to an earlier question that was given up (a signal) may come first.
    while (received > 0 &&
           (((received = ::recv(netlink, &answer, sizeof answer, 0)) < 0 && errno == EINTR) ||
            (received >= static_cast<ssize_t>(sizeof answer.header) &&
             answer.header.nlmsg_seq != sequence))) {
    }
    if (received < 0) return {winsockCodeFromErrno(errno)};
    const auto size = static_cast<std::size_t>(received);
    if (size < sizeof answer.header || answer.header.nlmsg_len > size ||
        answer.header.nlmsg_seq != sequence) {
        return {winsockCodeFromErrno(EBADMSG)};
    }
    if (answer.header.nlmsg_type == NLMSG_ERROR &&
        size >= sizeof answer.header + sizeof answer.error) {
        return {answer.error.error == -ENOENT ? 0 : winsockCodeFromErrno(-answer.error.error)};
    }
    if (answer.header.nlmsg_type != SOCK_DIAG_BY_FAMILY || size < offsetof(Answer, attributes)) {
        return {winsockCodeFromErrno(EBADMSG)};
    }
    return {0, holderIn(answer, size)};
}

}  // namespace

TcpTableAnswer askTcpTable(const TcpEndpoint& target, const TcpEndpoint& from) {
    // One netlink socket for the process, kept once it is had, and asked one question at a time:
    // a lookup takes microseconds, and a socket a question would be one more descriptor for
    // each probe that asks, when descriptors are short (docs/measurements.md, 2026-12-20).
    struct Kernel {
        std::mutex mutex;
        int netlink = -1;
        std::uint32_t sequence = 0;
    };
    static Kernel* const kernel = new Kernel;  // never destroyed: a probe may ask while it exits
    const std::lock_guard lock(kernel->mutex);
    if (kernel->netlink < 0) {
        kernel->netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (kernel->netlink < 0) return {winsockCodeFromErrno(errno)};
    }
    TcpTableAnswer answer = lookUp(kernel->netlink, ++kernel->sequence, target, TcpEndpoint{});
    if (answer.error == 0 && answer.holder != TcpHolder::listener && from != TcpEndpoint{}) {
        answer = lookUp(kernel->netlink, ++kernel->sequence, target, from);
    }
    return answer;
}

}  // namespace portcheck
