// The one place that includes the Windows headers. winsock2.h must come before windows.h: without
// WIN32_LEAN_AND_MEAN, windows.h pulls in the old winsock.h, whose declarations clash with it.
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
