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

/// Windows' reader, WSAGetIcmpErrorInfo (Windows 10 2004 and later), found at run time; null
/// where ws2_32 lacks it (older Windows, Wine), so that the failure keeps Windows' own code.
/// Built for Windows only.
IcmpErrorReader systemIcmpErrorReader();

}  // namespace portcheck
