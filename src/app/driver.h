// The program's one run, from the argument texts to the exit code.
#pragma once

#include <functional>
#include <ostream>

#include "platform/threads.h"
#include "probe/probe_function.h"
#include "probe/task_pool.h"

namespace portcheck {

/// The platform services the run uses, as replaceable calls so that a test can drive the run
/// with a layer of its own (a failing socket start-up, a recording console, thread starts that
/// fail).
struct DriverPlatform {
    std::function<int()> startSocketLibrary;
    std::function<void()> stopSocketLibrary;
    std::function<void(bool visible)> setConsoleCursorVisible;
    std::function<void()> pauseForKey;
    ProbeFunction probe;
    ThreadStarter startThread = startDetachedThread;  // the probes' workers
};

/// The real platform layer.
DriverPlatform systemPlatform();

/// Runs portcheck once, printing to `out`: returns 0 after a completed run, whatever the ports
/// said, and 1 when the socket library cannot be started.
int runPortcheck(int argc, const char* const argv[], std::ostream& out,
                 const DriverPlatform& platform);

}  // namespace portcheck
