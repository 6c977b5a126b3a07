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

// One connection attempt on one address. Returns true when it connected; otherwise updates
// `lastFailure` (or, when the wait came back in neither set, leaves it as it was). The socket
// is closed on every way out.
bool tryAddress(Sockets& sockets, AddressEntry entry, std::int32_t timeoutMs,
                std::string& lastFailure) {
    const SocketHandle socket = sockets.open(entry);
    if (socket == kInvalidSocket) {
        lastFailure = completed(kSocketFailedText, describeSocketError(sockets.lastError()));
        return false;
    }
    sockets.setNonBlocking(socket);

    bool connected = false;
    if (sockets.connect(socket, entry, timeoutMs) == 0) {
        connected = true;
    } else if (const int code = sockets.lastError(); code != kWsaeWouldBlock) {
        lastFailure = describeSocketError(code);
    } else {
        const ConnectOutcome outcome = sockets.waitForConnect(socket, entry, timeoutMs);
        switch (outcome.wait) {
            case ConnectWait::timedOut:
                lastFailure = kTimeoutText.text;
                break;
            case ConnectWait::waitFailed:
                lastFailure = completed(kWaitFailedText, describeSocketError(outcome.error));
                break;
            case ConnectWait::failed:
            case ConnectWait::connected:
                connected = handshakeCompleted(outcome);
                if (!connected) lastFailure = describeSocketError(outcome.error);
                break;
            case ConnectWait::neither:
                break;
        }
    }
    sockets.close(socket);
    return connected;
}

}  // namespace

CheckResult checkPort(const std::string& host, const std::string& port, std::int32_t timeoutMs) {
    return checkPort(systemSockets(), host, port, timeoutMs);
}

CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs) {
    AddressEntry first = nullptr;
    if (const int code = sockets.resolve(host, port, &first); code != 0) {
        return {false, completed(kResolveFailedText, std::to_string(code))};
    }

    std::string lastFailure(kNoAddressText.text);
    for (AddressEntry entry = first; entry != nullptr; entry = sockets.next(entry)) {
        if (tryAddress(sockets, entry, timeoutMs, lastFailure)) {
            sockets.release(first);
            return {true, ""};
        }
    }
    sockets.release(first);
    return {false, lastFailure};
}

}  // namespace portcheck
