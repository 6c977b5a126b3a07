#include "platform/probe_endpoints.h"

#include <array>
#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <cerrno>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/errno_to_winsock.h"
#endif

#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoNativeSocket = INVALID_SOCKET;
int lastSocketError() {
    return WSAGetLastError();
}
void closeNative(NativeSocket socket) {
    closesocket(socket);
}
#else
using NativeSocket = int;
constexpr NativeSocket kNoNativeSocket = -1;
int lastSocketError() {
    return winsockCodeFromErrno(errno);
}
void closeNative(NativeSocket socket) {
    ::close(socket);
}
#endif

NativeSocket native(SocketHandle socket) {
    return static_cast<NativeSocket>(socket);
}

const addrinfo* info(AddressEntry entry) {
    return static_cast<const addrinfo*>(entry);
}

// A port of this machine, IPv4-mapped IPv6 counted as IPv4: the kernel keeps both in one table.
struct OwnPort {
    int family = 0;
    std::uint16_t port = 0;
    auto operator<=>(const OwnPort&) const = default;
};

bool isMappedIpv4(const in6_addr& address) {
    static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, kPrefix, sizeof kPrefix) == 0;
}

OwnPort portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return {AF_INET, ntohs(v4.sin_port)};
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return {isMappedIpv4(v6.sin6_addr) ? AF_INET : AF_INET6, ntohs(v6.sin6_port)};
}

bool isLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6.sin6_addr.s6_addr, kLoopback, sizeof kLoopback) == 0 ||
           (isMappedIpv4(v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127);
}

void clearPort(sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address).sin_port = 0;
    } else {
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = 0;
    }
}

