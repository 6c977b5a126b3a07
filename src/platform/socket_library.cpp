#include "platform/socket_library.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace portcheck {

// POSIX sockets need no start-up.
int startSocketLibrary() {
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
#else
    return 0;
#endif
}

void stopSocketLibrary() {
#ifdef _WIN32
    WSACleanup();
#endif
}

}  // namespace portcheck
