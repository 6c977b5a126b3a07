#include "platform/threads.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <pthread.h>

#include "platform/thread_stacks.h"
#include "platform/thread_start.h"

namespace portcheck {
namespace {

extern "C" void* runEntry(void* record) {
    runThreadStart(record);
    return nullptr;
}

extern "C" void* runOnStoredStack(void* record) {
    auto* const stack = static_cast<ThreadStack*>(record);
    stack->thread = ::pthread_self();
    stack->start.entry(stack->start.argument);
    leaveThreadStack(stack);
    return nullptr;
}

bool startOnSystemStack(void (*entry)(void*), void* argument) {
    auto record = std::make_unique<ThreadStart>(ThreadStart{entry, argument});
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int result = pthread_create(&thread, &attributes, runEntry, record.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) return false;
    static_cast<void>(record.release());  // the thread owns it now
    return true;
}

}  // namespace

bool startDetachedThread(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    if (stackBytes == 0) return startOnSystemStack(entry, argument);
    ThreadStack* const stack =
        takeThreadStack(std::max(stackBytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    if (stack == nullptr) return false;
    stack->start = ThreadStart{entry, argument};
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        // Joinable: the store joins the thread before it hands its stack out again.
        result = pthread_attr_setstack(&attributes, stack->lowest, stack->bytes);
        pthread_t thread{};
        if (result == 0) result = pthread_create(&thread, &attributes, runOnStoredStack, stack);
        pthread_attr_destroy(&attributes);
    }
    if (result != 0) giveBackUnusedThreadStack(stack);
    return result == 0;
}

}  // namespace portcheck
