#include "platform/process.h"

#include <cstdint>

#include "platform/console.h"

namespace portcheck {

void prepareProcess() {
    restoreConsoleOnInterrupt();
}

std::size_t maxConcurrentSockets() {
    // Winsock sockets are not bounded by a descriptor table; threads are the limit here.
    return 2048;
}

std::size_t maxConcurrentQueries() {
    // The queries read the system's TCP table and hold no socket: nothing bounds them.
    return 2048;
}

std::size_t threadsThatFit(std::size_t /*stackBytes*/) {
    // A 64-bit process has no cap on its address space that a thread's reservation would meet.
    return SIZE_MAX;
}

}  // namespace portcheck
