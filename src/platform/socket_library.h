// Start and stop of the system's socket library (Windows Sockets 2.2 on Windows; nothing to do on
// POSIX, where sockets need no start-up).
#pragma once

namespace portcheck {

/// Starts the socket library; returns 0 when it started, otherwise the start-up's error code.
int startSocketLibrary();

/// Stops the socket library again; call once for each successful start.
void stopSocketLibrary();

}  // namespace portcheck
