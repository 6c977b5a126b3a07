// The count line as the report must print it for a number of ports, the time-out written in
// seconds from kProbeTimeoutMs by integer arithmetic ("3", "2.5"), for tests of whole outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "probe/dispatch.h"

namespace portcheck {

/// Milliseconds written as seconds: "3" for 3000, "2.5" for 2500.
inline std::string secondsText(std::int32_t ms) {
    std::string text = std::to_string(ms / 1000);
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

inline std::string expectedTimeoutSeconds() {
    return secondsText(kProbeTimeoutMs);
}

inline std::string expectedCountLine(std::size_t ports) {
    return "Testing " + std::to_string(ports) + " connections (timeout " +
           expectedTimeoutSeconds() + " s)...\n\n";
}

}  // namespace portcheck
