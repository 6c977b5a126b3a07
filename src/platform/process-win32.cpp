#include "platform/process.h"

#include "platform/console.h"

namespace portcheck {

void prepareProcess() {
    restoreConsoleOnInterrupt();
}

std::size_t maxConcurrentSockets() {
    // Winsock sockets are not bounded by a descriptor table; threads are the limit here.
    return 2048;
}

}  // namespace portcheck
