// Running every probe of the catalogue at once and handing the results over in catalogue order.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/targets.h"
#include "probe/check_result.h"
#include "probe/probe_function.h"
#include "probe/probe_timeout.h"
#include "probe/task_pool.h"

namespace portcheck {

using PendingResult = TaskFuture<CheckResult>;

/// One list per group, one pending result per port, in catalogue order.
using PendingResults = std::vector<std::vector<PendingResult>>;

/// Starts a probe of every port of every group with kProbeTimeoutMs, each with its own copies of
/// host and port, and returns without waiting for any. The probes run on worker threads and, in
/// takeResult, on the calling thread while workers are short.
PendingResults launchProbes(const std::vector<TargetGroup>& catalogue);

/// The same with another probe function (tests).
PendingResults launchProbes(const std::vector<TargetGroup>& catalogue, const ProbeFunction& probe);

/// Waits for the probe of port i of group g and moves its result out; the slot stays, empty.
/// A probe that ran out of memory gives a failed result, "error 8" (WSA_NOT_ENOUGH_MEMORY);
/// any other error it raised is raised here, and std::future_error for a slot already taken.
CheckResult takeResult(PendingResults& table, std::size_t g, std::size_t i);

}  // namespace portcheck
