// listener COUNT_FILE [reset:]HOST:PORT [[reset:]HOST:PORT...]
//
// Test helper for the end-to-end tests: listens on every numeric IPv4 HOST:PORT, accepts every
// connection and counts the connections and the bytes it receives. On an endpoint marked reset:
// it closes each connection at once with a reset (linger 0), as a server that turns clients away
// right after the handshake. It prints "ready" once every
// socket listens, and on SIGTERM or SIGINT writes two lines to COUNT_FILE, the byte count and then
// the number of accepted connections, and exits with 0. A probe that is meant to send nothing must
// leave the byte count at 0; a port that must not be probed at all leaves the connections at 0.
//
// Plain POSIX on purpose: the tests of the Windows build run it natively beside Wine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The signal handler only writes to this pipe, so the poll loop wakes without a race between
// checking a flag and going to sleep.
int stopPipe[2] = {-1, -1};

void onStopSignal(int /*signal*/) {
    const int savedErrno = errno;
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "listener: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        die("fcntl");
    }
}

// Only numeric addresses: the tests must never make the helper look a name up.
sockaddr_in parseEndpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "listener: %s is not HOST:PORT\n", text.c_str());
        std::exit(2);
    }
    const std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (portText.empty() || *end != '\0' || port > 65535 ||
        inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "listener: %s is not a numeric IPv4 HOST:PORT\n", text.c_str());
        std::exit(2);
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

constexpr char kResetMark[] = "reset:";

bool isResetting(const std::string& text) {
    return text.rfind(kResetMark, 0) == 0;
}

int listenOn(std::string text) {
    if (isResetting(text)) text.erase(0, sizeof kResetMark - 1);
    const sockaddr_in address = parseEndpoint(text);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        die("socket");
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        die("bind " + text);
    }
    if (listen(fd, SOMAXCONN) != 0) {
        die("listen " + text);
    }
    setNonBlocking(fd);
    return fd;
}

void closeWithReset(int fd) {
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd);
}

// Reads what is waiting on a connection; returns false once the peer has closed it.
bool drain(int fd, unsigned long long& total) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            total += static_cast<unsigned long long>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: listener COUNT_FILE [reset:]HOST:PORT [[reset:]HOST:PORT...]\n");
        return 2;
    }
    if (pipe(stopPipe) != 0) {
        die("pipe");
    }
    setNonBlocking(stopPipe[1]);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A probe that resets its connection must not end the helper.
    signal(SIGPIPE, SIG_IGN);

    std::vector<pollfd> fds;
    fds.push_back({stopPipe[0], POLLIN, 0});
    const std::size_t firstListener = fds.size();
    std::vector<bool> resetting(firstListener);
    for (int i = 2; i < argc; ++i) {
        fds.push_back({listenOn(argv[i]), POLLIN, 0});
        resetting.push_back(isResetting(argv[i]));
    }
    const std::size_t firstConnection = fds.size();

    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    unsigned long long total = 0;
    unsigned long long accepted = 0;
    bool stopping = false;
    while (!stopping) {
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            die("poll");
        }
        stopping = (fds[0].revents & POLLIN) != 0;
        for (std::size_t i = firstListener; i < firstConnection; ++i) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            for (;;) {
                const int connection = accept(fds[i].fd, nullptr, nullptr);
                if (connection < 0) {
                    break;
                }
                ++accepted;
                if (resetting[i]) {
                    closeWithReset(connection);
                    continue;
                }
                setNonBlocking(connection);
                fds.push_back({connection, POLLIN, 0});
            }
        }
        for (std::size_t i = firstConnection; i < fds.size();) {
            if (fds[i].revents != 0 && !drain(fds[i].fd, total)) {
                close(fds[i].fd);
                fds[i] = fds.back();
                fds.pop_back();
            } else {
                ++i;
            }
        }
    }

    // Count what is still queued, on open connections and on connections not yet accepted, so
    // that bytes sent just before the stop are not missed.
    for (std::size_t i = firstListener; i < firstConnection; ++i) {
        for (int connection; (connection = accept(fds[i].fd, nullptr, nullptr)) >= 0;) {
            setNonBlocking(connection);
            fds.push_back({connection, POLLIN, 0});
            ++accepted;
        }
    }
    for (std::size_t i = firstConnection; i < fds.size(); ++i) {
        drain(fds[i].fd, total);
    }

    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        die(std::string("open ") + argv[1]);
    }
    std::fprintf(out, "%llu\n%llu\n", total, accepted);
    if (std::fclose(out) != 0) {
        die(std::string("write ") + argv[1]);
    }
    return 0;
}
