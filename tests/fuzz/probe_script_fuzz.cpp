// The probe over the scripted socket layer, the script taken from the input: the resolver's
// result, the number of addresses, and each address's socket, connect and wait outcomes and
// error codes. Whatever it holds:
// - the result is OK exactly when its message is empty;
// - a message has a documented shape: a fixed failure text, one followed by a signed number,
//   or "socket failed: " or "select failed: " before a text of those shapes;
// - every socket opened is closed once;
// - the address list is handed back once, and never used after that;
// - every wait is asked for the time-out that was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/check_port.h"
#include "probe/failure_texts.h"
#include "property.h"
#include "support/resource_waits.h"
#include "support/scripted_sockets.h"

namespace {

// Reads the script from the input, a byte or a number at a time; past its end, zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
    std::int32_t number() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return static_cast<std::int32_t>(value);
    }
    // A Winsock-like code: mostly one the probe knows, now and then any number at all.
    int code() {
        static constexpr int kCodes[] = {0,     10013, 10035, 10051, 10054, 10060, 10061,
                                         10065, 10109, 11001, 10049, 10022, 8,     -1};
        const std::uint8_t pick = byte();
        return pick < 200 ? kCodes[pick % std::size(kCodes)] : number();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

bool isSignedNumber(std::string_view text) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A message of one of the documented shapes; `nested` when it follows a "..." text.
bool hasADocumentedShape(std::string_view message, bool nested) {
    for (const portcheck::FailureText& failure : portcheck::kFailureTexts) {
        if (message.substr(0, failure.text.size()) != failure.text) continue;
        const std::string_view rest = message.substr(failure.text.size());
        if (failure.completion.empty() && rest.empty()) return true;
        if (failure.completion == "N" && isSignedNumber(rest)) return true;
        if (failure.completion == "..." && !nested && hasADocumentedShape(rest, true)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using portcheck::require;
    Input input(data, size);
    portcheck::ScriptedSockets sockets;
    sockets.resolveResult = input.byte() < 224 ? 0 : input.code();
    const std::size_t addresses = input.byte() % 9;
    for (std::size_t i = 0; i < addresses; ++i) {
        portcheck::ScriptedAddress address;
        address.socketError = input.byte() < 32 ? input.code() : 0;
        const std::uint8_t connect = input.byte();
        address.connectError = connect < 32 ? 0 : connect < 192 ? 10035 : input.code();
        address.wait = static_cast<portcheck::ConnectWait>(input.byte() % 5);
        address.waitError = input.code();
        sockets.addresses.push_back(address);
    }
    const std::int32_t timeoutMs = input.number();
    portcheck::NoResourceWait wait;

    const portcheck::CheckResult result = portcheck::checkPort(sockets, "h", "p", timeoutMs, wait);

    require(result.ok == result.message.empty(), "OK exactly when the message is empty");
    require(result.ok || hasADocumentedShape(result.message, false),
            "a message has a documented shape");
    for (const auto& [socket, closes] : sockets.closeCounts) {
        require(closes == 1, "every socket opened is closed once");
    }
    require(sockets.releasedLists.size() == (sockets.resolveResult == 0 ? 1U : 0U),
            "a resolved list is handed back once, and only one that was resolved");
    require(!sockets.usedAfterRelease, "the list is not used after it was handed back");
    for (const std::int32_t asked : sockets.waitTimeouts) {
        require(asked == timeoutMs, "every wait is asked for the time-out given");
    }
    return 0;
}
