// Native threads that nobody joins, with a chosen stack size: a probe needs little stack, and
// thousands of them may wait at once, so the system's default stacks would cost far more memory
// than needed.
#pragma once

#include <cstddef>

namespace portcheck {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizedBuild =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizedBuild = false;
#endif

/// The stack to ask for a thread that needs about `bytes`: that much natively, and the system's
/// default (0) under the sanitizers, whose instrumentation needs far more stack than the code.
constexpr std::size_t threadStackBytes(std::size_t bytes) {
    return kSanitizedBuild ? 0 : bytes;
}

// Windows: code that is not ours runs on a probe's stack there. A third-party Winsock provider
// (a VPN client, an antivirus product) works inside the socket calls, and an overflow ends the
// process without a word. On x64 a reservation costs only address space, so no thread reserves
// less than the system's default of 1 MiB.
inline constexpr std::size_t kMinimumWindowsStackBytes = std::size_t{1} << 20;

/// The reservation a Windows thread asks for when `requestedBytes` were asked of the threads
/// layer: 0 (the executable's default) stays 0, anything below 1 MiB becomes 1 MiB.
constexpr std::size_t windowsStackReservation(std::size_t requestedBytes) {
    if (requestedBytes == 0) return 0;
    return requestedBytes < kMinimumWindowsStackBytes ? kMinimumWindowsStackBytes : requestedBytes;
}

/// Runs entry(argument) on a new thread with about `stackBytes` of stack (0: the system's
/// default) and leaves the caller nothing to join. Windows frees the thread's stack when it ends;
/// natively the stack stays mapped until the process ends, so that threads end without taking the
/// process's memory lock: a process that starts threads again and again keeps their threads
/// itself (the whole-run fuzzer does). Returns false, and runs nothing, when the system refuses
/// another thread or its stack; may raise std::bad_alloc.
bool startDetachedThread(void (*entry)(void*), void* argument, std::size_t stackBytes);

}  // namespace portcheck
