// Stands in for portcheck.exe in the tests of collect.cmd: prints the text in STUB_OUTPUT (if
// set) as its report and ends with the exit code in STUB_EXIT_CODE (0 when unset), so that the
// script's reading of every exit code can be shown without breaking the real program.
#include <cstdio>
#include <cstdlib>

int main() {
    if (const char* output = std::getenv("STUB_OUTPUT")) {
        std::fputs(output, stdout);
        std::fputs("\n", stdout);
    }
    const char* code = std::getenv("STUB_EXIT_CODE");
    return code ? std::atoi(code) : 0;
}
