// Preloaded into portcheck by an end-to-end test: every thread start holds its caller for
// PORTCHECK_THREAD_START_DELAY_MS milliseconds (20 when unset), as on a loaded machine or with
// security software that hooks thread starts: before the thread is made, or after it when
// PORTCHECK_THREAD_START_STALL is "after" (the new thread already running).
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "real_pthread_create.h"

namespace {

using portcheck_preload::realCreate;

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
