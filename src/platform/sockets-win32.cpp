#include "platform/sockets.h"

#include "platform/connect_options.h"
#include "platform/icmp_errors.h"
#include "platform/native_socket.h"
#include "platform/port_text.h"
#include "platform/tcp_table.h"
#include "platform/win32.h"

namespace portcheck {
namespace {

const ADDRINFOA* info(AddressEntry entry) {
    return static_cast<const ADDRINFOA*>(entry);
}

int socketError(SocketHandle socket) {
    int code = 0;
    AddressLength length = sizeof code;
    getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
    return code;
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
        if (socket == INVALID_SOCKET) return kInvalidSocket;
        u_long on = 1;
        ioctlsocket(socket, static_cast<long>(FIONBIO), &on);
        return static_cast<SocketHandle>(socket);
    }

    int connect(SocketHandle socket, AddressEntry entry, std::int32_t timeoutMs) override {
        applyConnectOptions(socket, timeoutMs);
        if (::connect(native(socket), info(entry)->ai_addr,
                      static_cast<int>(info(entry)->ai_addrlen)) != 0) {
            // Read first: the reader asks the socket for an option, which may set the last error.
            const int code = WSAGetLastError();
            WSASetLastError(connectErrorAfterIcmp(code, socket, systemIcmpErrorReader()));
            return -1;
        }
        return 0;
    }

    int lastError() override { return WSAGetLastError(); }

    ConnectOutcome waitForConnect(SocketHandle socket, std::int32_t timeoutMs) override {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(native(socket), &writable);
        FD_SET(native(socket), &failed);
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, &timeout);
        if (ready == 0) return {ConnectWait::timedOut};
        if (ready == SOCKET_ERROR) return {ConnectWait::waitFailed, WSAGetLastError()};
        if (FD_ISSET(native(socket), &failed)) {
            // Asked to end a connect on an ICMP error, Windows gives WSAEHOSTUNREACH for any;
            // the error's type and code give what Linux would say.
            // Wine puts a connection that its server reset at once in the exception set, though
            // its handshake completed.
            return {ConnectWait::failed,
                    connectErrorAfterIcmp(socketError(socket), socket, systemIcmpErrorReader())};
        }
        if (!FD_ISSET(native(socket), &writable)) return {ConnectWait::neither};
        return {ConnectWait::connected};
    }

    void close(SocketHandle socket) override { closesocket(native(socket)); }

    // Microsoft's page for closesocket: with SO_LINGER on and a time-out of zero the connection
    // is reset.
    void closeWithReset(SocketHandle socket) override {
        linger abort{};
        abort.l_onoff = 1;
        abort.l_linger = 0;
        setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
        closesocket(native(socket));
    }

    // Microsoft's page for recv: 0 when the other end has closed the connection gracefully.
    bool waitForPeerToClose(SocketHandle socket, std::int32_t timeoutMs) override {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(native(socket), &readable);
        timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        char byte = 0;
        return select(0, &readable, nullptr, nullptr, &timeout) > 0 &&
               recv(native(socket), &byte, 1, 0) == 0;
    }

    TcpEndpoint endpointOf(AddressEntry entry) override {
        return endpointOfAddress(info(entry)->ai_addr, info(entry)->ai_addrlen)
            .value_or(TcpEndpoint{});
    }

    // Microsoft's page for getsockname: the address of a socket that was not bound is known only
    // once it is connected; before that the call may fail (WSAEINVAL) or give the wildcard.
    std::optional<TcpEndpoint> localEndpoint(SocketHandle socket) override {
        return localEndpointOf(socket);
    }

    TcpTableAnswer askTable(const TcpEndpoint& target, const TcpEndpoint& from) override {
        return askTcpTable(target, from);
    }
};

}  // namespace

Sockets& systemSockets() {
    static Win32Sockets sockets;
    return sockets;
}

int startSocketLibrary() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void stopSocketLibrary() {
    WSACleanup();
}

}  // namespace portcheck
