#include "platform/port_text.h"

#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

// The blanks that strtoul skips in the C locale.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool isNumericPortOutOfRange(std::string_view port) {
    std::size_t i = 0;
    while (i < port.size() && isBlank(port[i])) ++i;
    bool negative = false;
    if (i < port.size() && (port[i] == '+' || port[i] == '-')) negative = port[i++] == '-';
    // Without a digit the text is a service name, which the resolver looks up as such.
    if (i == port.size()) return false;
    unsigned long value = 0;
    for (; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9') return false;
        // Saturate instead of overflowing: twenty digits are just as far out of range.
        if (value <= 65535) value = value * 10 + static_cast<unsigned long>(port[i] - '0');
    }
    return value > 65535 || (negative && value != 0);
}

int refusedBeforeResolving(std::string_view host, std::string_view port) {
    if (isNumericPortOutOfRange(port) || port.find('\0') != std::string_view::npos) {
        return kWsaTypeNotFound;
    }
    if (host.find('\0') != std::string_view::npos) return kWsaHostNotFound;
    return 0;
}

}  // namespace portcheck
