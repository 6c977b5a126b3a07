// Testing whether a TCP handshake with one host and port completes within a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "probe/check_result.h"

namespace portcheck {

class Sockets;

/// Tries every address the host and port texts resolve to, in resolver order, until one accepts
/// a connection within timeoutMs; sends nothing. A failure carries the last address's reason.
/// The socket library must be started. Never throws but for lack of memory.
CheckResult checkPort(const std::string& host, const std::string& port, std::int32_t timeoutMs);

/// The same, on the given socket layer.
CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs);

}  // namespace portcheck
