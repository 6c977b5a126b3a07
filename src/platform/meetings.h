// A probe towards an address of this machine can meet itself, or another socket that is
// connecting at the same moment (a probe of this run or of another process), in a TCP
// simultaneous open: the handshake completes, and no server is there.
//
// When the check runs at all: only after a completed handshake (connect() at once, or the wait,
// also when a reset followed it) towards an address of this machine, that is a loopback target or
// one the system chose as its own source. A probe that connects elsewhere asks nothing. The check
// asks the system's TCP table about that one connection (meetings.cpp), and isMeeting
// (meeting_decision.h) decides from the answers; a wrong verdict is traced there.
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
/// too shows: the socket met itself, or isMeeting says so of the table's answers (the reversed
/// pair is a socket of this machine and nothing listens on the target, or the reversed pair is
/// gone together with this connection, reset, and the target port lies in the ephemeral range).
/// Such a socket is set to close with a reset, never a FIN, so that the other end's port is free
/// at once and the other end, if it asks later, finds no half-closed connection, which only a
/// server leaves. Some servers show the same and read as met (one that resets at once behind a
/// redirect or NAT, on a port inside the ephemeral range), and some meetings are missed (where
/// the system cannot be asked about one connection); README.md lists these cases for users.
bool metAConnectingSocket(SocketHandle socket, AddressEntry target);

}  // namespace portcheck
