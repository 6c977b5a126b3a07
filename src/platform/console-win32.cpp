#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/win32.h"

namespace portcheck {
namespace {

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        setConsoleCursorVisible(true);
    }
    // Not handled: the default handler ends the process with STATUS_CONTROL_C_EXIT.
    return FALSE;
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