// Only an address of this machine can be bound to. A socket that cannot be made to ask counts
// the address as this machine's: binding the probe to a port of its own is harmless elsewhere.
bool isOwnAddress(const sockaddr_storage& target, socklen_t length) {
    if (isLoopback(target)) return true;
    const NativeSocket test = ::socket(target.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (test == kNoNativeSocket) return true;
    sockaddr_storage address = target;
    clearPort(address);
    const bool own = ::bind(test, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                     lastSocketError() != kWsaeAddrNotAvail;
    closeNative(test);
    return own;
}

// A probe meets itself or another probe only at a port that can be a source port: each probe's
// own port is one, and the port met is some probe's. Linux takes source ports from the network
// namespace's ip_local_port_range alone, read once; elsewhere any port may be one.
bool canBeSourcePort(std::uint16_t port) {
#ifdef __linux__
    static const auto range = [] {
        unsigned first = 0;
        unsigned last = 65535;
        std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
        if (!(file >> first >> last) || first > last)
            return std::pair<unsigned, unsigned>{0, 65535};
        return std::pair{first, last};
    }();
    return port >= range.first && port <= range.second;
#else
    static_cast<void>(port);
    return true;
#endif
}

// The wildcard address of the target's kind, so that the system still picks the source address.
sockaddr_storage wildcardFor(const sockaddr_storage& target) {
    sockaddr_storage any{};
    any.ss_family = target.ss_family;
    if (target.ss_family == AF_INET6 &&
        isMappedIpv4(reinterpret_cast<const sockaddr_in6&>(target).sin6_addr)) {
        // ::ffff:0.0.0.0, the IPv4 wildcard as an IPv6 socket binds it.
        auto& v6 = reinterpret_cast<sockaddr_in6&>(any);
        v6.sin6_addr.s6_addr[10] = 0xff;
        v6.sin6_addr.s6_addr[11] = 0xff;
    }
    return any;
}

// A port bound without address reuse is held by one socket of the machine alone, from the bind
// until its connection ends: whatever completes a handshake there is that probe socket. (A
// refused socket gives its port back before it is closed, so a port may be recorded twice for
// a moment; either record is a probe's.)
//
// Each socket's record sits in the stripe of the socket, each port's holders in the stripe of
// the port: thousands of probes start and end at once, and one lock for all of them made a sweep
// of every port three times slower.
class ProbeRecords {
public:
    void add(SocketHandle socket, OwnPort own, OwnPort target) {
        {
            Stripe& stripe = stripeOf(socket);
            const std::lock_guard lock(stripe.mutex);
            stripe.ownPorts[socket] = own;
        }
        Stripe& stripe = stripeOf(own);
        const std::lock_guard lock(stripe.mutex);
        stripe.holders.emplace(own, Holder{socket, target});
        count_.fetch_add(1, std::memory_order_relaxed);
    }

    bool reachedAProbe(SocketHandle socket) {
        if (count_.load(std::memory_order_relaxed) == 0) return false;
        const std::optional<OwnPort> own = ownPortOf(socket);
        if (!own) return false;
        const std::optional<Holder> self = holderOf(socket, *own);
        if (!self) return false;
        if (self->reachedByProbe || self->target == *own) return true;
        bool held = false;
        {
            Stripe& stripe = stripeOf(self->target);
            const std::lock_guard lock(stripe.mutex);
            const auto [first, last] = stripe.holders.equal_range(self->target);
            for (auto holder = first; holder != last; ++holder) {
                held = true;
                // Two probes that met each other: the one that looks second may come after the
                // first has closed and given its port back, so the first leaves word with it.
                if (holder->second.target == *own) holder->second.reachedByProbe = true;
            }
        }
        if (held) return true;
        // Not held: the probe met here may have gone after leaving word, which it did first.
        const std::optional<Holder> again = holderOf(socket, *own);
        return again && again->reachedByProbe;
    }

    void forget(SocketHandle socket) {
        if (count_.load(std::memory_order_relaxed) == 0) return;
        OwnPort own;
        {
            Stripe& stripe = stripeOf(socket);
            const std::lock_guard lock(stripe.mutex);
            const auto record = stripe.ownPorts.find(socket);
            if (record == stripe.ownPorts.end()) return;
            own = record->second;
            stripe.ownPorts.erase(record);
        }
        Stripe& stripe = stripeOf(own);
        const std::lock_guard lock(stripe.mutex);
        if (const auto holder = find(stripe, socket, own); holder != stripe.holders.end()) {
            stripe.holders.erase(holder);
        }
        count_.fetch_sub(1, std::memory_order_relaxed);
    }

private:
    struct Holder {
        SocketHandle socket;
        OwnPort target;
        bool reachedByProbe = false;  // another probe found that it met this one
    };
    struct Stripe {
        std::mutex mutex;
        std::map<SocketHandle, OwnPort> ownPorts;
        std::multimap<OwnPort, Holder> holders;
    };
    static constexpr std::size_t kStripes = 64;

    Stripe& stripeOf(SocketHandle socket) { return stripes_[(socket >> 2) % kStripes]; }
    Stripe& stripeOf(OwnPort port) { return stripes_[port.port % kStripes]; }

    std::optional<OwnPort> ownPortOf(SocketHandle socket) {
        Stripe& stripe = stripeOf(socket);
        const std::lock_guard lock(stripe.mutex);
        const auto record = stripe.ownPorts.find(socket);
        if (record == stripe.ownPorts.end()) return std::nullopt;
        return record->second;
    }

    // The holder entry of `socket` at its own port, or the end; the stripe is locked.
    static std::multimap<OwnPort, Holder>::iterator find(Stripe& stripe, SocketHandle socket,
                                                         OwnPort own) {
        const auto [first, last] = stripe.holders.equal_range(own);
        for (auto holder = first; holder != last; ++holder) {
            if (holder->second.socket == socket) return holder;
        }
        return stripe.holders.end();
    }

    std::optional<Holder> holderOf(SocketHandle socket, OwnPort own) {
        Stripe& stripe = stripeOf(own);
        const std::lock_guard lock(stripe.mutex);
        const auto holder = find(stripe, socket, own);
        if (holder == stripe.holders.end()) return std::nullopt;
        return holder->second;
    }

    std::array<Stripe, kStripes> stripes_;
    // Non-zero while any socket is recorded; the thread that recorded a socket sees its own count.
    std::atomic<std::size_t> count_{0};
};

ProbeRecords& records() {
    static ProbeRecords* const probeRecords = new ProbeRecords;  // probes may end at exit
    return *probeRecords;
}

}  // namespace

int bindToOwnPortIfLocal(SocketHandle socket, AddressEntry target) {
    sockaddr_storage address{};
    const std::size_t size = info(target)->ai_addrlen;
    if (size == 0 || size > sizeof address) return 0;
    std::memcpy(&address, info(target)->ai_addr, size);
    const auto length = static_cast<socklen_t>(size);
    if (!canBeSourcePort(portOf(address).port) || !isOwnAddress(address, length)) return 0;

    const sockaddr_storage any = wildcardFor(address);
    if (::bind(native(socket), reinterpret_cast<const sockaddr*>(&any), length) != 0) {
        return lastSocketError();
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(native(socket), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        return lastSocketError();
    }
    records().add(socket, portOf(bound), portOf(address));
    return 0;
}

bool reachedAProbe(SocketHandle socket) {
    if (!records().reachedAProbe(socket)) return false;
    linger abort{};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
    return true;
}

void forgetProbe(SocketHandle socket) {
    records().forget(socket);
}

}  // namespace portcheck
