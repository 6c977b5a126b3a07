#include "platform/process.h"

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/console.h"

namespace portcheck {

void prepareProcess() {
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

    // Output to a closed pipe must fail quietly: the probes and the clean-up still run.
    std::signal(SIGPIPE, SIG_IGN);

    // Every probe holds a socket, so the soft descriptor limit bounds the probes in flight.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // The kernel grows a descriptor table that threads share only after a grace period, and
    // every thread that opens a socket meanwhile waits: with a thousand probes starting at once,
    // five such growths held them up for tens of milliseconds. Grown now, while the process has
    // one thread, the table costs a few kilobytes and no wait.
    const int highest = static_cast<int>(maxConcurrentSockets()) + 64;
    if (::dup2(STDERR_FILENO, highest) == highest) ::close(highest);

    restoreConsoleOnInterrupt();
}

std::size_t maxConcurrentSockets() {
    // Each thread costs two memory mappings, and vm.max_map_count is often 65530.
    constexpr std::size_t kThreadCap = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kThreadCap;
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // Standard streams, the resolver's files and whatever the runtime holds need a few.
    const std::size_t reserve = 64 + descriptors / 64;
    if (descriptors <= reserve + 1) return 1;
    return std::min(descriptors - reserve, kThreadCap);
}

}  // namespace portcheck
