#include "platform/threads.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <pthread.h>
#include <sys/resource.h>

namespace portcheck {
namespace {

// pthread_t is an integer on Linux and a pointer elsewhere; keep its bytes either way.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

std::uintptr_t toHandle(pthread_t thread) {
    std::uintptr_t handle = 0;
    std::memcpy(&handle, &thread, sizeof thread);
    return handle;
}

pthread_t fromHandle(std::uintptr_t handle) {
    pthread_t thread{};
    std::memcpy(&thread, &handle, sizeof thread);
    return thread;
}

extern "C" void* runBody(void* argument) {
    const std::unique_ptr<std::function<void()>> body(
        static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

NativeThread::~NativeThread() {
    join();
}

bool NativeThread::start(std::function<void()> body, std::size_t stackBytes) {
    auto argument = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes != 0) {
        const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, std::max(stackBytes, minimum));
    }
    pthread_t thread{};
    const int result = pthread_create(&thread, &attributes, runBody, argument.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) return false;
    argument.release();  // the thread owns it now
    handle_ = toHandle(thread);
    running_ = true;
    return true;
}

void NativeThread::join() {
    if (!running_) return;
    pthread_join(fromHandle(handle_), nullptr);
    running_ = false;
}

std::size_t maxConcurrentSockets() {
    // Each thread costs two memory mappings, and vm.max_map_count is often 65530.
    constexpr std::size_t kThreadCap = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kThreadCap;
    const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // Standard streams, the resolver's files and whatever the runtime holds need a few.
    const std::size_t reserve = 64 + descriptors / 64;
    if (descriptors <= reserve + 1) return 1;
    return std::min(descriptors - reserve, kThreadCap);
}

}  // namespace portcheck
