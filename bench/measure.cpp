// Benchmark helper: runs one command and reports its wall time, CPU time and peak RSS.
//
//   measure --stats F --stdout F [--stderr F] [--args-file F] [--limit SECONDS] -- CMD ARG...
//
// GNU time prints the wall time in hundredths of a second, too coarse for runs of a few
// milliseconds, so this measures with CLOCK_MONOTONIC around posix_spawn and wait4. wait4's
// rusage covers the command and every descendant it waited for (ru_maxrss is the largest of them),
// so a shell loop around many short processes is measured as a whole.
//
// --args-file appends one argument per line, which keeps a 65,535-port command line out of the
// calling shell. --limit kills the command's process group when it runs too long, so every timed
// run is bounded.
//
// The stats file holds one line: wall_s user_s sys_s maxrss_kb exit_status killed(0/1).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t timedOut = 0;

void onAlarm(int) {
    timedOut = 1;
}

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::string statsFile, stdoutFile, stderrFile = "/dev/null", argsFile;
    unsigned limit = 0;
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) break;
        if (arg == "--stats")
            statsFile = argv[++i];
        else if (arg == "--stdout")
            stdoutFile = argv[++i];
        else if (arg == "--stderr")
            stderrFile = argv[++i];
        else if (arg == "--args-file")
            argsFile = argv[++i];
        else if (arg == "--limit")
            limit = static_cast<unsigned>(std::atoi(argv[++i]));
        else
            break;
    }
    if (statsFile.empty() || stdoutFile.empty() || i >= argc) {
        std::fprintf(stderr,
                     "usage: measure --stats F --stdout F [--stderr F] [--args-file F] "
                     "[--limit S] -- CMD ARG...\n");
        return 2;
    }

    std::vector<std::string> extra;
    if (!argsFile.empty()) {
        std::ifstream in(argsFile);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) extra.push_back(line);
    }
    std::vector<char*> childArgv;
    for (int k = i; k < argc; ++k) childArgv.push_back(argv[k]);
    for (auto& s : extra) childArgv.push_back(s.data());
    childArgv.push_back(nullptr);

    // The pause at the end of a run returns at once when standard input is not a terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    struct sigaction sa {};
    sa.sa_handler = onAlarm;  // no SA_RESTART: wait4 must return when the limit is reached
    sigaction(SIGALRM, &sa, nullptr);

    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, childArgv[0], &actions, &attr, childArgv.data(), environ);
    if (rc != 0) {
        std::fprintf(stderr, "measure: cannot start %s: %s\n", childArgv[0], std::strerror(rc));
        return 127;
    }
    if (limit > 0) alarm(limit);

    int status = 0;
    rusage ru{};
    bool killed = false;
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            std::perror("measure: wait4");
            return 2;
        }
        if (timedOut != 0 && !killed) {
            kill(-pid, SIGKILL);
            killed = true;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    alarm(0);
    if (killed) kill(-pid, SIGKILL);  // leftovers of the group, if any

    double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* f = std::fopen(statsFile.c_str(), "w");
    if (f == nullptr) {
        std::perror("measure: stats file");
        return 2;
    }
    std::fprintf(f, "%.6f %.6f %.6f %ld %d %d\n", wall, seconds(ru.ru_utime), seconds(ru.ru_stime),
                 ru.ru_maxrss, exitStatus, killed ? 1 : 0);
    std::fclose(f);
    return 0;
}
