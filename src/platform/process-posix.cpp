#include "platform/process.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include "platform/console.h"

namespace portcheck {
namespace {

#if defined(M_ARENA_MAX)
// How many malloc arenas the process's threads share under a cap on the address space.
constexpr int kMallocArenas = 2;
#endif

}  // namespace

void prepareProcess() {
#if defined(M_ARENA_MAX)
    // glibc gives threads that allocate at the same time arenas of their own, up to eight per
    // processor, and each arena reserves 64 MiB of address space (glibc 2.36): under a cap on
    // the address space, a few thousand probes used it up with arenas, and a probe that could
    // not allocate ended the process. Under such a cap they share two; without one, the arenas
    // cost nothing but address space, and sharing two made the sweep of every port markedly
    // slower (docs/measurements.md). Set while the process has one thread.
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        static_cast<void>(::mallopt(M_ARENA_MAX, kMallocArenas));  // NOLINT(concurrency-mt-unsafe)
    }
#endif
    // A standard stream that was closed by the parent leaves its descriptor free, and the first
    // probe's socket would get it: the report would then be written into a connection. Hold
    // such a descriptor with /dev/null instead.
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) == -1) {
            const int placeholder =
                ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (placeholder != -1 && placeholder != stream) {
                ::dup2(placeholder, stream);
                ::close(placeholder);
            }
        }
    }

    // Output to a closed pipe must fail quietly: the probes and the clean-up still run. (Setting
    // a signal's action to ignore cannot fail for SIGPIPE.)
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));

    // Every probe holds a socket, so the soft descriptor limit bounds the probes in flight.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // The kernel grows a descriptor table that threads share only after a grace period, and
    // every thread that opens a socket meanwhile waits: a thousand probes starting at once meet
    // several such growths, each holding them up for milliseconds. Grown now, while the process has
    // one thread, to what the probes may hold, the table costs a few kilobytes and no wait.
    constexpr rlim_t kProbesAndSpare = 16384 + 64;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const int highest = static_cast<int>(std::min(limit.rlim_cur, kProbesAndSpare)) - 1;
        if (highest > STDERR_FILENO && ::dup2(STDERR_FILENO, highest) == highest) ::close(highest);
    }

    restoreConsoleOnInterrupt();
}

std::optional<std::size_t> addressSpaceLeftBytes() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // What the process has mapped now, in pages: the first number of /proc/self/statm.
    std::size_t mappedPages = 0;
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm != -1) {
        std::array<char, 64> text{};
        if (::read(statm, text.data(), text.size() - 1) > 0) {
            mappedPages = static_cast<std::size_t>(std::strtoull(text.data(), nullptr, 10));
        }
        ::close(statm);
    }
    // Kept for the heap: the main arena and the second one, which reserves 64 MiB at once
    // (glibc 2.36), with room for the probes' own allocations; under a small cap, a quarter of
    // it, where the second arena cannot be had and the probes share the main one.
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t used = mappedPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) +
                             std::min(std::size_t{160} << 20, cap / 4);
    return cap > used ? cap - used : 0;
}

std::size_t defaultStackBytes() {
    rlimit stack{};
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
        return static_cast<std::size_t>(stack.rlim_cur);
    }
    return std::size_t{8} << 20;
}

bool runsUnderWine() {
    return false;
}

}  // namespace portcheck
