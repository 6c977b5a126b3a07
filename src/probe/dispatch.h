// Running every probe of the catalogue at once and handing the results over in catalogue order.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/targets.h"
#include "platform/threads.h"
#include "probe/check_result.h"
#include "probe/probe_function.h"
#include "probe/probe_timeout.h"
#include "probe/task_pool.h"

namespace portcheck {

/// One list per group, one pending result per port, in catalogue order.
using PendingResults = std::vector<std::vector<PendingResult>>;

/// Starts a probe of every port of every group with kProbeTimeoutMs, each with its own copies of
/// host and port, and returns without waiting for any. The probes run on worker threads and, in
/// takeResult, on the calling thread while no worker can be had (task_pool.h has the rule), in
/// the process's pool, which the first call makes with `starter`.
PendingResults launchProbes(const std::vector<TargetGroup>& catalogue, const ProbeFunction& probe,
                            const ThreadStarter& starter = startDetachedThread);

/// The same on the given pool (tests).
PendingResults launchProbes(TaskPool& pool, const std::vector<TargetGroup>& catalogue,
                            const ProbeFunction& probe);

/// Waits for the probe of port i of group g and moves its result out; the slot stays, empty.
/// A probe that raised an error raises it here, and std::future_error for a slot already taken.
CheckResult takeResult(PendingResults& table, std::size_t g, std::size_t i);

}  // namespace portcheck
