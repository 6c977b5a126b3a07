// Testing whether a TCP handshake with one host and port completes within a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "probe/check_result.h"
#include "probe/probe_record.h"

namespace portcheck {

class Sockets;

/// Tries every address the host and port texts resolve to, in resolver order, until one accepts
/// a connection within timeoutMs; sends nothing. A connection that met a socket connecting too
/// (itself, or another probe, of this run or another program) is refused. A failure carries the
/// reason of the last address that gave one (an address whose wait ended in neither set gives
/// none). The socket library must be started. Never throws but for lack of memory.
CheckResult checkPort(const std::string& host, const std::string& port, std::int32_t timeoutMs);

/// The same, on the given socket layer, with the probes of the run entered in `record`.
CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs, ProbeRecord& record = runRecord());

}  // namespace portcheck
