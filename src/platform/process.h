// Process-wide preparation done once at start-up, and what memory the process may still use.
#pragma once

#include <cstddef>
#include <optional>

namespace portcheck {

/// Sets up the process for a run: writes to a closed pipe fail instead of killing the process,
/// a closed standard stream is held open on the null device, the descriptor limit is raised as
/// far as allowed, and an interrupt restores the console.
void prepareProcess();

/// True where the Windows build runs under Wine rather than on Windows; false natively.
bool runsUnderWine();

/// What new thread stacks may still map under a cap on the address space: the cap less what is
/// mapped now and less a reserve for the heap, whose arenas the C library maps whole. nullopt
/// where the address space is not capped.
std::optional<std::size_t> addressSpaceLeftBytes();

/// The memory the process may still use before a bound that ends it instead of refusing is met:
/// the least, over its Linux memory cgroup and each of that one's parents, of the limit less what
/// is charged, the page cache that the kernel can reclaim (inactive file pages) counted as free.
/// nullopt where nothing bounds it or it cannot be read (Windows' job limits refuse a commit,
/// which the probes wait out).
std::optional<std::size_t> memoryLeftBytes();

/// The stack a thread gets when none is asked for.
std::size_t defaultStackBytes();

}  // namespace portcheck
