// Stands in for portcheck.exe in the tests of collect.cmd: prints the text in STUB_OUTPUT (if
// set), or the bytes of the file named in STUB_OUTPUT_FILE (for a report larger than an
// environment variable holds), as its report and ends with the exit code in STUB_EXIT_CODE (0
// when unset), so that the script's reading of every exit code and of reports that portcheck
// does not write today can be shown without breaking the real program.
#include <cstdio>
#include <cstdlib>

int main() {
    if (const char* name = std::getenv("STUB_OUTPUT_FILE")) {
        if (std::FILE* file = std::fopen(name, "rb")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
                std::fwrite(buffer, 1, got, stdout);
            }
            std::fclose(file);
        }
    } else if (const char* output = std::getenv("STUB_OUTPUT")) {
        std::fputs(output, stdout);
        std::fputs("\n", stdout);
    }
    const char* code = std::getenv("STUB_EXIT_CODE");
    return code ? std::atoi(code) : 0;
}
