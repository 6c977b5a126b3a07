// What an ICMP error that answers a connection attempt reads as. Linux ends a connect on such
// an error with an errno of its own per type and code; Windows, asked to end it (Windows 10 2004
// and later), gives WSAEHOSTUNREACH for every one and the type and code on request. These
// functions give Windows the codes Linux's errno maps to, so that both builds print the same.
#pragma once

#include <cstdint>

namespace portcheck {

/// An ICMP error message, of ICMP for IPv4 or of ICMPv6.
struct IcmpError {
    bool ipv6 = false;
    std::uint8_t type = 0;
    std::uint8_t code = 0;
};

/// The Winsock code of the errno with which Linux ends a connect that `error` answers, or 0
/// where Linux does not end it (a fragmentation or size notice, an unknown type or code) or
/// ends it with an errno that has no Winsock name (a parameter problem).
int winsockCodeOfIcmpError(const IcmpError& error);

/// Reads the ICMP error that ended a socket's connect into `error`: true where the system gives
/// it, false where it cannot (no such call, no ICMP error since the connect).
using IcmpErrorReader = bool (*)(std::uintptr_t socket, IcmpError* error);

/// The code with which a connect that failed with `code` is reported: where `code` is Windows'
/// one answer to any ICMP error (WSAEHOSTUNREACH) and `read` (which may be null) gives the
/// message, the message's own code as on Linux; otherwise `code`.
int connectErrorAfterIcmp(int code, std::uintptr_t socket, IcmpErrorReader read);

/// How the reader asks a socket for an option: getsockopt's socket, level, option, buffer and
/// length (which it sets to the length of the answer); gives 0, or the failure's Winsock code.
using SocketOptionGetter = int (*)(std::uintptr_t socket, int level, int option, char* value,
                                   int* length);

/// Reads the socket's TCP_ICMP_ERROR_INFO through `get` into `error`: false where the option is
/// refused (WSAENOPROTOOPT before Windows 10 2004, and under Wine) or fails, and where its answer
/// is empty (no ICMP error since the connect). Built for Windows only.
bool readIcmpErrorInfo(SocketOptionGetter get, std::uintptr_t socket, IcmpError* error);

/// Windows' reader: readIcmpErrorInfo through getsockopt itself; never null. Built for Windows
/// only.
IcmpErrorReader systemIcmpErrorReader();

}  // namespace portcheck
