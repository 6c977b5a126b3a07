// Waits for resources as tests give them to a probe.
#pragma once

#include <string>

#include "platform/sockets.h"
#include "probe/check_port.h"
#include "probe/resource_wait.h"

namespace portcheck {

/// A wait that calls every shortage final at once.
struct NoResourceWait final : ResourceWait {
    bool awaitResource() override { return false; }
};

/// checkPort on the system's sockets, every shortage a result.
inline CheckResult checkSystemPort(const std::string& host, const std::string& port,
                                   std::int32_t timeoutMs) {
    NoResourceWait wait;
    return checkPort(systemSockets(), host, port, timeoutMs, wait);
}

}  // namespace portcheck
