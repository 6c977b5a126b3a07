#include "probe/probe_function.h"

#include "probe/check_port.h"

namespace portcheck {

ProbeFunction systemProbe() {
    return [](const std::string& host, const std::string& port, std::int32_t timeoutMs) {
        return checkPort(host, port, timeoutMs);
    };
}

}  // namespace portcheck
