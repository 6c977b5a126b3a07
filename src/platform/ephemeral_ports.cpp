#include "platform/ephemeral_ports.h"

#include <charconv>

namespace portcheck {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads blanks, then a decimal number, from `at`; false where no number stands there.
bool readNumber(const char*& at, const char* end, unsigned& number) {
    while (at != end && isBlank(*at)) ++at;
    const auto [after, error] = std::from_chars(at, end, number);
    if (error != std::errc{}) return false;
    at = after;
    return true;
}

}  // namespace

std::optional<PortRange> parsePortRange(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    unsigned first = 0;
    unsigned last = 0;
    if (!readNumber(at, end, first) || at == end || !isBlank(*at) || !readNumber(at, end, last)) {
        return std::nullopt;
    }
    while (at != end && isBlank(*at)) ++at;
    if (at != end || first == 0 || first > last || last > 65535) return std::nullopt;
    return PortRange{static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)};
}

}  // namespace portcheck
