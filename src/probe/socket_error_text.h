// Short English texts for Windows Sockets error codes, as a failed probe reports them.
#pragma once

#include <cstdint>
#include <string>

namespace portcheck {

/// The fixed text of the failure-text table for a code that has one (those that say something
/// about the network path), otherwise "error " and the code in signed decimal.
std::string describeSocketError(std::int32_t code);

}  // namespace portcheck
