#include "platform/sockets.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/kept_error.h"
#include "platform/port_text.h"
#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

constexpr int kConnectionRefused = 10061;
constexpr int kNotSocket = 10038;

// Winsock keeps the last error per thread; so does this layer.
thread_local int lastErrorCode = 0;

int fd(SocketHandle socket) {
    return static_cast<int>(socket);
}

const addrinfo* info(AddressEntry entry) {
    return static_cast<const addrinfo*>(entry);
}

int failWith(int code) {
    lastErrorCode = code;
    return -1;
}

// A loopback connect to a free ephemeral port can pick that very port as its source and
// "connect" to itself (TCP simultaneous open). Nothing listens there, so it counts as refused.
bool connectedToItself(SocketHandle socket) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd(socket), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return false;
    }
    // Both records come zero-filled from the same socket, so equal bytes mean the same endpoint.
    return localLength == peerLength &&
           std::memcmp(&local, &peer, static_cast<std::size_t>(localLength)) == 0;
}

// Linux may end a poll late by a thousandth of its time-out (3 ms of a 3 s wait) to bunch timer
// interrupts. A long wait therefore stops just short of its deadline; the rest, waited for
// separately, comes with a slack of microseconds.
std::chrono::milliseconds waitStep(std::chrono::milliseconds left) {
    using std::chrono::milliseconds;
    if (left <= milliseconds(0)) return milliseconds(0);
    return left > milliseconds(50) ? left - left / 100 : left;
}

int readSocketError(SocketHandle socket) {
    int code = 0;
    socklen_t length = sizeof code;
    ::getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &code, &length);
    return code;
}

ConnectWait keepFailure(SocketHandle socket, int code) {
    keepError(socket, code);
    return ConnectWait::failed;
}

class PosixSockets final : public Sockets {
public:
    int resolve(const std::string& host, const std::string& port, AddressEntry* first) override {
        *first = nullptr;
        if (const int refused = refusedBeforeResolving(host, port); refused != 0) return refused;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        errno = 0;
        const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        if (result != 0) return winsockCodeFromResolver(result, errno);
        *first = list;
        return 0;
    }

    AddressEntry next(AddressEntry entry) override { return info(entry)->ai_next; }

    void release(AddressEntry first) override {
        if (first != nullptr) ::freeaddrinfo(const_cast<addrinfo*>(info(first)));
    }

    SocketHandle open(AddressEntry entry) override {
        const int socket = ::socket(info(entry)->ai_family, info(entry)->ai_socktype | SOCK_CLOEXEC,
                                    info(entry)->ai_protocol);
        if (socket < 0) {
            lastErrorCode = winsockCodeFromErrno(errno);
            return kInvalidSocket;
        }
        return static_cast<SocketHandle>(socket);
    }

    void setNonBlocking(SocketHandle socket) override {
        const int flags = ::fcntl(fd(socket), F_GETFL);
        if (flags >= 0) ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK);
    }

    int connect(SocketHandle socket, AddressEntry entry) override {
        if (::connect(fd(socket), info(entry)->ai_addr, info(entry)->ai_addrlen) != 0) {
            return failWith(winsockCodeFromErrno(errno));
        }
        return connectedToItself(socket) ? failWith(kConnectionRefused) : 0;
    }

    int lastError() override { return lastErrorCode; }

    ConnectWait waitForConnect(SocketHandle socket, std::int32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        pollfd entry{fd(socket), POLLOUT, 0};
        int ready = 0;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            const auto step = waitStep(left);
            ready = ::poll(&entry, 1, static_cast<int>(step.count()));
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
            // A step short of the deadline, or a signal, ended the wait early: wait on.
            if (ready == 0 && step >= left) break;
        }
        if (ready == 0) return ConnectWait::timedOut;
        if (ready < 0) {
            lastErrorCode = winsockCodeFromErrno(errno);
            return ConnectWait::waitFailed;
        }
        if ((entry.revents & POLLNVAL) != 0) {
            lastErrorCode = kNotSocket;
            return ConnectWait::waitFailed;
        }
        // Linux reports a failed connect as writable, with the reason in SO_ERROR.
        const int code = readSocketError(socket);
        if (code != 0 || (entry.revents & (POLLERR | POLLHUP)) != 0) {
            return keepFailure(socket, winsockCodeFromErrno(code));
        }
        if ((entry.revents & POLLOUT) == 0) return ConnectWait::neither;
        if (connectedToItself(socket)) return keepFailure(socket, kConnectionRefused);
        return ConnectWait::connected;
    }

    int pendingError(SocketHandle socket) override {
        // Linux clears SO_ERROR when it is read, and the wait had to read it to tell a failed
        // connect from a completed one.
        if (const auto kept = takeKeptError(socket)) return *kept;
        return winsockCodeFromErrno(readSocketError(socket));
    }

    void close(SocketHandle socket) override {
        forgetKeptError(socket);
        ::close(fd(socket));
    }
};

}  // namespace

Sockets& systemSockets() {
    static PosixSockets sockets;
    return sockets;
}

}  // namespace portcheck
