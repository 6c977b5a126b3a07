// Testing whether a TCP handshake with one host and port completes within a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "probe/check_result.h"
#include "probe/resource_wait.h"

namespace portcheck {

class Sockets;

/// Tries every address the host and port texts resolve to, in resolver order, until one accepts
/// a connection within timeoutMs; sends nothing. A failure carries the reason of the last address
/// that gave one. A step that the system refuses for want of a resource waits on `resources` and
/// is made again; only a shortage that `resources` calls final is a result. The socket library
/// must be started. Never throws but for lack of memory.
CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs, ResourceWait& resources);

}  // namespace portcheck
