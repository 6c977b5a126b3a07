#include "platform/process.h"

#include <cstdint>

#include "platform/console.h"
#include "platform/win32.h"

namespace portcheck {

void prepareProcess() {
    restoreConsoleOnInterrupt();
}

bool runsUnderWine() {
    // Wine's ntdll exports wine_get_version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::size_t maxConcurrentSockets() {
    // Winsock sockets are bounded by no descriptor table. On Windows what bounds the probes in
    // flight is the dynamic port range: each connecting socket holds a local port of it for its
    // whole wait, and by default there are 16,384 (49152 to 65535) for the whole computer. Half
    // of them leaves the rest to the computer's other programs and covers the longest command
    // line of different ports (32,767 characters: about 6,770 ports) in one time-out. Threads
    // bound nothing on 64-bit Windows: each probe's reserves 128 KiB of address space.
    // Under Wine each thread costs about 1 MiB resident and 4 descriptors in the process and 4
    // in the wineserver, against a Linux descriptor limit that a Windows program cannot read:
    // there the cap stays at 2,048 (8,200 descriptors a side). Figures: docs/measurements.md.
    static const std::size_t cap = runsUnderWine() ? 2048 : 8192;
    return cap;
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
