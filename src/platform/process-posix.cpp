#include "platform/process.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/console.h"

namespace portcheck {
namespace {

#if defined(M_ARENA_MAX)
// How many malloc arenas the process's threads share under a cap on the address space.
constexpr int kMallocArenas = 2;
#endif

// How many descriptors below `limit` are open. One poll over all of them tells, without a
// system call per descriptor; descriptors past the first few thousand are not looked at.
std::size_t openDescriptors(std::size_t limit) {
    std::vector<pollfd> entries(std::min<std::size_t>(limit, 4096));
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].fd = static_cast<int>(i);
    if (::poll(entries.data(), entries.size(), 0) < 0) return entries.size();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(),
                      [](const pollfd& e) { return (e.revents & POLLNVAL) == 0; }));
}

// How the descriptors are shared: probes hold one socket each while they wait; queries, the
// netlink sockets of meetings.h, are held a moment each, and no more of them at once.
struct DescriptorBudget {
    std::size_t probes;
    std::size_t queries;
};

DescriptorBudget descriptorBudget() {
    // Each thread costs two memory mappings, and vm.max_map_count is often 65530.
    constexpr std::size_t kThreadCap = 16384;
    // A query runs on its processor without waiting for the network, so a few at once do: a
    // sixteenth of the descriptors left for probes and queries, at least one and kQueries at
    // most; listeners-posix.cpp lets no more run at once, so that a probe's socket always finds
    // its descriptor. Under a small limit the probes get the rest: every dropped port they
    // cannot hold at once costs a whole time-out, while a query waits microseconds for another.
    constexpr std::size_t kQueries = 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {kThreadCap, kQueries};
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // Held back: what is open now (the standard streams, whatever the parent left open), and
    // for the resolver's files and the runtime a few, or an eighth of what is free under a
    // small limit.
    constexpr std::size_t kSpare = 16;
    const std::size_t open = openDescriptors(descriptors);
    if (descriptors <= open + 2) return {1, 1};
    const std::size_t free = descriptors - open;
    const std::size_t shared = free - std::min(kSpare, free / 8);
    const std::size_t queries = std::max<std::size_t>(1, std::min(kQueries, shared / 16));
    return {std::max<std::size_t>(1, std::min(shared - queries, kThreadCap)), queries};
}

const DescriptorBudget& budget() {
    // Counted once: prepareProcess asks first, once it has raised the limit.
    static const DescriptorBudget counted = descriptorBudget();
    return counted;
}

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
    // one thread, the table costs a few kilobytes and no wait.
    const int highest = static_cast<int>(maxConcurrentSockets()) + 64;
    if (::dup2(STDERR_FILENO, highest) == highest) ::close(highest);

    restoreConsoleOnInterrupt();
}

std::size_t threadsThatFit(std::size_t stackBytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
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
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Kept for the heap: the main arena and the second one, which reserves 64 MiB at once
    // (glibc 2.36), with room for the probes' own allocations; under a small cap, a quarter of
    // it, where the second arena cannot be had and the probes share the main one.
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t heapReserve = std::min(std::size_t{160} << 20, cap / 4);
    rlimit stack{};
    const std::size_t stackCost =
        stackBytes != 0 ? stackBytes
        : (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
            ? static_cast<std::size_t>(stack.rlim_cur)
            : std::size_t{8} << 20;
    // A guard page, and what the thread's start adds beside its stack.
    const std::size_t perThread = stackCost + 4 * page;
    const std::size_t used = mappedPages * page + heapReserve;
    return cap > used ? (cap - used) / perThread : 0;
}

bool runsUnderWine() {
    return false;
}

std::size_t maxConcurrentSockets() {
    return budget().probes;
}

std::size_t maxConcurrentQueries() {
    return budget().queries;
}

}  // namespace portcheck
