// Preloaded into portcheck by an end-to-end test: thread starts hold their caller for
// PORTCHECK_THREAD_START_DELAY_MS milliseconds (20 when unset; "A-B": from A to B, drawn for each
// start), as on a loaded machine or with security software that hooks thread starts: before
// the thread is made, or after it when PORTCHECK_THREAD_START_STALL is "after" (the new thread
// already running). Every start is held up, or those that the schedule in
// PORTCHECK_SLOW_THREAD_STARTS selects (fault_schedule.h).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "fault_schedule.h"
#include "real_pthread_create.h"

namespace {

using portcheck_preload::FaultSchedule;
using portcheck_preload::realCreate;

FaultSchedule& schedule() {
    static FaultSchedule instance(std::getenv("PORTCHECK_SLOW_THREAD_STARTS"));
    return instance;
}

std::atomic<unsigned long> calls{0};
const auto loaded = portcheck_preload::loadedAt();

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*entry)(void*), void* argument) {
    const char* const selected = std::getenv("PORTCHECK_SLOW_THREAD_STARTS");
    const unsigned long call = ++calls;
    const bool slow =
        selected == nullptr || schedule().selects(call, portcheck_preload::sinceLoad());
    const std::chrono::milliseconds held =
        slow ? portcheck_preload::startDelay(schedule()) : std::chrono::milliseconds(0);
    const char* const stall = std::getenv("PORTCHECK_THREAD_START_STALL");
    const bool after = stall != nullptr && std::strcmp(stall, "after") == 0;
    if (!after) std::this_thread::sleep_for(held);
    const int result = realCreate()(thread, attributes, entry, argument);
    if (after) std::this_thread::sleep_for(held);
    return result;
}
