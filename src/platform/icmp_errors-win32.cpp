#include "platform/icmp_errors.h"

#include "platform/win32.h"

namespace portcheck {
namespace {

// ICMP_ERROR_INFO, which MinGW's headers lack: the error's source address, its protocol
// (IPPROTO_ICMP or IPPROTO_ICMPV6), type and code.
struct IcmpErrorInfo {
    SOCKADDR_INET source;
    int protocol;
    UINT8 type;
    UINT8 code;
};

using GetIcmpErrorInfo = INT(WSAAPI*)(SOCKET socket, IcmpErrorInfo* info);

// Looked up by name, not linked: a program that imports it would not start where ws2_32 lacks it.
GetIcmpErrorInfo getIcmpErrorInfo() {
    static const GetIcmpErrorInfo function = [] {
        const HMODULE ws2 = GetModuleHandleA("ws2_32.dll");
        const FARPROC found = ws2 != nullptr ? GetProcAddress(ws2, "WSAGetIcmpErrorInfo") : nullptr;
        return reinterpret_cast<GetIcmpErrorInfo>(reinterpret_cast<void (*)()>(found));
    }();
    return function;
}

bool readIcmpError(std::uintptr_t socket, IcmpError* error) {
    IcmpErrorInfo info{};
    if (getIcmpErrorInfo()(static_cast<SOCKET>(socket), &info) != 0) return false;
    error->ipv6 = info.protocol == IPPROTO_ICMPV6;
    error->type = info.type;
    error->code = info.code;
    return true;
}

}  // namespace

IcmpErrorReader systemIcmpErrorReader() {
    return getIcmpErrorInfo() != nullptr ? readIcmpError : nullptr;
}

}  // namespace portcheck
