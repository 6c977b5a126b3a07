// The probe sockets of this process that connect to an address of this machine. On such an
// address two probes can meet each other, or one can meet itself, in a TCP simultaneous open:
// the handshake completes, and no server is there. Each such socket is bound to a port of its
// own before its first packet leaves and recorded here, so that whatever the timing a
// connection to a recorded port is told from a real server's. Both socket layers use it; a
// socket connecting elsewhere, or to a port that no source port can be, costs next to nothing.
#pragma once

#include "platform/sockets.h"

namespace portcheck {

/// Called before connecting `socket` to `target`. When the target is an address of this
/// machine and its port one that a source port can be, binds the socket to a port of the
/// system's choosing and records it. Returns 0, or
/// the Winsock code of a failed bind.
int bindToOwnPortIfLocal(SocketHandle socket, AddressEntry target);

/// True when the connection of `socket` can only have reached itself or another recorded probe
/// socket. Such a socket is set to close with a reset, so that its port is free at once.
bool reachedAProbe(SocketHandle socket);

/// Drops the record of `socket`, which is being closed.
void forgetProbe(SocketHandle socket);

}  // namespace portcheck
