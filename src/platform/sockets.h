// The socket calls of the connection probe, shaped after Windows Sockets so that the probe reads
// the same on every platform: error codes are Winsock's numbers everywhere. Tests replace the
// whole interface with a scripted one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace portcheck {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

/// One entry of a resolved address list; only the layer that produced it looks inside.
using AddressEntry = const void*;

/// A TCP address and port. IPv4 fills the first four bytes of `address`; an IPv4-mapped IPv6
/// address is given as IPv4, as the system keeps both in one table. All zero: no address.
struct TcpEndpoint {
    bool ipv6 = false;
    std::array<unsigned char, 16> address{};
    std::uint16_t port = 0;
    friend auto operator<=>(const TcpEndpoint&, const TcpEndpoint&) = default;
};

/// What this machine's TCP table shows for a target and a pair (target, from).
enum class TcpHolder {
    nothing,       // no listener takes the target, and no connection holds the pair
    listener,      // a listening socket takes connections to the target
    halfAccepted,  // a listener's connection at the pair whose handshake has not ended (Linux)
    transparent,   // a connection at the pair whose socket is marked IP_TRANSPARENT (Linux)
    connection,    // any other connection at the pair, in any state
};

/// The table's answer, or in `error` (a Winsock code) why the system gave none.
struct TcpTableAnswer {
    int error = 0;
    TcpHolder holder = TcpHolder::nothing;
};

/// How the wait for a non-blocking connect ended.
enum class ConnectWait {
    timedOut,    // the time-out ran out first
    waitFailed,  // the wait itself failed
    failed,      // the attempt failed (Winsock's exception set)
    connected,   // the handshake completed (Winsock's write set)
    neither,     // the wait returned with the socket in neither set
};

/// The end of the wait, with the error code found together with it: why the wait failed, or the
/// socket's pending error (0 when it has none).
struct ConnectOutcome {
    ConnectWait wait = ConnectWait::timedOut;
    int error = 0;
};

class Sockets {
public:
    virtual ~Sockets() = default;

    /// Resolves a host and a service text for TCP (any family, no flags). Returns 0 and the first
    /// entry (null for an empty list), or the resolver's Winsock-numbered code and no list.
    virtual int resolve(const std::string& host, const std::string& port, AddressEntry* first) = 0;
    /// The entry after `entry` in resolver order, or null.
    virtual AddressEntry next(AddressEntry entry) = 0;
    /// Releases a list that resolve() produced, given its first entry.
    virtual void release(AddressEntry first) = 0;

    /// A non-blocking socket for the entry's family, type and protocol, or kInvalidSocket (see
    /// lastError()).
    virtual SocketHandle open(AddressEntry entry) = 0;
    /// Starts connecting to the entry's address, for a wait of timeoutMs (the system's own retries
    /// of the handshake are set to outlast it where it has them per socket): 0 when connected at
    /// once, otherwise -1 (see lastError()).
    virtual int connect(SocketHandle socket, AddressEntry entry, std::int32_t timeoutMs) = 0;
    /// The calling thread's last socket error code.
    virtual int lastError() = 0;
    /// Waits at most timeoutMs for the outcome of the socket's pending connect.
    virtual ConnectOutcome waitForConnect(SocketHandle socket, std::int32_t timeoutMs) = 0;
    /// Closes the socket; a connection ends with a FIN.
    virtual void close(SocketHandle socket) = 0;
    /// Closes the socket; a connection ends with a reset, which frees both ends' ports at once.
    virtual void closeWithReset(SocketHandle socket) = 0;
    /// Waits at most timeoutMs for the other end of the connection to close its side (a FIN);
    /// true when it did, before any data.
    virtual bool waitForPeerToClose(SocketHandle socket, std::int32_t timeoutMs) = 0;

    /// The entry's address and port.
    virtual TcpEndpoint endpointOf(AddressEntry entry) = 0;
    /// The socket's local address and port as the system has set them (on Windows known only
    /// once connected), or nothing (see lastError()).
    virtual std::optional<TcpEndpoint> localEndpoint(SocketHandle socket) = 0;
    /// What this machine's TCP table (of this network namespace) shows now: a listener that
    /// takes connections to `target`, else what holds the pair (local `target`, remote `from`).
    /// A `from` of all zero asks for listeners only.
    virtual TcpTableAnswer askTable(const TcpEndpoint& target, const TcpEndpoint& from) = 0;
};

/// The operating system's sockets; safe to use from many threads at once.
Sockets& systemSockets();

/// Starts the system's socket library (Windows Sockets 2.2; POSIX sockets need no start-up):
/// 0, or the start-up's error code.
int startSocketLibrary();

/// Stops the socket library again; called once for each successful start.
void stopSocketLibrary();

}  // namespace portcheck
