// Whether a probe whose handshake completed reached a server, or met a socket that was
// connecting too (itself, or another, in a TCP simultaneous open): a pure function of the facts
// that meeting.cpp gathers.
#pragma once

#include <optional>

#include "platform/sockets.h"

namespace portcheck {

/// What is known of one completed handshake. A fact that is nullopt is not asked yet.
struct MeetingFacts {
    bool itself = false;       // the socket's local address and port are its target's
    bool thisMachine = false;  // the target is loopback, or the system chose it as the source
    std::optional<bool> probeOfThisRun;  // a live probe of this run holds the reversed pair
    bool listenedBefore = false;         // a listener took the target just before the connect
    std::optional<TcpTableAnswer> table;  // askTable(target, the socket's local endpoint)
};

enum class Meeting {
    server,       // a server accepted the connection: open
    metHere,      // met itself or a probe of this run, which knows it too: refused
    metElsewhere, // met another program's socket, or cannot be told from that: refused
    unanswered,   // the system gave no answer for want of resources
};

struct MeetingVerdict {
    Meeting meeting = Meeting::server;
    int error = 0;  // for unanswered: the Winsock code of the shortage
};

/// The verdict, or nullopt while a fact that it needs is not asked yet: then the first fact
/// left unasked, in the order of the fields. A fact left unasked once there is a verdict could
/// not change it.
std::optional<MeetingVerdict> decideMeeting(const MeetingFacts& facts);

/// The verdict where the system answered a question about the connection with `error`: a
/// shortage is unanswered, a system that cannot be asked at all (no sock_diag, another POSIX
/// system) a server, any other error a meeting, as a question not answered never reads as a
/// server.
MeetingVerdict verdictForError(int error);

}  // namespace portcheck
