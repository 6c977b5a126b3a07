#include "platform/meeting_decision.h"

namespace portcheck {
namespace {

// A verdict, or nothing when the next answer is needed.
std::optional<bool> decidedSoFar(const MeetingAnswers& answers) {
    // A socket that met itself: the system chose the target as the source.
    if (answers.itself) return true;
    // A server that stopped listening once it had accepted (as `nc -l` does).
    if (answers.listenedBefore) return false;

    // While a socket listens on a port, no connecting socket is given that port as its source,
    // so a listener means a server.
    if (!answers.listener) return std::nullopt;
    if (*answers.listener != TcpSocketFor::nothing) return false;

    // The other end of a meeting is the socket with the reversed pair, here, never listening.
    // Behind a redirect or NAT the other end sits at another address or port, and the reversed
    // pair is not here.
    if (!answers.reversed) return std::nullopt;
    switch (*answers.reversed) {
        case TcpSocketFor::established:
        case TcpSocketFor::closing:
            return true;
        case TcpSocketFor::listening:
            return false;  // a listener took the target meanwhile
        case TcpSocketFor::nothing:
            break;
    }

    // No socket at the reversed pair: the other end is elsewhere (a server behind a redirect or
    // NAT), unless it went away before this question was asked. A met socket of this machine
    // goes away only with a reset: one that closes with a FIN stays at the reversed pair (in
    // FIN-WAIT or TIME-WAIT) until this end closes, and a met probe of portcheck always resets.
    if (!answers.own) return std::nullopt;
    switch (*answers.own) {
        case TcpSocketFor::established:  // the other end is elsewhere, or its reset is on the way
        case TcpSocketFor::closing:      // a FIN came (this end has not closed): not a met socket
        case TcpSocketFor::listening:
            return false;
        case TcpSocketFor::nothing:
            break;
    }
    // The connection was reset: by a met socket that took the reversed pair away first, or by a
    // server behind a redirect or NAT that resets at once. Nothing here tells them apart. The
    // met socket's source port was the target port, which the system gives a connecting socket
    // only from its ephemeral range (outside it, only a socket bound to it explicitly has it):
    // outside that range the server is by far the likelier.
    return answers.ephemeralTarget;
}

}  // namespace

bool isMeeting(const MeetingAnswers& answers) {
    // Where the system cannot be asked, a server is assumed: a false refusal of a server that is
    // there is the worse mistake.
    return decidedSoFar(answers).value_or(false);
}

bool meetingDecided(const MeetingAnswers& answers) {
    return decidedSoFar(answers).has_value();
}

}  // namespace portcheck
