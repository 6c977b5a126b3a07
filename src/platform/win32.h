// The one place that includes winsock2.h and windows.h, in the order they need: winsock2.h must
// come first, as without WIN32_LEAN_AND_MEAN windows.h pulls in the old winsock.h, whose
// declarations clash with it. The two files that need one more header of the SDK (iphlpapi.h,
// mstcpip.h) include it after this one.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
