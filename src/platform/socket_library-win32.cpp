#include "platform/socket_library.h"

#include "platform/win32.h"

namespace portcheck {

int startSocketLibrary() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void stopSocketLibrary() {
    WSACleanup();
}

}  // namespace portcheck
