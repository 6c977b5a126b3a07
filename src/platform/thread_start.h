// The start of a native thread, the same on every platform: the caller's entry and argument,
// handed to the new thread in a record that the thread owns.
#pragma once

#include <memory>

namespace portcheck {

struct ThreadStart {
    void (*entry)(void*);
    void* argument;
};

/// Run by the platform's start routine on the new thread: deletes the record, then runs its entry.
inline void runThreadStart(void* record) {
    const ThreadStart start = *static_cast<ThreadStart*>(record);
    delete static_cast<ThreadStart*>(record);
    start.entry(start.argument);
}

}  // namespace portcheck
