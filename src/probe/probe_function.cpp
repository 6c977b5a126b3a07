#include "probe/probe_function.h"

#include "platform/sockets.h"
#include "probe/check_port.h"

namespace portcheck {

ProbeFunction systemProbe() {
    return [](const std::string& host, const std::string& port, std::int32_t timeoutMs,
              ResourceWait& resources) {
        return checkPort(systemSockets(), host, port, timeoutMs, resources);
    };
}

}  // namespace portcheck
