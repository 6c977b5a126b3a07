// A probe towards an address of this machine can meet itself, or another socket that is
// connecting at the same moment (a probe of this run or of another process), in a TCP
// simultaneous open: the handshake completes, and no server is there. What marks such a meeting
// is that the other end is itself a connecting socket of this machine: the socket with the
// reversed address pair exists here, and nothing listens on its port (while a socket listens on
// a port, no connecting socket is given that port as its source). Behind a redirect or NAT the
// other end sits at another address or port, and the reversed pair is not there. The system is
// asked about that one pair and that one port; a probe that connects elsewhere asks nothing
// after its handshake. Both socket layers use this.
#pragma once

#include "platform/sockets.h"

namespace portcheck {

/// Called before each connect of `socket` to `target`, on the thread that will wait for it. For
/// the first connects of a process it asks whether something listens on the target: a server
/// that accepts one connection and stops listening at once (as `nc -l` does) may be gone by the
/// time its connection is looked at.
void noteListenersBeforeConnecting(SocketHandle socket, AddressEntry target);

/// Called once the handshake of `socket` towards `target` has completed (it may have been reset
/// since). True when what the system shows is what a meeting with a socket that was connecting
/// too shows: the socket met itself, or the reversed pair is a socket of this machine and nothing
/// listens on the target, or the reversed pair is gone together with this connection and nothing
/// listens. Such a socket is set to close with a reset, so that the other end's port is free at
/// once. Some servers show the same and read as met: one behind a redirect or NAT that closes or
/// resets at once, and one that stopped listening once it had accepted, unless its connect was
/// among those that asked before connecting. And some meetings are missed: where the system
/// cannot be asked about one connection only a socket that met itself is found, and on Windows
/// an IPv6 wildcard listener is taken to take IPv4 too. README.md lists these cases for users.
bool metAConnectingSocket(SocketHandle socket, AddressEntry target);

}  // namespace portcheck
