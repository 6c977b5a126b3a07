// The memory the process may still use before a bound that ends it instead of refusing is met:
// a Linux memory cgroup. (Windows' job limits refuse a commit, which the probes wait out.)
#pragma once

#include <cstddef>
#include <optional>

namespace portcheck {

/// The least, over the process's memory cgroup and each of its parents, of the limit less what
/// is charged, the page cache that the kernel can reclaim (inactive file pages) counted as free.
/// nullopt where nothing bounds it or it cannot be read.
std::optional<std::size_t> memoryLeftBytes();

}  // namespace portcheck
