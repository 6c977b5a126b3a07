// A probe towards an address of this machine can meet itself, or another socket that is
// connecting at the same moment (a probe of this run or of another process), in a TCP
// simultaneous open: the handshake completes, and no server is there. Such a connection is told
// from a real server's by asking the system which sockets listen: a real server listens when the
// handshake reaches it, and while a socket listens on a port, no connecting socket is given that
// port as its source. Both socket layers use this; a probe that connects elsewhere pays nothing.
#pragma once

#include "platform/sockets.h"

namespace portcheck {

/// Called before each connect. The first call asks the system which sockets listen, before any
/// probe's handshake: a server that accepts one connection and stops listening at once (as
/// `nc -l` does) may be gone by the time its connection is looked at.
void noteListenersBeforeConnecting();

/// Called once the handshake of `socket` towards `target` has completed (it may have been reset
/// since). True when it can only have met a socket that was connecting too: the socket met
/// itself, or nothing listened on the target port either before the first connect or now. Such
/// a socket is set to close with a reset, so that the other end's port is free at once.
bool metAConnectingSocket(SocketHandle socket, AddressEntry target);

}  // namespace portcheck
