// The console: the text cursor, the closing wait for a key, and giving the console back when the
// user interrupts the program.
#pragma once

namespace portcheck {

/// Shows or hides the text cursor of the console that standard output writes to. Does nothing
/// when standard output is not a console (redirected output stays exactly the report).
void setConsoleCursorVisible(bool visible);

/// Flushes standard output, prompts and waits for one key press. Returns at once when standard
/// input is closed or at its end.
void pauseForKey();

/// Makes an interrupt (Ctrl+C, and SIGTERM on POSIX) show the cursor and restore the terminal
/// before the process ends with the platform's usual interrupted status.
void restoreConsoleOnInterrupt();

}  // namespace portcheck
