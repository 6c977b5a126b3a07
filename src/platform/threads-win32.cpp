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

NativeThread::~NativeThread() {
    join();
}

bool NativeThread::start(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    auto record = std::make_unique<ThreadStart>(ThreadStart{entry, argument});
    HANDLE thread = CreateThread(nullptr, windowsStackReservation(stackBytes), runEntry,
                                 record.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    record.release();  // the thread owns it now
    handle_ = reinterpret_cast<std::uintptr_t>(thread);
    return true;
}

void NativeThread::join() {
    if (handle_ == 0) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    handle_ = 0;
}

}  // namespace portcheck
