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
    waitFailed,  // the wait itself failed; lastError() tells why
    failed,      // the attempt failed (the exception set); pendingError() tells why
    connected,   // the handshake completed (the write set)
    neither,     // the wait returned with the socket in neither set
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
    /// Starts connecting to the entry's address: 0 when connected at once, otherwise -1.
    virtual int connect(SocketHandle socket, AddressEntry entry) = 0;
    /// The calling thread's last socket error code.
    virtual int lastError() = 0;
    /// Waits at most timeoutMs for the outcome of a pending connect on the socket.
    virtual ConnectWait waitForConnect(SocketHandle socket, std::int32_t timeoutMs) = 0;
    /// The error of a failed connect; 0 when the layer has none to give.
    virtual int pendingError(SocketHandle socket) = 0;
    virtual void close(SocketHandle socket) = 0;
};

/// The operating system's sockets; safe to use from many threads at once.
Sockets& systemSockets();

}  // namespace portcheck
