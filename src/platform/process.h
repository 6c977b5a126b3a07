// Process-wide preparation done once at start-up, before any output or socket.
#pragma once

namespace portcheck {

/// Sets up the process for a run: writes to a closed pipe fail instead of killing the process,
/// the descriptor limit is raised as far as allowed, and an interrupt restores the console.
void prepareProcess();

}  // namespace portcheck
