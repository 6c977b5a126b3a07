#include "platform/sockets.h"

#include <cstring>

#include "platform/connect_options.h"
#include "platform/kept_error.h"
#include "platform/port_text.h"
#include "platform/win32.h"

namespace portcheck {
namespace {

SOCKET native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

const ADDRINFOA* info(AddressEntry entry) {
    return static_cast<const ADDRINFOA*>(entry);
}

// A loopback connect to a free ephemeral port can pick that very port as its source and
// "connect" to itself (TCP simultaneous open). Nothing listens there, so it counts as refused.
bool connectedToItself(SocketHandle socket) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    int localLength = sizeof local;
    int peerLength = sizeof peer;
    if (getsockname(native(socket), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(native(socket), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return false;
    }
    // Both records come zero-filled from the same socket, so equal bytes mean the same endpoint.
    return localLength == peerLength &&
           std::memcmp(&local, &peer, static_cast<std::size_t>(localLength)) == 0;
}

class Win32Sockets final : public Sockets {
public:
    int resolve(const std::string& host, const std::string& port, AddressEntry* first) override {
        *first = nullptr;
        if (const int refused = refusedBeforeResolving(host, port); refused != 0) return refused;
        ADDRINFOA hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        ADDRINFOA* list = nullptr;
        const int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        if (result != 0) return result;
        *first = list;
        return 0;
    }

    AddressEntry next(AddressEntry entry) override { return info(entry)->ai_next; }

    void release(AddressEntry first) override {
        if (first != nullptr) freeaddrinfo(const_cast<ADDRINFOA*>(info(first)));
    }

    SocketHandle open(AddressEntry entry) override {
        const SOCKET socket =
            ::socket(info(entry)->ai_family, info(entry)->ai_socktype, info(entry)->ai_protocol);
        applyConnectOptions(socket);
        return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
    }

    void setNonBlocking(SocketHandle socket) override {
        u_long on = 1;
        ioctlsocket(native(socket), static_cast<long>(FIONBIO), &on);
    }

    int connect(SocketHandle socket, AddressEntry entry) override {
        if (::connect(native(socket), info(entry)->ai_addr,
                      static_cast<int>(info(entry)->ai_addrlen)) != 0) {
            return -1;
        }
        if (connectedToItself(socket)) {
            WSASetLastError(WSAECONNREFUSED);
            return -1;
        }
        return 0;
    }

    int lastError() override { return WSAGetLastError(); }

    ConnectWait waitForConnect(SocketHandle socket, std::int32_t timeoutMs) override {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(native(socket), &writable);
        FD_SET(native(socket), &failed);
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, &timeout);
        if (ready == 0) return ConnectWait::timedOut;
        if (ready == SOCKET_ERROR) return ConnectWait::waitFailed;
        if (FD_ISSET(native(socket), &failed)) return ConnectWait::failed;
        if (!FD_ISSET(native(socket), &writable)) return ConnectWait::neither;
        if (connectedToItself(socket)) {
            keepError(socket, WSAECONNREFUSED);
            return ConnectWait::failed;
        }
        return ConnectWait::connected;
    }

    int pendingError(SocketHandle socket) override {
        // A self-connection is found after the wait has said "connected"; its refusal is kept.
        if (const auto kept = takeKeptError(socket)) return *kept;
        int code = 0;
        int length = sizeof code;
        getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
        return code;
    }

    void close(SocketHandle socket) override {
        forgetKeptError(socket);
        closesocket(native(socket));
    }
};

}  // namespace

Sockets& systemSockets() {
    static Win32Sockets sockets;
    return sockets;
}

}  // namespace portcheck
