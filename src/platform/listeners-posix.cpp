#include "platform/listeners.h"

#ifdef __linux__
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// One dump of the listening TCP sockets of a family, as `ss -ltn` asks for them; needs no
// privilege. False when the kernel cannot be asked or its answer is cut short.
bool dumpListeners(int netlink, unsigned char family, std::vector<ListeningSocket>& found) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return false;
    }
    // The kernel's macros for walking the answer cast in C's way; this walks it by hand.
    constexpr auto align = [](std::size_t length) {
        return (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1};
    };
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t received = ::recv(netlink, buffer, sizeof buffer, 0);
        if (received <= 0) return false;
        const auto size = static_cast<std::size_t>(received);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
            nlmsghdr header{};
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size) return false;
            if (header.nlmsg_type == NLMSG_DONE) return true;
            if (header.nlmsg_type == NLMSG_ERROR) return false;
            if (header.nlmsg_len >= align(sizeof header) + sizeof(inet_diag_msg)) {
                inet_diag_msg socket{};
                std::memcpy(&socket, buffer + offset + align(sizeof header), sizeof socket);
                unsigned char address[16];
                std::memcpy(address, socket.id.idiag_src, sizeof address);
                const std::uint16_t port = ntohs(socket.id.idiag_sport);
                if (socket.idiag_family == AF_INET6) {
                    found.push_back(ipv6Endpoint(address, port));
                } else {
                    ListeningSocket listener;
                    std::copy(address, address + 4, listener.address.begin());
                    listener.port = port;
                    found.push_back(listener);
                }
            }
            offset += align(header.nlmsg_len);
        }
    }
}

}  // namespace

std::optional<std::vector<ListeningSocket>> listeningSockets() {
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) return std::nullopt;
    std::vector<ListeningSocket> found;
    const bool complete =
        dumpListeners(netlink, AF_INET, found) && dumpListeners(netlink, AF_INET6, found);
    ::close(netlink);
    if (!complete) return std::nullopt;
    return found;
}
#else
std::optional<std::vector<ListeningSocket>> listeningSockets() {
    return std::nullopt;  // no portable way to ask
}
#endif

}  // namespace portcheck
