#include "platform/memory_limit.h"

#include <algorithm>
#include <cstdint>

namespace portcheck {

std::size_t probesThatFitInMemory() {
    const std::optional<std::size_t> left = memoryLeftBytes();
    if (!left) return SIZE_MAX;
    // For the report and the results of the probes that wait, but never more than half of it.
    const std::size_t reserve = std::min<std::size_t>(std::size_t{8} << 20, *left / 2);
    return (*left - reserve) / probeMemoryBytes();
}

}  // namespace portcheck
