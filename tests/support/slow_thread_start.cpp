// Preloaded into portcheck by an end-to-end test: every thread start holds its caller for
// PORTCHECK_THREAD_START_DELAY_MS milliseconds (20 when unset), as on a loaded machine or with
// security software that hooks thread starts: before the thread is made, or after it when
// PORTCHECK_THREAD_START_STALL is "after" (the new thread already running).
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction realCreate() {
    static const CreateFunction real = [] {
        CreateFunction function = nullptr;
        void* const symbol = ::dlsym(RTLD_NEXT, "pthread_create");
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return real;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*entry)(void*), void* argument) {
    const char* const text = std::getenv("PORTCHECK_THREAD_START_DELAY_MS");
    const char* const stall = std::getenv("PORTCHECK_THREAD_START_STALL");
    const std::chrono::milliseconds delay(text != nullptr ? std::atol(text) : 20);
    const bool after = stall != nullptr && std::strcmp(stall, "after") == 0;
    if (!after) std::this_thread::sleep_for(delay);
    const int result = realCreate()(thread, attributes, entry, argument);
    if (after) std::this_thread::sleep_for(delay);
    return result;
}
