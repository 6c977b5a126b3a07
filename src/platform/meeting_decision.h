// Whether a completed handshake towards an address of this machine met a connecting socket
// rather than a server, decided from what the system's TCP table said about it. A pure function:
// the lookups themselves are meetings.cpp's.
#pragma once

#include <optional>

#include "platform/listeners.h"

namespace portcheck {

/// What is known about one completed connection from `local` to the target `peer`. An answer
/// that is missing (nullopt) was not asked, or could not be had: isMeeting takes it for a server.
struct MeetingAnswers {
    bool itself = false;          // local and peer are one address and port
    bool listenedBefore = false;  // a listener took the target just before the connect
    bool ephemeralTarget = true;  // the target port lies in the system's ephemeral port range
    std::optional<TcpSocketFor> listener;  // tcpSocketFor(peer, no remote)
    std::optional<TcpSocketFor> reversed;  // tcpSocketFor(peer, local): the other end, if here
    std::optional<TcpSocketFor> own;       // tcpSocketFor(local, peer): this connection
};

/// True when the connection can only have met a socket that was connecting too (refused);
/// false when a server took it (open). The answers are read in the order of the fields after
/// `itself` and `listenedBefore`, and the first that decides ends the reading: a later answer
/// never changes what an earlier one decided, so a caller may leave it unasked.
bool isMeeting(const MeetingAnswers& answers);

/// True when `answers` are enough for isMeeting: no answer left unasked could change it.
bool meetingDecided(const MeetingAnswers& answers);

}  // namespace portcheck
