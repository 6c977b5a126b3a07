#include "platform/threads.h"

#include <memory>

#include "platform/win32.h"

namespace portcheck {
namespace {

DWORD WINAPI runBody(LPVOID argument) {
    const std::unique_ptr<std::function<void()>> body(
        static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

}  // namespace

NativeThread::~NativeThread() {
    join();
}

bool NativeThread::start(std::function<void()> body, std::size_t stackBytes) {
    auto argument = std::make_unique<std::function<void()>>(std::move(body));
    HANDLE thread = CreateThread(nullptr, stackBytes, runBody, argument.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    argument.release();  // the thread owns it now
    handle_ = reinterpret_cast<std::uintptr_t>(thread);
    running_ = true;
    return true;
}

void NativeThread::join() {
    if (!running_) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    running_ = false;
}

std::size_t maxConcurrentSockets() {
    // Winsock sockets are not bounded by a descriptor table; threads are the limit here.
    return 2048;
}

}  // namespace portcheck
