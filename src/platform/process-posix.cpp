#include "platform/process.h"

#include <csignal>

#include <sys/resource.h>

#include "platform/console.h"

namespace portcheck {

void prepareProcess() {
    // Output to a closed pipe must fail quietly: the probes and the clean-up still run.
    std::signal(SIGPIPE, SIG_IGN);

    // Every probe holds a socket, so the soft descriptor limit bounds the probes in flight.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    restoreConsoleOnInterrupt();
}

}  // namespace portcheck
