// The error of a failed connect that a socket layer found out while waiting (Linux clears
// SO_ERROR once read; a self-connection has no error of its own), kept per thread until the
// probe asks for the socket's pending error.
#pragma once

#include <optional>

#include "platform/sockets.h"

namespace portcheck {

/// Keeps `code` for `socket`, replacing whatever the calling thread kept before.
void keepError(SocketHandle socket, int code);

/// The code kept for `socket`, once; nothing when none is kept for it.
std::optional<int> takeKeptError(SocketHandle socket);

/// Drops what is kept for `socket` (it is being closed).
void forgetKeptError(SocketHandle socket);

}  // namespace portcheck
