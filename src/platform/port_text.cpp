#include "platform/port_text.h"

namespace portcheck {

bool isNumericPortOutOfRange(std::string_view port) {
    if (port.empty()) return false;
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        // Saturate instead of overflowing: twenty digits are just as far out of range.
        if (value <= 65535) value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value > 65535;
}

int refusedBeforeResolving(std::string_view host, std::string_view port) {
    if (isNumericPortOutOfRange(port) || port.find('\0') != std::string_view::npos) {
        return kServiceNotFound;
    }
    if (host.find('\0') != std::string_view::npos) return kHostNotFound;
    return 0;
}

}  // namespace portcheck
