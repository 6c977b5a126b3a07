// The probe that is run for each port, as a replaceable call so that a test can run its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "probe/check_result.h"

namespace portcheck {

/// The probe run for each port: host text, port text, time-out in milliseconds.
using ProbeFunction =
    std::function<CheckResult(const std::string&, const std::string&, std::int32_t)>;

/// checkPort on the system's sockets.
ProbeFunction systemProbe();

}  // namespace portcheck
