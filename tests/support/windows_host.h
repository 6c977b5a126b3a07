// Whether a test runs on Windows itself, where some system behaviour differs from Linux's; Wine,
// which runs on Linux's sockets, keeps Linux's.
#pragma once

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace portcheck {

/// True on Windows itself; false natively and under Wine, whose ntdll exports wine_get_version
/// (Windows' does not).
inline bool onRealWindows() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
#else
    return false;
#endif
}

}  // namespace portcheck
