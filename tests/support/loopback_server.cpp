#include "support/loopback_server.h"

#include <chrono>
#include <stdexcept>

#include "platform/native_socket.h"

#ifdef _WIN32
constexpr portcheck::NativeSocket kNoSocket = INVALID_SOCKET;
namespace {
void closeSocket(std::uintptr_t socket) {
    closesocket(static_cast<SOCKET>(socket));
}
bool waitReadable(std::uintptr_t socket, int waitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &timeout) > 0;
}
}  // namespace
#else
#include <poll.h>
#include <unistd.h>
constexpr portcheck::NativeSocket kNoSocket = -1;
namespace {
void closeSocket(std::uintptr_t socket) {
    ::close(static_cast<int>(socket));
}
bool waitReadable(std::uintptr_t socket, int waitMs) {
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    return ::poll(&entry, 1, waitMs) > 0;
}
}  // namespace
#endif

#include "platform/sockets.h"

namespace portcheck {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uintptr_t newSocket() {
    const NativeSocket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == kNoSocket) throw std::runtime_error("socket failed");
    return static_cast<std::uintptr_t>(socket);
}

}  // namespace

LoopbackServer::LoopbackServer(int backlog) : socket_(newSocket()) {
    sockaddr_in address = loopback(0);
    AddressLength length = sizeof address;
    if (::bind(native(socket_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(native(socket_), backlog) != 0 ||
        ::getsockname(native(socket_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeSocket(socket_);
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() {
    closeSocket(socket_);
}

long LoopbackServer::acceptAndCountBytes(int waitMs) {
    if (!waitReadable(socket_, waitMs)) return -1;
    const NativeSocket connection = ::accept(native(socket_), nullptr, nullptr);
    if (connection == kNoSocket) return -1;
    long total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[256];
    while (std::chrono::steady_clock::now() < deadline &&
           waitReadable(static_cast<std::uintptr_t>(connection), waitMs)) {
        const auto received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) break;  // closed by the peer (or reset): no more bytes can come
        total += static_cast<long>(received);
    }
    closeSocket(static_cast<std::uintptr_t>(connection));
    return total;
}

bool LoopbackServer::acceptAndReset(int waitMs) {
    if (!waitReadable(socket_, waitMs)) return false;
    const NativeSocket connection = ::accept(native(socket_), nullptr, nullptr);
    if (connection == kNoSocket) return false;
    linger abort{};
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
    closeSocket(static_cast<std::uintptr_t>(connection));
    return true;
}

// A deep backlog: hundreds of probes knock at once, and a full queue would drop their handshakes.
ResettingServer::ResettingServer() : listener_(1024), thread_([this] { serve(); }) {}

ResettingServer::~ResettingServer() {
    stopping_ = true;
    thread_.join();
}

void ResettingServer::serve() {
    while (!stopping_) {
        if (listener_.acceptAndReset(20)) ++resets_;
    }
}

std::string closedLoopbackPort() {
    const std::uintptr_t socket = newSocket();
    sockaddr_in address = loopback(0);
    AddressLength length = sizeof address;
    ::bind(native(socket), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length);
    closeSocket(socket);
    return std::to_string(ntohs(address.sin_port));
}

LoopbackClient::LoopbackClient(const std::string& port) : socket_(newSocket()) {
    sockaddr_in address = loopback(static_cast<std::uint16_t>(std::stoi(port)));
    if (::connect(native(socket_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(socket_);
        throw std::runtime_error("cannot connect on loopback");
    }
}

LoopbackClient::~LoopbackClient() {
    closeSocket(socket_);
}

SocketLibraryScope::SocketLibraryScope() {
    startSocketLibrary();
}
SocketLibraryScope::~SocketLibraryScope() {
    stopSocketLibrary();
}

}  // namespace portcheck
