// Testing whether a TCP handshake with one host and port completes within a time-out.
#pragma once

#include <cstdint>
#include <string>

#include "probe/check_result.h"
#include "probe/probe_record.h"
#include "probe/resource_wait.h"

namespace portcheck {

class Sockets;

/// Tries every address the host and port texts resolve to, in resolver order, until one accepts
/// a connection within timeoutMs; sends nothing. A connection that met a socket connecting too
/// (itself, or another probe, of this run or of another program) is refused. A failure carries
/// the reason of the last address that gave one (an address whose wait ended in neither set
/// gives none). A step that the system refuses for want of a resource, a question about a
/// meeting included, waits on `resources` and is made again; only a shortage that `resources`
/// calls final is a result. The probes of the run are entered in `record`. The socket library
/// must be started. Never throws but for lack of memory.
CheckResult checkPort(Sockets& sockets, const std::string& host, const std::string& port,
                      std::int32_t timeoutMs, ResourceWait& resources,
                      ProbeRecord& record = runRecord());

}  // namespace portcheck
