// The one place that includes the Windows headers: winsock2.h must come before windows.h.
// WIN32_LEAN_AND_MEAN and NOMINMAX are set by the build for every Windows source.
#pragma once

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
