#include "platform/process.h"

#include "platform/console.h"
#include "platform/threads.h"
#include "platform/win32.h"

namespace portcheck {

void prepareProcess() {
    restoreConsoleOnInterrupt();
}

bool runsUnderWine() {
    // Wine's ntdll exports wine_get_version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::size_t> addressSpaceLeftBytes() {
    // A 64-bit process has no cap on its address space that a thread's reservation would meet.
    return std::nullopt;
}

std::optional<std::size_t> memoryLeftBytes() {
    return std::nullopt;
}

std::size_t defaultStackBytes() {
    return kMinimumWindowsStackBytes;
}

}  // namespace portcheck
