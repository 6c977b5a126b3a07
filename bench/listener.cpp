// Benchmark helper: holds TCP listeners on loopback addresses and accepts and drops every
// connection, so that the accept queues never fill up across repeated scans (a full queue makes
// the kernel ignore SYNs, which a scanner would report as a time-out instead of an open port).
//
//   listener [--ready-file F] [--lifetime SECONDS] ADDR:PORT[-PORT] ...
//
// Exits on SIGTERM/SIGINT or when the lifetime runs out, so a crashed harness never leaves it
// behind for long.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onStop(int) {
    stopRequested = 1;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "listener: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

int openListener(const std::string& address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        errno = EINVAL;
        die("bad address " + address);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        die("bind " + address + ":" + std::to_string(port));
    if (::listen(fd, 4096) != 0) die("listen");
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string readyFile;
    double lifetime = 3600;
    std::vector<std::pair<std::string, int>> endpoints;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--ready-file" && i + 1 < argc) {
            readyFile = argv[++i];
        } else if (arg == "--lifetime" && i + 1 < argc) {
            lifetime = std::atof(argv[++i]);
        } else {
            auto colon = arg.rfind(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "listener: expected ADDR:PORT[-PORT], got %s\n", arg.c_str());
                return 2;
            }
            std::string address = arg.substr(0, colon);
            std::string range = arg.substr(colon + 1);
            int first = std::atoi(range.c_str());
            auto dash = range.find('-');
            int last = dash == std::string::npos ? first : std::atoi(range.c_str() + dash + 1);
            if (first < 1 || last > 65535 || first > last) {
                std::fprintf(stderr, "listener: bad port range %s\n", range.c_str());
                return 2;
            }
            for (int p = first; p <= last; ++p) endpoints.emplace_back(address, p);
        }
    }

    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    struct sigaction sa {};
    sa.sa_handler = onStop;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) die("epoll_create1");
    for (const auto& [address, port] : endpoints) {
        int fd = openListener(address, port);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) die("epoll_ctl");
    }

    if (!readyFile.empty()) {
        FILE* f = std::fopen(readyFile.c_str(), "w");
        if (f == nullptr) die("ready file");
        std::fprintf(f, "%zu\n", endpoints.size());
        std::fclose(f);
    }

    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    epoll_event events[256];
    while (stopRequested == 0) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (static_cast<double>(now.tv_sec - start.tv_sec) > lifetime) break;
        int n = ::epoll_wait(ep, events, 256, 500);
        for (int i = 0; i < n; ++i) {
            for (;;) {
                int c = ::accept4(events[i].data.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) break;
                ::close(c);
            }
        }
    }
    return 0;
}
