#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace portcheck {
namespace {

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";

// What an interrupt must undo. Written by the main thread, read by the signal handler; a handler
// may only touch volatile sig_atomic_t flags and plain data published before the flag is set.
volatile std::sig_atomic_t cursorHidden = 0;
volatile std::sig_atomic_t terminalModified = 0;
termios savedTerminal{};

extern "C" void onInterrupt(int signalNumber) {
    if (terminalModified) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (cursorHidden) {
        // Six bytes to a terminal: written whole or not at all, and nothing to do if not.
        [[maybe_unused]] const ssize_t written =
            ::write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
    }
    // End with the default action, so the parent sees the usual "killed by SIGINT" status.
    static_cast<void>(std::signal(signalNumber, SIG_DFL));
    static_cast<void>(std::raise(signalNumber));
}

// Reads one byte: one key on a terminal (no line editing, no echo), otherwise one byte of input.
// A closed or exhausted standard input ends the wait at once. On a terminal, what the key sent
// beyond its first byte (the rest of an arrow's or a function key's escape sequence) is thrown
// away with the settings put back; left there, the shell would show it as "[A" or "[15~".
void readOneKey() {
    termios raw{};
    const bool terminal =
        ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (terminal) {
        raw = savedTerminal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminalModified = 1;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        terminalModified = 0;
    }
}

}  // namespace

void setConsoleCursorVisible(bool visible) {
    if (::isatty(STDOUT_FILENO) != 1) return;
    std::cout << (visible ? kShowCursor : kHideCursor);
    std::cout.flush();
    cursorHidden = visible ? 0 : 1;
}

void pauseForKey() {
    std::cout << "Press any key to continue . . . ";
    std::cout.flush();
    static_cast<void>(std::fflush(stdout));
    readOneKey();
    std::cout << "\n";
    std::cout.flush();
}

void restoreConsoleOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        // A signal the parent told us to ignore (nohup, a background job) stays ignored.
        struct sigaction inherited {};
        if (::sigaction(signalNumber, nullptr, &inherited) == 0 &&
            inherited.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace portcheck
