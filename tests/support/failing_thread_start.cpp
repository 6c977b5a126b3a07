// Preloaded into portcheck by an end-to-end test: the process's thread starts number A to B
// (counted from 1 over every call of pthread_create, PORTCHECK_FAILING_THREAD_STARTS="A-B") fail
// with EAGAIN, as when something else on the machine briefly holds the last threads or security
// software refuses some starts; every other start is the C library's own.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "real_pthread_create.h"

namespace {

using portcheck_preload::realCreate;

struct Range {
    unsigned long first = 0;
    unsigned long last = 0;  // first > last: none fails
};

Range failingRange() {
    static const Range range = [] {
        Range r;
        const char* const text = std::getenv("PORTCHECK_FAILING_THREAD_STARTS");
        if (text == nullptr || std::sscanf(text, "%lu-%lu", &r.first, &r.last) != 2) r = {1, 0};
        return r;
    }();
    return range;
}

std::atomic<unsigned long> calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*entry)(void*), void* argument) {
    const unsigned long call = ++calls;
    const Range range = failingRange();
    if (call >= range.first && call <= range.last) return EAGAIN;
    return realCreate()(thread, attributes, entry, argument);
}
