// Preloaded into portcheck by an end-to-end test: the socket() calls that the schedule in
// PORTCHECK_FAILING_SOCKETS selects fail with the errno PORTCHECK_SOCKET_ERRNO names (EMFILE,
// ENFILE or ENOBUFS; EMFILE when unset), as when another program holds the last descriptors, and
// the TCP connect() calls that PORTCHECK_FAILING_CONNECTS selects fail with EADDRNOTAVAIL, as when
// no local port is left. Schedules as fault_schedule.h reads them; every other call is the C
// library's own.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fault_schedule.h"

namespace {

using portcheck_preload::FaultSchedule;

template <class Function>
Function next(const char* name) {
    Function function = nullptr;
    void* const symbol = ::dlsym(RTLD_NEXT, name);
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

int socketErrno() {
    const char* name = std::getenv("PORTCHECK_SOCKET_ERRNO");
    if (name != nullptr && std::strcmp(name, "ENFILE") == 0) return ENFILE;
    if (name != nullptr && std::strcmp(name, "ENOBUFS") == 0) return ENOBUFS;
    return EMFILE;
}

FaultSchedule& socketSchedule() {
    static FaultSchedule instance(std::getenv("PORTCHECK_FAILING_SOCKETS"));
    return instance;
}

FaultSchedule& connectSchedule() {
    static FaultSchedule instance(std::getenv("PORTCHECK_FAILING_CONNECTS"));
    return instance;
}

std::atomic<unsigned long> sockets{0};
std::atomic<unsigned long> connects{0};
const auto loaded = portcheck_preload::loadedAt();

}  // namespace

extern "C" int socket(int domain, int type, int protocol) {
    using Socket = int (*)(int, int, int);
    static const Socket real = next<Socket>("socket");
    if (socketSchedule().selects(++sockets, portcheck_preload::sinceLoad())) {
        errno = socketErrno();
        return -1;
    }
    return real(domain, type, protocol);
}

extern "C" int connect(int socket, const sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const Connect real = next<Connect>("connect");
    const bool tcp =
        address != nullptr && (address->sa_family == AF_INET || address->sa_family == AF_INET6);
    if (tcp && connectSchedule().selects(++connects, portcheck_preload::sinceLoad())) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    return real(socket, address, length);
}
