// Thread stacks that the POSIX threads layer maps itself and hands out again once the thread on
// one has ended. A thread then maps nothing when it starts and unmaps nothing when it ends: with
// the system's stacks, a thousand threads ending at once each unmap their stack, one after
// another under the process's memory lock, and starting them contends for that lock too.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "platform/thread_start.h"

namespace portcheck {

/// One stack, with a guard page below it that stops a thread outgrowing it. The record is the
/// store's; between take and give-back it belongs to the one thread started on it.
struct ThreadStack {
    char* lowest = nullptr;  // the first byte above the guard page
    std::size_t bytes = 0;   // usable from `lowest` up, a whole number of pages
    ThreadStart start{};     // what the thread started on it runs
    pthread_t thread{};      // written by the thread that runs on the stack, joined before reuse
    ThreadStack* next = nullptr;  // on one of the store's lists
};

/// A stack of at least `bytes` (a page at the least): one whose last thread has ended, or a new
/// one. nullptr when no memory can be mapped for it.
ThreadStack* takeThreadStack(std::size_t bytes);

/// Gives back a stack that no thread was started on.
void giveBackUnusedThreadStack(ThreadStack* stack);

/// The last step of a joinable thread started on `stack`: it may still run on the stack until it
/// has ended, so the store joins it before it hands the stack out again.
void leaveThreadStack(ThreadStack* stack);

}  // namespace portcheck
