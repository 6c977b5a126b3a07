#include "platform/process.h"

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

    restoreConsoleOnInterrupt();
}

}  // namespace portcheck
