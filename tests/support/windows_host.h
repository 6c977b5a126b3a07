// Whether a test runs on Windows itself, where some system behaviour differs from Linux's; Wine,
// which runs on Linux's sockets, keeps Linux's.
#pragma once

#include "platform/process.h"

namespace portcheck {

/// True on Windows itself; false natively and under Wine.
inline bool onRealWindows() {
#ifdef _WIN32
    return !runsUnderWine();
#else
    return false;
#endif
}

}  // namespace portcheck
