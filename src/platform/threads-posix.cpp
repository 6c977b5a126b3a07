#include "platform/threads.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "platform/thread_start.h"

namespace portcheck {
namespace {

// The threads that have ended since the last start, joined by the next one.
struct EndedThreads {
    std::mutex mutex;
    std::vector<pthread_t> threads;
};

EndedThreads& endedThreads() {
    static EndedThreads* const ended = new EndedThreads;  // never destroyed: threads end at exit
    return *ended;
}

extern "C" void* runEntry(void* record) {
    runThreadStart(record);
    EndedThreads& ended = endedThreads();
    try {
        const std::lock_guard lock(ended.mutex);
        ended.threads.push_back(pthread_self());
    } catch (...) {
        pthread_detach(pthread_self());  // not on the list: glibc frees it as it ends
    }
    return nullptr;
}

}  // namespace

bool startDetachedThread(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    // Not detached: a thread is joined, and its stack freed, by the first start after its end,
    // so that the threads that end after a run's last start end without unmapping their stacks,
    // which go with the process, while a process that runs again and again (a fuzzer) keeps no
    // more stacks than one run's. A detached glibc thread unmaps its stack as it ends, under the
    // process's memory lock and glibc's lock of its stack cache, and the ends of a large run
    // queued there (10,000 dropped ports: the process ended 67-78 ms after its last result
    // instead of 37-41 ms; docs/measurements.md). The kernel releases an ended thread at once.
    std::vector<pthread_t> ended;
    {
        const std::lock_guard lock(endedThreads().mutex);
        ended.swap(endedThreads().threads);
    }
    for (const pthread_t thread : ended) pthread_join(thread, nullptr);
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
