#include "probe/check_port.h"

#include "platform/sockets.h"
#include "platform/winsock_codes.h"
#include "probe/failure_texts.h"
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

// How one attempt on one address ended: connected, or `failure` set (left as it was when the
// wait came back in neither set), or a step refused for want of a resource (`shortage`, its
// code; no SYN was sent).
struct Attempt {
    bool connected = false;
    int shortage = 0;
};

// One connection attempt on one address. The socket is closed on every way out. After a wait for
// a resource (`waited`), `resources` hears as soon as the connect has started that it was had.
Attempt tryAddress(Sockets& sockets, AddressEntry entry, std::int32_t timeoutMs,
                   std::string& failure, ResourceWait& resources, bool waited) {
    const SocketHandle socket = sockets.open(entry);
    if (socket == kInvalidSocket) {
        const int code = sockets.lastError();
        failure = completed(kSocketFailedText, describeSocketError(code));
        return {false, isShortage(code) ? code : 0};
    }
    sockets.setNonBlocking(socket);

    Attempt attempt;
    const int connected = sockets.connect(socket, entry, timeoutMs);
    const int code = connected == 0 ? 0 : sockets.lastError();
    if (waited && !isShortage(code)) resources.resourceHad();
    if (connected == 0) {
        attempt.connected = true;
    } else if (code != kWsaeWouldBlock) {
        failure = describeSocketError(code);
        if (isShortage(code)) attempt.shortage = code;
    } else {
        const ConnectOutcome outcome = sockets.waitForConnect(socket, entry, timeoutMs);
        switch (outcome.wait) {
            case ConnectWait::timedOut:
                failure = kTimeoutText.text;
                break;
            case ConnectWait::waitFailed:
                failure = completed(kWaitFailedText, describeSocketError(outcome.error));
                break;
            case ConnectWait::failed:
            case ConnectWait::connected:
                attempt.connected = handshakeCompleted(outcome);
                if (!attempt.connected) failure = describeSocketError(outcome.error);
                break;
            case ConnectWait::neither:
                break;
        }
    }
    sockets.close(socket);
    return attempt;
}

}  // namespace

CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs, ResourceWait& resources) {
    AddressEntry first = nullptr;
    bool waited = false;
    while (const int code = sockets.resolve(host, port, &first)) {
        if (!isShortage(code) || !resources.awaitResource()) {
            return {false, completed(kResolveFailedText, std::to_string(code))};
        }
        waited = true;
    }
    if (waited) resources.resourceHad();

    std::string lastFailure(kNoAddressText.text);
    for (AddressEntry entry = first; entry != nullptr; entry = sockets.next(entry)) {
        for (waited = false;; waited = true) {
            const Attempt attempt =
                tryAddress(sockets, entry, timeoutMs, lastFailure, resources, waited);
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
