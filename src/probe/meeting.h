// Telling a server from a meeting, for a probe whose handshake completed: the facts gathered
// cheapest first, and only as far as decideMeeting (meeting_decision.h) needs them.
#pragma once

#include <chrono>

#include "platform/sockets.h"
#include "probe/meeting_decision.h"
#include "probe/probe_record.h"
#include "probe/resource_wait.h"

namespace portcheck {

/// Called before the connect of a probe towards `target`. For the first connects of a process
/// towards loopback, true when a listener takes the target: a server that accepts one
/// connection and stops listening at once (as `nc -l` does) may be gone by the time its
/// connection is looked at, and its accepted socket then looks like the other end of a meeting.
/// The lookup waits on the system's tables, between resources.blocks(true) and (false).
bool listenerBeforeConnect(Sockets& sockets, const TcpEndpoint& target, ResourceWait& resources);

/// The verdict on the completed handshake of `socket` (it may have been reset since), entered
/// in `record` as `probe`, towards `target`; its connect started at `connectStarted`, and a met
/// probe of another portcheck waits `partnerWait` for this end.
MeetingVerdict checkMeeting(Sockets& sockets, ProbeRecord& record, ProbeRecord::Entry probe,
                            SocketHandle socket, const TcpEndpoint& target, bool listenedBefore,
                            std::chrono::steady_clock::time_point connectStarted,
                            std::chrono::milliseconds partnerWait);

}  // namespace portcheck
