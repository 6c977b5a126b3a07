// The memory that the system will still let the process commit, where something bounds it
// below the machine's own: a memory cgroup on Linux, a job object on Windows.
#pragma once

#include <cstddef>
#include <optional>

namespace portcheck {

/// What the process may still commit before the bound is met: the bound less what is charged
/// to it now, the least over every bound that applies. nullopt where nothing bounds it.
std::optional<std::size_t> memoryLeftBytes();

/// What one probe costs the bound while it waits: its thread, the stack it touches and its
/// socket, the system's part included.
std::size_t probeMemoryBytes();

/// How many more probes, each on a thread of its own with a socket, fit into memoryLeftBytes()
/// after a reserve for the rest of the run: no bound (SIZE_MAX) where nothing bounds it.
std::size_t probesThatFitInMemory();

}  // namespace portcheck
