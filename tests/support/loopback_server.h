// A listening TCP socket on 127.0.0.1 for real-socket tests, natively and under Wine.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace portcheck {

class LoopbackServer {
public:
    /// Listens on a free port of 127.0.0.1 with the given accept backlog.
    explicit LoopbackServer(int backlog = 16);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string port() const { return std::to_string(port_); }

    /// Accepts one pending connection and reads until its peer closes (or waitMs passes);
    /// returns the number of bytes received, or -1 when no connection was pending.
    long acceptAndCountBytes(int waitMs);

    /// Accepts one pending connection within waitMs and closes it with a reset; false when none
    /// was pending.
    bool acceptAndReset(int waitMs);

private:
    std::uintptr_t socket_;
    std::uint16_t port_ = 0;
};

/// A server on a free port of 127.0.0.1 that accepts every connection and at once closes it with
/// a reset (linger 0), as a server does that turns clients away after the handshake.
class ResettingServer {
public:
    ResettingServer();
    ~ResettingServer();
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;

    std::string port() const { return listener_.port(); }
    /// Connections accepted and reset so far.
    long resets() const { return resets_.load(); }

private:
    void serve();

    LoopbackServer listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> resets_{0};
    std::thread thread_;
};

/// A port of 127.0.0.1 on which nothing listens (it was free a moment ago).
std::string closedLoopbackPort();

/// Opens a plain blocking connection to 127.0.0.1:port and keeps it open until destroyed.
class LoopbackClient {
public:
    explicit LoopbackClient(const std::string& port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

private:
    std::uintptr_t socket_;
};

/// Starts and stops the socket library around a test binary's run (Winsock needs it).
struct SocketLibraryScope {
    SocketLibraryScope();
    ~SocketLibraryScope();
};

}  // namespace portcheck
