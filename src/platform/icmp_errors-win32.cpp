#include "platform/icmp_errors.h"

#include <cstring>

#include "platform/win32.h"

namespace portcheck {
namespace {

// The IPPROTO_TCP option that gives the ICMP error which ended the last connect (Windows 10 2004
// and later; the SDK's ws2ipdef.h, which MinGW's headers lack, as TCP_ICMP_ERROR_INFO).
// WSAGetIcmpErrorInfo, which Microsoft's page for it lists under Ws2_32.dll, is no export: the
// SDK's ws2tcpip.h makes it an inline wrapper (WS2TCPIP_INLINE) of getsockopt at this level and
// option, which reads an answer of length 0 as "no ICMP error since the last connect"
// (WSANO_DATA). So the option is asked for here, as that wrapper does.
constexpr int kTcpIcmpErrorInfo = 19;

// ICMP_ERROR_INFO, as the SDK's ws2ipdef.h and Microsoft's page for the structure define it: the
// error's source address, its protocol (IPPROTO_ICMP or IPPROTO_ICMPV6), type and code.
struct IcmpErrorInfo {
    SOCKADDR_INET source;
    int protocol;  // an IPPROTO, an enumeration of int's size
    UINT8 type;
    UINT8 code;
};

int systemGetSocketOption(std::uintptr_t socket, int level, int option, char* value, int* length) {
    return ::getsockopt(static_cast<SOCKET>(socket), level, option, value, length) == 0
               ? 0
               : WSAGetLastError();
}

bool readSystemIcmpError(std::uintptr_t socket, IcmpError* error) {
    return readIcmpErrorInfo(systemGetSocketOption, socket, error);
}

}  // namespace

bool readIcmpErrorInfo(SocketOptionGetter get, std::uintptr_t socket, IcmpError* error) {
    IcmpErrorInfo info{};
    int length = sizeof info;
    // Any failure is no answer: WSAENOPROTOOPT before Windows 10 2004 and under Wine, where the
    // connect's failure then keeps Windows' own code.
    if (get(socket, IPPROTO_TCP, kTcpIcmpErrorInfo, reinterpret_cast<char*>(&info), &length) != 0) {
        return false;
    }
    if (length < static_cast<int>(sizeof info)) return false;  // 0: no ICMP error since connect
    if (info.protocol != IPPROTO_ICMP && info.protocol != IPPROTO_ICMPV6) return false;
    error->ipv6 = info.protocol == IPPROTO_ICMPV6;
    error->type = info.type;
    error->code = info.code;
    return true;
}

IcmpErrorReader systemIcmpErrorReader() {
    return readSystemIcmpError;
}

}  // namespace portcheck
