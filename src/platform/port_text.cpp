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

}  // namespace portcheck
