// Port texts through the POSIX layer's resolver step, with a numeric host. Properties:
// - nothing crashes, whatever the bytes;
// - the port-text rule refuses a text exactly when its digits name no port in 0-65535;
// - a text that the rule passes on and the resolver accepts, if it is a number, reaches exactly
//   the port its digits name (the port of every resolved address).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netdb.h>
#include <netinet/in.h>

#include "platform/port_text.h"
#include "platform/sockets.h"
#include "property.h"

namespace {

// The number a text names the way strtoul reads it in the C locale (blanks, a sign, digits and
// nothing else), as glibc's resolver takes a service text; nothing when it is no number. A
// value past 65535 comes back as 65536: too far either way.
struct Named {
    bool negative = false;
    unsigned long value = 0;
};
std::optional<Named> numberNamed(std::string_view text) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string_view::npos) return std::nullopt;
    Named named;
    if (text[i] == '+' || text[i] == '-') named.negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        named.value =
            std::min(named.value * 10 + static_cast<unsigned long>(text[i] - '0'), 65536UL);
    }
    return named;
}

bool namesAPort(const Named& named) {
    return named.value <= 65535 && (!named.negative || named.value == 0);
}

std::uint16_t portOf(portcheck::AddressEntry entry) {
    const auto* info = static_cast<const addrinfo*>(entry);
    if (info->ai_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in6*>(info->ai_addr)->sin6_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using portcheck::require;
    const std::string port(reinterpret_cast<const char*>(data), size);
    const std::optional<Named> named = numberNamed(port);

    const bool refused = portcheck::isNumericPortOutOfRange(port);
    require(refused == (named && !namesAPort(*named)),
            "the rule refuses exactly the numbers that name no port");

    portcheck::Sockets& sockets = portcheck::systemSockets();
    portcheck::AddressEntry first = nullptr;
    const int code = sockets.resolve("127.0.0.1", port, &first);
    if (refused || port.find('\0') != std::string::npos) {
        require(code == 10109 && first == nullptr, "a refused text never reaches the resolver");
        return 0;
    }
    if (code != 0) {
        require(first == nullptr, "a failed resolve hands out no list");
        return 0;
    }
    if (named) {
        for (auto entry = first; entry != nullptr; entry = sockets.next(entry)) {
            require(portOf(entry) == named->value, "a number reaches the port its digits name");
        }
    }
    sockets.release(first);
    return 0;
}
