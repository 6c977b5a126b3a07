// listener [--counts FILE] [--ready-file FILE] [--lifetime SECONDS] [--transparent]
// [--v6only-port PORT]...
// [--connect HOST:PORT HOST:PORT]... [reset:|once:|close:|data:|half:]HOST:PORT[-PORT]...
//
// Stands in for open ports in the end-to-end tests and the benchmark: listens on every numeric
// IPv4 HOST:PORT (or each port of a range), accepts every connection at once, so that no accept
// queue fills up across repeated scans, and reads and counts what arrives until the peer closes.
// It prints "ready" once every socket listens (and writes the number of sockets to the ready
// file). On SIGTERM or SIGINT, or once the lifetime has passed, it writes two lines to the counts
// file, the bytes received and then the connections accepted, and exits with 0. A probe that is
// meant to send nothing must leave the byte count at 0; a port that must not be probed at all
// leaves the connections at 0. The lifetime keeps a crashed harness from leaving it behind. On an
// endpoint marked reset: it closes each connection at once with a reset (linger 0), as a server
// that turns clients away right after the handshake. On an endpoint marked once: it stops
// listening as soon as it has accepted one connection, as `nc -l` does, and keeps that one. On
// an endpoint marked close: it closes each connection at once (a FIN); data: sends a line and
// then closes; half: shuts its sending side down at once and reads on. HOST may be [::], the
// IPv6 wildcard taking IPv4 as well (dual-stack), or [::1]. --transparent marks every listening
// socket IP_TRANSPARENT, as a server behind an nftables tproxy rule needs (root only).
// --v6only-port adds a socket that listens on [::]:PORT marked IPV6_V6ONLY (it takes no IPv4)
// and accepts nothing. --connect binds a socket to the first numeric IPv4 HOST:PORT and starts
// a non-blocking connect from there to the second, and keeps it as it is: a connecting socket
// that another socket may meet. Neither needs a HOST:PORT to listen on beside it.
//
// Plain POSIX on purpose: the tests of the Windows build run it natively beside Wine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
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

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "listener: %s\nusage: listener [--counts FILE] [--ready-file FILE] "
                 "[--lifetime SECONDS] [reset:|once:|close:|data:|half:]HOST:PORT[-PORT]...\n",
                 problem.c_str());
    std::exit(2);
}

unsigned long parsePort(const std::string& text) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || port > 65535) usage(text + " is not a port number");
    return port;
}

// A listening address: IPv4, or the dual-stack IPv6 wildcard, or IPv6 loopback.
struct Endpoint {
    sockaddr_in v4{};
    bool dualStack = false;
    bool v6Loopback = false;
    std::uint16_t port = 0;
};

bool transparent = false;

// Only numeric addresses: the tests must never make the helper look a name up.
std::vector<sockaddr_in> parseEndpoints(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) usage(text + " is not HOST:PORT");
    const std::string host = text.substr(0, colon);
    const std::string ports = text.substr(colon + 1);
    const auto dash = ports.find('-');
    const unsigned long first = parsePort(ports.substr(0, dash));
    const unsigned long last =
        dash == std::string::npos ? first : parsePort(ports.substr(dash + 1));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 || first > last) {
        usage(text + " is not a numeric IPv4 HOST:PORT[-PORT]");
    }
    std::vector<sockaddr_in> endpoints;
    for (unsigned long port = first; port <= last; ++port) {
        address.sin_port = htons(static_cast<uint16_t>(port));
        endpoints.push_back(address);
    }
    return endpoints;
}

// A socket on [::]:port that takes IPv6 alone.
int listenV6Only(unsigned long port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        die("listen [::]:" + std::to_string(port) + " (V6ONLY)");
    }
    return fd;
}

// A socket bound to `from` that has started connecting to `to`.
int connectFrom(const std::string& from, const std::string& to) {
    const std::vector<sockaddr_in> local = parseEndpoints(from);
    const std::vector<sockaddr_in> remote = parseEndpoints(to);
    if (local.size() != 1 || remote.size() != 1) usage("--connect takes two HOST:PORT");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket");
    setNonBlocking(fd);
    if (bind(fd, reinterpret_cast<const sockaddr*>(local.data()), sizeof local[0]) != 0) {
        die("bind " + from);
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(remote.data()), sizeof remote[0]) != 0 &&
        errno != EINPROGRESS) {
        die("connect " + from + " to " + to);
    }
    return fd;
}

// HOST:PORT[-PORT], HOST numeric IPv4 or [::].
std::vector<Endpoint> parseListening(const std::string& text) {
    std::vector<Endpoint> endpoints;
    constexpr std::string_view kDualStack = "[::]:";
    constexpr std::string_view kV6Loopback = "[::1]:";
    for (const std::string_view prefix : {kDualStack, kV6Loopback}) {
        if (text.rfind(prefix, 0) != 0) continue;
        for (const sockaddr_in& v4 : parseEndpoints("0.0.0.0:" + text.substr(prefix.size()))) {
            endpoints.push_back(
                {{}, prefix == kDualStack, prefix == kV6Loopback, ntohs(v4.sin_port)});
        }
        return endpoints;
    }
    for (const sockaddr_in& v4 : parseEndpoints(text)) {
        endpoints.push_back({v4, false, false, ntohs(v4.sin_port)});
    }
    return endpoints;
}

