// Limits on the test process's address space, for tests of what happens when no memory can be
// mapped (Linux: the process's size is read from /proc).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace portcheck {

/// From here on the process can map only `extraBytes` more than it has mapped now.
inline void capAddressSpace(std::size_t extraBytes) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto bytes = static_cast<rlim_t>(pages * static_cast<std::size_t>(::getpagesize()));
    const rlimit limit{bytes + extraBytes, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

inline void uncapAddressSpace() {
    const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace portcheck
