// The end block: the overall verdict and the list of closed host:port pairs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace portcheck {

/// Prints the separator, an empty line, then "Everything ok!" when allOk; the English and German
/// advisories when a built-in port failed; nothing more when a command-line port failed. Then, if
/// any port failed, "\n\nClosed Ports: " and the pairs joined by ", ", without a line end.
void printSummary(std::ostream& out, bool allOk, bool commandLineMode,
                  const std::vector<std::string>& closedPorts);

}  // namespace portcheck