int listenOn(const Endpoint& endpoint) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &endpoint.v4.sin_addr, text, sizeof text);
    const bool ipv6 = endpoint.dualStack || endpoint.v6Loopback;
    const std::string name = (endpoint.dualStack    ? std::string("[::]")
                              : endpoint.v6Loopback ? std::string("[::1]")
                                                    : std::string(text)) +
                             ":" + std::to_string(endpoint.port);
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        die("socket");
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (transparent && setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) != 0) {
        die("IP_TRANSPARENT " + name);
    }
    int bound = -1;
    if (ipv6) {
        const int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = endpoint.dualStack ? in6addr_any : in6addr_loopback;
        any.sin6_port = htons(endpoint.port);
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&endpoint.v4), sizeof endpoint.v4);
    }
    if (bound != 0) {
        die("bind " + name);
    }
    if (listen(fd, SOMAXCONN) != 0) {
        die("listen " + name);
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

double secondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string countsFile;
    std::string readyFile;
    double lifetime = 0;  // 0: until a signal
    std::vector<Endpoint> endpoints;
    enum class Mode { keep, reset, once, close, data, half };
    std::vector<Mode> modes;  // per endpoint
    std::vector<unsigned long> v6OnlyPorts;
    std::vector<std::pair<std::string, std::string>> connects;
    constexpr std::pair<std::string_view, Mode> kMarks[] = {{"reset:", Mode::reset},
                                                            {"once:", Mode::once},
                                                            {"close:", Mode::close},
                                                            {"data:", Mode::data},
                                                            {"half:", Mode::half}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--counts" || arg == "--ready-file" || arg == "--lifetime") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--counts") countsFile = value;
            if (arg == "--ready-file") readyFile = value;
            if (arg == "--lifetime") lifetime = std::atof(value.c_str());
        } else if (arg == "--transparent") {
            transparent = true;
        } else if (arg == "--v6only-port" && i + 1 < argc) {
            v6OnlyPorts.push_back(parsePort(argv[++i]));
        } else if (arg == "--connect" && i + 2 < argc) {
            connects.emplace_back(argv[i + 1], argv[i + 2]);
            i += 2;
        } else {
            Mode mode = Mode::keep;
            std::string_view rest = arg;
            for (const auto& [mark, marked] : kMarks) {
                if (rest.rfind(mark, 0) == 0) {
                    mode = marked;
                    rest.remove_prefix(mark.size());
                    break;
                }
            }
            const std::vector<Endpoint> more = parseListening(std::string(rest));
            endpoints.insert(endpoints.end(), more.begin(), more.end());
            modes.insert(modes.end(), more.size(), mode);
        }
    }
    if (endpoints.empty() && v6OnlyPorts.empty() && connects.empty()) {
        usage("no HOST:PORT given");
    }

    // One descriptor per listening socket and per open connection.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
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
    for (const Endpoint& endpoint : endpoints) {
        fds.push_back({listenOn(endpoint), POLLIN, 0});
    }
    const std::size_t firstConnection = fds.size();
    // Held until the end, never polled: they only have to be there.
    std::vector<int> held;
    for (const unsigned long port : v6OnlyPorts) held.push_back(listenV6Only(port));
    for (const auto& [from, to] : connects) held.push_back(connectFrom(from, to));

    if (!readyFile.empty()) {
        FILE* ready = std::fopen(readyFile.c_str(), "w");
        if (ready == nullptr) die("open " + readyFile);
        std::fprintf(ready, "%zu\n", endpoints.size());
        std::fclose(ready);
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);

    unsigned long long total = 0;
    unsigned long long accepted = 0;
    bool stopping = false;
    while (!stopping) {
        if (lifetime > 0 && secondsSince(start) > lifetime) break;
        const int timeoutMs = lifetime > 0 ? 500 : -1;
        if (poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs) < 0) {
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
                const Mode mode = modes[i - firstListener];
                if (mode == Mode::reset) {
                    closeWithReset(connection);
                    continue;
                }
                if (mode == Mode::data) {
                    constexpr char kLine[] = "hello\n";
                    [[maybe_unused]] const ssize_t sent =
                        send(connection, kLine, sizeof kLine - 1, MSG_NOSIGNAL);
                }
                if (mode == Mode::close || mode == Mode::data) {
                    close(connection);
                    continue;
                }
                if (mode == Mode::half) shutdown(connection, SHUT_WR);
                setNonBlocking(connection);
                fds.push_back({connection, POLLIN, 0});
                if (mode == Mode::once) {
                    close(fds[i].fd);
                    fds[i].fd = -1;  // poll passes over it from now on
                    break;
                }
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
        if (fds[i].fd < 0) continue;
        for (int connection; (connection = accept(fds[i].fd, nullptr, nullptr)) >= 0;) {
            setNonBlocking(connection);
            fds.push_back({connection, POLLIN, 0});
            ++accepted;
        }
    }
    for (std::size_t i = firstConnection; i < fds.size(); ++i) {
        drain(fds[i].fd, total);
    }

    if (countsFile.empty()) return 0;
    FILE* out = std::fopen(countsFile.c_str(), "w");
    if (out == nullptr) {
        die("open " + countsFile);
    }
    std::fprintf(out, "%llu\n%llu\n", total, accepted);
    if (std::fclose(out) != 0) {
        die("write " + countsFile);
    }
    return 0;
}
