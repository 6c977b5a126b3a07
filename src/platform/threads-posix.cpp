#include "platform/threads.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <pthread.h>

#include "platform/thread_start.h"

namespace portcheck {
namespace {

extern "C" void* runEntry(void* record) {
    runThreadStart(record);
    return nullptr;
}

}  // namespace

bool startDetachedThread(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    // Not detached, and never joined: the thread ends without unmapping its stack, which goes
    // with the process. A detached glibc thread unmaps its stack as it ends, under the process's
    // memory lock and glibc's lock of its stack cache, and the ends of a large run queued there
    // (10,000 dropped ports: the process ended 67-78 ms after its last result instead of 37-41
    // ms; docs/measurements.md). The kernel releases the ended thread itself at once. A run starts
    // no more threads than it has probes, and portcheck makes one run.
    auto record = std::make_unique<ThreadStart>(ThreadStart{entry, argument});
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    int result = 0;
    if (stackBytes != 0) {
        result = pthread_attr_setstacksize(
            &attributes, std::max(stackBytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    }
    pthread_t thread{};
    if (result == 0) result = pthread_create(&thread, &attributes, runEntry, record.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) return false;
    static_cast<void>(record.release());  // the thread owns it now
    return true;
}

}  // namespace portcheck
