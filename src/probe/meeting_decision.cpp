#include "probe/meeting_decision.h"

#include "platform/winsock_codes.h"
#include "probe/resource_wait.h"

namespace portcheck {

namespace {

MeetingVerdict metElsewhere(const MeetingFacts& facts) {
    return {facts.lowerEnd ? Meeting::closeFirst : Meeting::closeSecond};
}

}  // namespace

MeetingVerdict verdictForError(int error, bool lowerEnd) {
    if (isShortage(error)) return {Meeting::unanswered, error};
    switch (error) {
        case kWsaeProtoNoSupport:
        case kWsaeAfNoSupport:
        case kWsaeOpNotSupp:
            return {Meeting::server};
        default:
            return {lowerEnd ? Meeting::closeFirst : Meeting::closeSecond};
    }
}

std::optional<MeetingVerdict> decideMeeting(const MeetingFacts& facts) {
    if (facts.itself) return MeetingVerdict{Meeting::metHere};
    // Elsewhere no socket of this machine can be met.
    if (!facts.thisMachine) return MeetingVerdict{Meeting::server};
    if (!facts.probeOfThisRun) return std::nullopt;
    if (*facts.probeOfThisRun) return MeetingVerdict{Meeting::metHere};
    // A server that stopped listening once it had accepted (as `nc -l` does).
    if (facts.listenedBefore) return MeetingVerdict{Meeting::server};
    if (!facts.table) return std::nullopt;
    if (facts.table->error != 0) return verdictForError(facts.table->error, facts.lowerEnd);
    switch (facts.table->holder) {
        // The other end of a meeting is a connecting socket at the reversed pair, and no
        // connecting socket is given a port on which a socket listens. With nothing there the
        // other end is elsewhere: a server behind a redirect, a DNAT or in another namespace
        // (a met probe of portcheck closes with a FIN, so it stays at the pair until this end has
        // looked). A listener's half-made connection or a transparent socket (tproxy) is a
        // server's.
        case TcpHolder::nothing:
            // Unless this end looked so late that a met probe may have given up waiting and
            // reset: then nothing tells the two apart, and the port reads refused.
            if (facts.lateAnswer) return metElsewhere(facts);
            return MeetingVerdict{Meeting::server};
        case TcpHolder::listener:
        case TcpHolder::halfAccepted:
        case TcpHolder::transparent:
            return MeetingVerdict{Meeting::server};
        case TcpHolder::connection:
            // A meeting, or a server that stopped listening, or a real connection that holds
            // the reversed pair, or a transparent one closed (TIME-WAIT shows no mark).
            break;
    }
    return metElsewhere(facts);
}

}  // namespace portcheck
