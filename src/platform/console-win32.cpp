#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/win32.h"

namespace portcheck {
namespace {

// Runs on a thread of its own that the system starts for the event. The process ends here, at
// once, with the status an interrupted console program has. The system's own handler would call
// ExitProcess, which stops every other thread first and then runs the exit handlers: a static
// destructor that waits for a worker would then wait for ever.
BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    setConsoleCursorVisible(true);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

}  // namespace

void setConsoleCursorVisible(bool visible) {
    // The handle is fetched afresh each time; every call fails harmlessly without a console.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_CURSOR_INFO info{};
    GetConsoleCursorInfo(output, &info);
    info.bVisible = visible ? TRUE : FALSE;
    SetConsoleCursorInfo(output, &info);
}

void pauseForKey() {
    std::cout.flush();
    std::fflush(stdout);
    std::system("pause");
}

void restoreConsoleOnInterrupt() {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

}  // namespace portcheck
