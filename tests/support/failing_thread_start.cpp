// Preloaded into portcheck by an end-to-end test: the thread starts that the schedule in
// PORTCHECK_FAILING_THREAD_STARTS selects (fault_schedule.h: a range of calls, a window of
// time, or at random with a seed) fail with EAGAIN, as when something else on the machine holds
// the last threads for a while or security software refuses some starts; every other start is
// the C library's own (or the next preloaded library's).
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "fault_schedule.h"
#include "real_pthread_create.h"

namespace {

using portcheck_preload::FaultSchedule;
using portcheck_preload::realCreate;

FaultSchedule& schedule() {
    static FaultSchedule instance(std::getenv("PORTCHECK_FAILING_THREAD_STARTS"));
    return instance;
}

std::atomic<unsigned long> calls{0};

// The zero of the schedule's time windows: the moment the library is loaded.
const auto loaded = portcheck_preload::loadedAt();

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*entry)(void*), void* argument) {
    if (schedule().selects(++calls, portcheck_preload::sinceLoad())) return EAGAIN;
    return realCreate()(thread, attributes, entry, argument);
}
