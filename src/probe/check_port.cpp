#include "probe/check_port.h"

#include "platform/sockets.h"
#include "platform/winsock_codes.h"
#include "probe/failure_texts.h"
#include "probe/meeting.h"
#include "probe/socket_error_text.h"

namespace portcheck {
namespace {

// A port is open when the handshake completes. A server that accepts and resets at once leaves
// the reset as the socket's error, and Wine reports it in the exception set; the handshake
// before it completed all the same. A refusal during the handshake is a refusal, not a reset.
bool handshakeCompleted(const ConnectOutcome& outcome) {
    if (outcome.error == kWsaeConnReset) return true;
    return outcome.wait == ConnectWait::connected && outcome.error == 0;
}

// The text of a meeting check that the system could not answer for want of resources.
std::string unansweredText(const MeetingVerdict& verdict) {
    return describeSocketError(verdict.error);
}

// Whether the completed handshake reached a server; otherwise sets `lastFailure`. Closes the
// socket as the verdict says.
bool reachedAServer(Sockets& sockets, ProbeRecord& record, ProbeRecord::Entry probe,
                    SocketHandle socket, const TcpEndpoint& target, std::int32_t timeoutMs,
                    bool listenedBefore, std::string& lastFailure) {
    const MeetingVerdict verdict =
        checkMeeting(sockets, record, probe, socket, target, listenedBefore);
    record.leave(probe);
    switch (verdict.meeting) {
        case Meeting::server:
            sockets.close(socket);
            return true;
        case Meeting::unanswered:
            sockets.close(socket);
            lastFailure = unansweredText(verdict);
            return false;
        case Meeting::closeSecond:
            sockets.waitForPeerToClose(socket, timeoutMs);
            [[fallthrough]];
        case Meeting::metHere:
            sockets.closeWithReset(socket);
            break;
        case Meeting::closeFirst:
            sockets.close(socket);
            break;
    }
    lastFailure = describeSocketError(kWsaeConnRefused);
    return false;
}

// One connection attempt on one address. Returns true when it reached a server; otherwise
// updates `lastFailure` (or, when the wait came back in neither set, leaves it as it was). The
// socket is closed on every way out.
bool tryAddress(Sockets& sockets, ProbeRecord& record, AddressEntry entry, std::int32_t timeoutMs,
                std::string& lastFailure) {
    const SocketHandle socket = sockets.open(entry);
    if (socket == kInvalidSocket) {
        lastFailure = completed(kSocketFailedText, describeSocketError(sockets.lastError()));
        return false;
    }
    sockets.setNonBlocking(socket);

    const TcpEndpoint target = sockets.endpointOf(entry);
    const bool listenedBefore = listenerBeforeConnect(sockets, target);
    const ProbeRecord::Entry probe = record.enter(target);
    bool handshake = false;
    if (sockets.connect(socket, entry, timeoutMs) == 0) {
        handshake = true;
    } else if (const int code = sockets.lastError(); code != kWsaeWouldBlock) {
        lastFailure = describeSocketError(code);
    } else {
        // The system chose the source inside connect(); on Windows getsockname may not show it
        // before the handshake completes, and the record then learns it in checkMeeting.
        if (const std::optional<TcpEndpoint> local = sockets.localEndpoint(socket);
            local && local->port != 0 && local->address != decltype(local->address){}) {
            record.noteLocal(probe, *local);
        }
        const ConnectOutcome outcome = sockets.waitForConnect(socket, timeoutMs);
        switch (outcome.wait) {
            case ConnectWait::timedOut:
                lastFailure = kTimeoutText.text;
                break;
            case ConnectWait::waitFailed:
                lastFailure = completed(kWaitFailedText, describeSocketError(outcome.error));
                break;
            case ConnectWait::failed:
            case ConnectWait::connected:
                handshake = handshakeCompleted(outcome);
                if (!handshake) lastFailure = describeSocketError(outcome.error);
                break;
            case ConnectWait::neither:
                break;
        }
    }
    if (handshake) {
        return reachedAServer(sockets, record, probe, socket, target, timeoutMs, listenedBefore,
                              lastFailure);
    }
    record.leave(probe);
    sockets.close(socket);
    return false;
}

}  // namespace

CheckResult checkPort(const std::string& host, const std::string& port, std::int32_t timeoutMs) {
    return checkPort(systemSockets(), host, port, timeoutMs);
}

CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs, ProbeRecord& record) {
    AddressEntry first = nullptr;
    if (const int code = sockets.resolve(host, port, &first); code != 0) {
        return {false, completed(kResolveFailedText, std::to_string(code))};
    }

    std::string lastFailure(kNoAddressText.text);
    for (AddressEntry entry = first; entry != nullptr; entry = sockets.next(entry)) {
        if (tryAddress(sockets, record, entry, timeoutMs, lastFailure)) {
            sockets.release(first);
            return {true, ""};
        }
    }
    sockets.release(first);
    return {false, lastFailure};
}

}  // namespace portcheck
