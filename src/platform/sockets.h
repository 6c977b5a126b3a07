// The socket calls of the connection probe, shaped after Windows Sockets so that the probe reads
// the same on every platform: error codes are Winsock's numbers everywhere. Tests replace the
// whole interface with a scripted one.
#pragma once

#include <cstdint>
#include <string>

namespace portcheck {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

/// One entry of a resolved address list; only the layer that produced it looks inside.
using AddressEntry = const void*;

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

    /// A socket for the entry's family, type and protocol, or kInvalidSocket (see lastError()).
    virtual SocketHandle open(AddressEntry entry) = 0;
    virtual void setNonBlocking(SocketHandle socket) = 0;
    /// Starts connecting to the entry's address, for a wait of timeoutMs (the system's own retries
    /// of the handshake are set to outlast it where it has them per socket): 0 when connected at
    /// once, otherwise -1 (see lastError(); a connection that met a socket connecting too fails
    /// as refused).
    virtual int connect(SocketHandle socket, AddressEntry entry, std::int32_t timeoutMs) = 0;
    /// The calling thread's last socket error code.
    virtual int lastError() = 0;
    /// Waits at most timeoutMs for the outcome of the socket's pending connect to the entry's
    /// address. A connection that met a socket connecting too, not a server (the socket itself,
    /// or another probe, of this process or another, in a simultaneous open), comes back as
    /// failed with "connection refused": nothing listens.
    virtual ConnectOutcome waitForConnect(SocketHandle socket, AddressEntry entry,
                                          std::int32_t timeoutMs) = 0;
    virtual void close(SocketHandle socket) = 0;
};

/// The operating system's sockets; safe to use from many threads at once.
Sockets& systemSockets();

}  // namespace portcheck
