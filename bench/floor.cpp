// Benchmark helper: the floor for a sweep of many ports, the least work that tries a TCP
// handshake with each of them: as many threads as processors take the ports in turn, and each
// makes a non-blocking connect, waits for it with poll (up to portcheck's time-out), and closes
// the socket. No resolver, no report, no pool.
//
//   floor ADDRESS FIRST LAST TIMEOUT_MS     prints "open N of M"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

bool handshake(const sockaddr_in& target, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool open = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        open = true;
    } else if (errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        open = ::poll(&wait, 1, timeoutMs) == 1 &&
               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    ::close(fd);
    return open;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: floor ADDRESS FIRST LAST TIMEOUT_MS\n");
        return 2;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    if (::inet_pton(AF_INET, argv[1], &target.sin_addr) != 1) return 2;
    const long first = std::strtol(argv[2], nullptr, 10);
    const long last = std::strtol(argv[3], nullptr, 10);
    const int timeoutMs = static_cast<int>(std::strtol(argv[4], nullptr, 10));

    std::atomic<long> next{first};
    std::atomic<long> open{0};
    std::vector<std::thread> threads;
    const unsigned count =
        std::thread::hardware_concurrency() == 0 ? 1 : std::thread::hardware_concurrency();
    for (unsigned t = 0; t < count; ++t) {
        threads.emplace_back([&] {
            sockaddr_in mine = target;
            for (long port = next++; port <= last; port = next++) {
                mine.sin_port = htons(static_cast<unsigned short>(port));
                if (handshake(mine, timeoutMs)) ++open;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::printf("open %ld of %ld\n", open.load(), last - first + 1);
    return 0;
}
