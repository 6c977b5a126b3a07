// The stack a Windows thread reserves. Code that is not ours runs on a probe's stack there: a
// third-party Winsock provider (a VPN client, an antivirus product) works inside the socket
// calls, and an overflow ends the process without a word. On x64 a reservation costs only
// address space, so no thread reserves less than the system's default of 1 MiB.
#pragma once

#include <cstddef>

namespace portcheck {

inline constexpr std::size_t kMinimumWindowsStackBytes = std::size_t{1} << 20;

/// The reservation a Windows thread asks for when `requestedBytes` were asked of the threads
/// layer: 0 (the executable's default) stays 0, anything below 1 MiB becomes 1 MiB.
constexpr std::size_t windowsStackReservation(std::size_t requestedBytes) {
    if (requestedBytes == 0) return 0;
    return requestedBytes < kMinimumWindowsStackBytes ? kMinimumWindowsStackBytes : requestedBytes;
}

}  // namespace portcheck
