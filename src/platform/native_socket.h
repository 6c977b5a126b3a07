// The system's own socket behind a SocketHandle, and the type of a socket address's length, for
// the platform layer's implementation files alone: it includes the system's socket headers
// (sockets, addresses, the resolver's records), so that code shared by both systems needs no
// #ifdef of its own.
#pragma once

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/sockets.h"

namespace portcheck {

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

/// The system's socket that `socket` holds.
inline NativeSocket native(SocketHandle socket) {
    return static_cast<NativeSocket>(socket);
}

}  // namespace portcheck
