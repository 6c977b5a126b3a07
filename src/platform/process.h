// Process-wide preparation done once at start-up, before any output or socket.
#pragma once

#include <cstddef>

namespace portcheck {

/// Sets up the process for a run: writes to a closed pipe fail instead of killing the process,
/// the descriptor limit is raised as far as allowed, and an interrupt restores the console.
void prepareProcess();

/// How many probes may hold a socket at the same time: what the descriptor limit leaves after a
/// reserve for the rest of the process and for the queries below, and no more threads than the
/// system can carry. Counted at the first call, which prepareProcess() makes.
std::size_t maxConcurrentSockets();

/// True where the Windows build runs under Wine rather than on Windows; false natively.
bool runsUnderWine();

/// How many of the brief queries about the system's sockets (listeners.h) may hold a descriptor
/// at the same time, beside the probes' sockets; at least one.
std::size_t maxConcurrentQueries();

/// How many more threads with stacks of about `stackBytes` (0: the system's default) fit into
/// the address space the process may still map, after a reserve for its heap: no bound where
/// the address space is not capped. (The memory the process may commit: memory_limit.h.)
std::size_t threadsThatFit(std::size_t stackBytes);

}  // namespace portcheck
