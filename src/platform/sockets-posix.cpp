#include "platform/sockets.h"

#include <cerrno>
#include <chrono>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/errno_to_winsock.h"
#include "platform/native_socket.h"
#include "platform/port_text.h"
#include "platform/tcp_table.h"
#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

// Winsock keeps the last error per thread; so does this layer.
thread_local int lastErrorCode = 0;

const addrinfo* info(AddressEntry entry) {
    return static_cast<const addrinfo*>(entry);
}

int failWith(int code) {
    lastErrorCode = code;
    return -1;
}

// Linux may end a poll late by a thousandth of its time-out (3 ms of a 3 s wait) to bunch timer
// interrupts. A long wait therefore stops just short of its deadline; the rest, waited for
// separately, comes with a slack of microseconds.
std::chrono::milliseconds waitStep(std::chrono::milliseconds left) {
    using std::chrono::milliseconds;
    if (left <= milliseconds(0)) return milliseconds(0);
    return left > milliseconds(50) ? left - left / 100 : left;
}

// The socket's pending error as a Winsock code. Linux clears it once read, so it is read once.
int takeSocketError(SocketHandle socket) {
    int code = 0;
    AddressLength length = sizeof code;
    ::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, &code, &length);
    // A reset that follows the server's FIN reads as a broken pipe: the connection had been
    // established all the same, and Winsock calls it a reset.
    return code == EPIPE ? kWsaeConnReset : winsockCodeFromErrno(code);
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

    // Non-blocking as it is made, and not handed on to programs that the process starts.
    SocketHandle open(AddressEntry entry) override {
        const int socket = ::socket(info(entry)->ai_family,
                                    info(entry)->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                    info(entry)->ai_protocol);
        if (socket < 0) {
            lastErrorCode = winsockCodeFromErrno(errno);
            return kInvalidSocket;
        }
        return static_cast<SocketHandle>(socket);
    }

    // Linux retries a SYN for longer than any probe waits; nothing is set per socket.
    int connect(SocketHandle socket, AddressEntry entry, std::int32_t /*timeoutMs*/) override {
        if (::connect(native(socket), info(entry)->ai_addr, info(entry)->ai_addrlen) != 0) {
            return failWith(winsockCodeFromErrno(errno));
        }
        return 0;
    }

    int lastError() override { return lastErrorCode; }

    ConnectOutcome waitForConnect(SocketHandle socket, std::int32_t timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        pollfd entry{native(socket), POLLOUT, 0};
        int ready = 0;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            const auto step = waitStep(left);
            ready = ::poll(&entry, 1, static_cast<int>(step.count()));
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
            // A step short of the deadline, or a signal, ended the wait early: wait on.
            if (ready == 0 && step >= left) break;
        }
        if (ready == 0) return {ConnectWait::timedOut};
        if (ready < 0) return {ConnectWait::waitFailed, winsockCodeFromErrno(errno)};
        if ((entry.revents & POLLNVAL) != 0) return {ConnectWait::waitFailed, kWsaeNotSock};

        // Linux reports a failed connect as writable, with the reason in SO_ERROR; Winsock puts
        // it in the exception set.
        const int code = takeSocketError(socket);
        const bool failed = code != 0 || (entry.revents & (POLLERR | POLLHUP)) != 0;
        if (!failed && (entry.revents & POLLOUT) == 0) return {ConnectWait::neither};
        return {failed ? ConnectWait::failed : ConnectWait::connected, code};
    }

    void close(SocketHandle socket) override { ::close(native(socket)); }

    void closeWithReset(SocketHandle socket) override {
        const linger abort{1, 0};
        ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(native(socket));
    }

    bool waitForPeerToClose(SocketHandle socket, std::int32_t timeoutMs) override {
        pollfd entry{native(socket), POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, timeoutMs) > 0 && ::recv(native(socket), &byte, 1, 0) == 0;
    }

    TcpEndpoint endpointOf(AddressEntry entry) override {
        return endpointOfAddress(info(entry)->ai_addr, info(entry)->ai_addrlen)
            .value_or(TcpEndpoint{});
    }

    std::optional<TcpEndpoint> localEndpoint(SocketHandle socket) override {
        const std::optional<TcpEndpoint> local = localEndpointOf(socket);
        if (!local) lastErrorCode = winsockCodeFromErrno(errno);
        return local;
    }

    TcpTableAnswer askTable(const TcpEndpoint& target, const TcpEndpoint& from) override {
        return askTcpTable(target, from);
    }
};

}  // namespace

Sockets& systemSockets() {
    static PosixSockets sockets;
    return sockets;
}

int startSocketLibrary() {
    return 0;
}

void stopSocketLibrary() {}

}  // namespace portcheck
