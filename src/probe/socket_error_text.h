// Short English texts for Windows Sockets error codes, as a failed probe reports them.
#pragma once

#include <cstdint>
#include <string>

namespace portcheck {

/// The fixed text for the five codes that say something about the network path (10013, 10051,
/// 10060, 10061, 10065), otherwise "error " and the code in signed decimal.
std::string describeSocketError(std::int32_t code);

}  // namespace portcheck
