// Native threads with a chosen stack size: a probe needs little stack, and thousands of them may
// wait at once, so the standard library's default stacks would cost far more memory than needed.
#pragma once

#include <cstddef>
#include <cstdint>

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

class NativeThread {
public:
    NativeThread() = default;
    ~NativeThread();  // joins a thread that is still joinable
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    /// Runs entry(argument) on a new thread with about `stackBytes` of stack (0: the system
    /// default). Returns false, and runs nothing, when the system refuses another thread.
    bool start(void (*entry)(void*), void* argument, std::size_t stackBytes);

    /// Waits for the thread to end; does nothing when none was started or it was joined.
    void join();

private:
    std::uintptr_t handle_ = 0;  // 0 while no thread is joinable
    void* stack_ = nullptr;      // a stack of the layer's own, handed back once joined
    std::size_t stackBytes_ = 0;
};

}  // namespace portcheck
