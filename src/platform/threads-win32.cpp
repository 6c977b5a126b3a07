#include "platform/threads.h"

#include <memory>

#include "platform/thread_start.h"
#include "platform/win32.h"

namespace portcheck {
namespace {

DWORD WINAPI runEntry(LPVOID record) {
    runThreadStart(record);
    return 0;
}

}  // namespace

bool startDetachedThread(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    auto record = std::make_unique<ThreadStart>(ThreadStart{entry, argument});
    HANDLE thread = CreateThread(nullptr, windowsStackReservation(stackBytes), runEntry,
                                 record.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    record.release();  // the thread owns it now
    // Nothing waits for the thread: the system frees it once it ends and this handle is closed.
    CloseHandle(thread);
    return true;
}

}  // namespace portcheck
