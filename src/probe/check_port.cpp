#include "probe/check_port.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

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

// Waits for the outcome of the socket's connect for timeoutMs from now, in pieces as long as
// `resources` lets a step block. An outcome that is there already (a refusal from this machine)
// is taken with a look that does not wait: told to `resources` as a wait, it had the pool start
// threads for a processor that the probe never gave up (a sweep of every port of this machine on
// six processors: 3 % slower, docs/measurements.md).
ConnectOutcome awaitHandshake(Sockets& sockets, SocketHandle socket, std::int32_t timeoutMs,
                              ResourceWait& resources) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    milliseconds left(timeoutMs);
    if (const ConnectOutcome now = sockets.waitForConnect(socket, 0);
        now.wait != ConnectWait::timedOut || timeoutMs <= 0) {
        return now;
    }
    for (;;) {
        const milliseconds piece = std::min(left, resources.longestBlock());
        const ConnectOutcome outcome = whileBlocked(resources, [&] {
            return sockets.waitForConnect(socket, static_cast<std::int32_t>(piece.count()));
        });
        if (outcome.wait != ConnectWait::timedOut || piece == left) return outcome;
        left = std::max(ceil<milliseconds>(deadline - steady_clock::now()), 0ms);
    }
}

// How one attempt on one address ended: connected, or `failure` set (left as it was when the
// wait came back in neither set), or a step refused for want of a resource (`shortage`, its
// code; no SYN was sent).
struct Attempt {
    bool connected = false;
    int shortage = 0;
};

// Whether the completed handshake reached a server; otherwise sets `failure`. A question about
// the meeting that the system left unanswered for want of a resource is asked again once
// `resources` says so; a shortage it calls final is the port's result. Closes the socket as the
// verdict says.
bool reachedAServer(Sockets& sockets, ProbeRecord& record, ProbeRecord::Entry probe,
                    SocketHandle socket, const TcpEndpoint& target, std::int32_t timeoutMs,
                    bool listenedBefore, std::chrono::steady_clock::time_point connectStarted,
                    ResourceWait& resources, std::string& failure) {
    // A met probe of another portcheck waits two of this end's time-outs for it (closeSecond
    // below), counted from after its handshake, which came after this end's connect started.
    // Counted from when this thread saw the handshake instead, a thread held up after its wait
    // could look too late and read the partner gone as a server. Within one time-out, a process
    // held up that long (Wine on a loaded machine) read servers behind a redirect as refused.
    const std::chrono::milliseconds partnerWait(
        std::min<std::int64_t>(2 * std::int64_t{timeoutMs}, INT32_MAX));
    // The check waits for the system's tables, and for probes of the run it may have met.
    const auto check = [&] {
        return whileBlocked(resources, [&] {
            return checkMeeting(sockets, record, probe, socket, target, listenedBefore,
                                connectStarted, partnerWait);
        });
    };
    MeetingVerdict verdict = check();
    bool waited = false;
    while (verdict.meeting == Meeting::unanswered && resources.awaitResource()) {
        verdict = check();
        waited = true;
    }
    if (waited && verdict.meeting != Meeting::unanswered) resources.resourceHad();
    record.leave(probe);
    switch (verdict.meeting) {
        case Meeting::server:
            sockets.close(socket);
            return true;
        case Meeting::unanswered:
            sockets.close(socket);
            failure = describeSocketError(verdict.error);
            return false;
        case Meeting::closeSecond:
            whileBlocked(resources, [&] {
                return sockets.waitForPeerToClose(socket,
                                                  static_cast<std::int32_t>(partnerWait.count()));
            });
            [[fallthrough]];
        case Meeting::metHere:
            sockets.closeWithReset(socket);
            break;
        case Meeting::closeFirst:
            sockets.close(socket);
            break;
    }
    failure = describeSocketError(kWsaeConnRefused);
    return false;
}

// One connection attempt on one address. The socket is closed on every way out. `resources`
// hears as soon as the connect has started that a descriptor and a local port were had.
Attempt tryAddress(Sockets& sockets, ProbeRecord& record, AddressEntry entry,
                   std::int32_t timeoutMs, ResourceWait& resources, std::string& failure) {
    // Asked before the socket is made: the first question opens what the system is asked
    // through while the descriptors are not all taken by probes yet.
    const TcpEndpoint target = sockets.endpointOf(entry);
    const bool listenedBefore = listenerBeforeConnect(sockets, target, resources);
    const SocketHandle socket = sockets.open(entry);
    if (socket == kInvalidSocket) {
        const int code = sockets.lastError();
        failure = completed(kSocketFailedText, describeSocketError(code));
        return {false, isShortage(code) ? code : 0};
    }

    const ProbeRecord::Entry probe = record.enter(target);
    Attempt attempt;
    bool handshake = false;
    const auto connectStarted = std::chrono::steady_clock::now();
    const int connected = sockets.connect(socket, entry, timeoutMs);
    const int code = connected == 0 ? 0 : sockets.lastError();
    if (!isShortage(code)) resources.resourceHad();
    if (connected == 0) {
        handshake = true;
    } else if (code != kWsaeWouldBlock) {
        failure = describeSocketError(code);
        if (isShortage(code)) attempt.shortage = code;
    } else {
        // The system chose the source inside connect(); on Windows getsockname may not show it
        // before the handshake completes, and the record then learns it in checkMeeting.
        if (const std::optional<TcpEndpoint> local = sockets.localEndpoint(socket);
            local && local->port != 0 && local->address != decltype(local->address){}) {
            record.noteLocal(probe, *local);
        }
        const ConnectOutcome outcome = awaitHandshake(sockets, socket, timeoutMs, resources);
        switch (outcome.wait) {
            case ConnectWait::timedOut:
                failure = kTimeoutText.text;
                break;
            case ConnectWait::waitFailed:
                failure = completed(kWaitFailedText, describeSocketError(outcome.error));
                break;
            case ConnectWait::failed:
            case ConnectWait::connected:
                handshake = handshakeCompleted(outcome);
                if (!handshake) failure = describeSocketError(outcome.error);
                break;
            case ConnectWait::neither:
                break;
        }
    }
    if (handshake) {
        attempt.connected = reachedAServer(sockets, record, probe, socket, target, timeoutMs,
                                           listenedBefore, connectStarted, resources, failure);
        return attempt;
    }
    record.leave(probe);
    sockets.close(socket);
    return attempt;
}

}  // namespace

CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs, ResourceWait& resources, ProbeRecord& record) {
    AddressEntry first = nullptr;
    bool waited = false;
    const auto resolve = [&] {
        return whileBlocked(resources, [&] { return sockets.resolve(host, port, &first); });
    };
    while (const int code = resolve()) {
        if (!isShortage(code) || !resources.awaitResource()) {
            return {false, completed(kResolveFailedText, std::to_string(code))};
        }
        waited = true;
    }
    if (waited) resources.resourceHad();

    std::string lastFailure(kNoAddressText.text);
    for (AddressEntry entry = first; entry != nullptr; entry = sockets.next(entry)) {
        for (;;) {
            const Attempt attempt =
                tryAddress(sockets, record, entry, timeoutMs, resources, lastFailure);
            if (attempt.connected) {
                sockets.release(first);
                return {true, ""};
            }
            // The attempt is made once it can be: waiting for a resource is no retry of it.
            if (attempt.shortage == 0 || !resources.awaitResource()) break;
        }
    }
    sockets.release(first);
    return {false, lastFailure};
}

}  // namespace portcheck
