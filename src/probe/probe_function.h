// The probe that is run for each port, as a replaceable call so that a test can run its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "probe/check_result.h"
#include "probe/resource_wait.h"

namespace portcheck {

/// The probe run for each port: host text, port text, time-out in milliseconds, and what it
/// waits on when a step cannot have a resource.
using ProbeFunction =
    std::function<CheckResult(const std::string&, const std::string&, std::int32_t, ResourceWait&)>;

/// checkPort on the system's sockets.
ProbeFunction systemProbe();

}  // namespace portcheck
