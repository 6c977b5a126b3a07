// The console report: the count line and one block per target group, printed as the results
// arrive.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/targets.h"
#include "probe/dispatch.h"

namespace portcheck {

/// "Testing N connections (timeout 3 s)..." and an empty line; N counts every port.
void printCountLine(std::ostream& out, const std::vector<TargetGroup>& catalogue);

/// Prints group g's header, then each port's line as soon as its result is taken (strictly in
/// port order), then the verdict. Each failed port clears allOk and appends "host:port" to
/// closedPorts.
void reportGroup(std::ostream& out, const TargetGroup& group, std::size_t g, PendingResults& table,
                 bool& allOk, std::vector<std::string>& closedPorts);

}  // namespace portcheck
