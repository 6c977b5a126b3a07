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
    bool lowerEnd = false;     // the socket's local endpoint is below its target (operator<)
    std::optional<bool> probeOfThisRun;   // a live probe of this run holds the reversed pair
    bool listenedBefore = false;          // a listener took the target just before the connect
    std::optional<TcpTableAnswer> table;  // askTable(target, the socket's local endpoint)
    // The table answered so late after the connect began (within 100 ms of the time a met probe
    // of another portcheck waits for this end before it resets) that that probe may be gone.
    bool lateAnswer = false;
};

/// The verdict, with the way to close the socket. A socket met by another program's one stays
/// at that one's reversed pair until the other end has looked too (which a reset would take
/// away); and of two portcheck processes' probes that met, the lower end closes first with a
/// FIN, the other waits for it and then resets, which takes both out of the table at once,
/// instead of leaving the pair in TIME-WAIT.
enum class Meeting {
    server,       // a server accepted the connection: open; closed with a FIN
    metHere,      // met itself or a probe of this run, which knows it too: refused; reset
    closeFirst,   // met another program's socket, or cannot be told from that: refused; a FIN
    closeSecond,  // as closeFirst, at the higher end: reset once the other end has closed
    unanswered,   // the system gave no answer for want of resources; closed with a FIN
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
/// shortage (isShortage, resource_wait.h) is unanswered, a system that cannot be asked at all (no
/// sock_diag, another POSIX system) a server, any other error a meeting (closed as the end
/// `lowerEnd` is), as a question not answered never reads as a server.
MeetingVerdict verdictForError(int error, bool lowerEnd);

}  // namespace portcheck
