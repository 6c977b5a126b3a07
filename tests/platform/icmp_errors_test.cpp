#include "platform/icmp_errors.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/winsock_codes.h"
#include "probe/socket_error_text.h"
#ifdef _WIN32
#include "platform/win32.h"
#include "support/loopback_server.h"
#include "support/windows_host.h"
#else
#include <cerrno>

#include "platform/errno_to_winsock.h"
#endif

namespace portcheck {
namespace {

// Every ICMP error that Linux's TCP ends a connect with, and a few that it does not: the text
// the report prints, and the errno Linux gives (0 where it ends nothing). Where that errno has
// no Winsock name, Windows keeps its own WSAEHOSTUNREACH.
struct IcmpCase {
    IcmpError error;
    const char* text;
    int linuxErrno;
};
#ifdef _WIN32
#define LINUX_ERRNO(name) 0
#else
#define LINUX_ERRNO(name) name
#endif
const IcmpCase kIcmpCases[] = {
    {{false, 3, 0}, "network unreachable", LINUX_ERRNO(ENETUNREACH)},
    {{false, 3, 1}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 3, 2}, "error 10042", LINUX_ERRNO(ENOPROTOOPT)},
    {{false, 3, 3}, "connection refused - port closed or rejected", LINUX_ERRNO(ECONNREFUSED)},
    {{false, 3, 4}, "host unreachable", 0},
    {{false, 3, 5}, "error 10045", LINUX_ERRNO(EOPNOTSUPP)},
    {{false, 3, 6}, "network unreachable", LINUX_ERRNO(ENETUNREACH)},
    {{false, 3, 7}, "error 10064", LINUX_ERRNO(EHOSTDOWN)},
    {{false, 3, 8}, "host unreachable", LINUX_ERRNO(ENONET)},
    {{false, 3, 9}, "network unreachable", LINUX_ERRNO(ENETUNREACH)},
    {{false, 3, 10}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 3, 11}, "network unreachable", LINUX_ERRNO(ENETUNREACH)},
    {{false, 3, 12}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 3, 13}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},  // admin prohibited
    {{false, 3, 14}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 3, 15}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 3, 16}, "host unreachable", 0},
    {{false, 11, 0}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 11, 1}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{false, 12, 0}, "host unreachable", LINUX_ERRNO(EPROTO)},
    {{false, 4, 0}, "host unreachable", 0},  // source quench
    {{true, 1, 0}, "network unreachable", LINUX_ERRNO(ENETUNREACH)},
    {{true, 1, 1}, "access denied - local firewall/policy", LINUX_ERRNO(EACCES)},
    {{true, 1, 2}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{true, 1, 3}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{true, 1, 4}, "connection refused - port closed or rejected", LINUX_ERRNO(ECONNREFUSED)},
    {{true, 1, 5}, "access denied - local firewall/policy", LINUX_ERRNO(EACCES)},
    {{true, 1, 6}, "access denied - local firewall/policy", LINUX_ERRNO(EACCES)},
    {{true, 1, 7}, "host unreachable", LINUX_ERRNO(EPROTO)},
    {{true, 2, 0}, "host unreachable", 0},  // packet too big
    {{true, 3, 0}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{true, 3, 1}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
    {{true, 4, 0}, "host unreachable", LINUX_ERRNO(EPROTO)},
    // ICMPv4's Destination Unreachable type number, read as ICMPv6: Time Exceeded.
    {{true, 3, 3}, "host unreachable", LINUX_ERRNO(EHOSTUNREACH)},
};
#undef LINUX_ERRNO

std::string describe(const IcmpError& error) {
    return std::string(error.ipv6 ? "ICMPv6" : "ICMP") + " type " + std::to_string(error.type) +
           " code " + std::to_string(error.code);
}

// A reader that gives one error and counts its calls.
IcmpError gScriptedError;
int gReads = 0;
bool readScripted(std::uintptr_t /*socket*/, IcmpError* error) {
    ++gReads;
    *error = gScriptedError;
    return true;
}
bool readNothing(std::uintptr_t /*socket*/, IcmpError* /*error*/) {
    ++gReads;
    return false;
}

TEST(ConnectErrorAfterIcmp, HostUnreachableReadsAsTheIcmpErrorSays) {
    for (const IcmpCase& c : kIcmpCases) {
        gScriptedError = c.error;
        EXPECT_EQ(describeSocketError(connectErrorAfterIcmp(kWsaeHostUnreach, 7, readScripted)),
                  c.text)
            << describe(c.error);
    }
}

#ifndef _WIN32
TEST(ConnectErrorAfterIcmp, TextsAreLinuxOwn) {
    for (const IcmpCase& c : kIcmpCases) {
        if (c.linuxErrno == 0) continue;
        const int linuxCode = winsockCodeFromErrno(c.linuxErrno);
        // An errno without a Winsock name would print Linux's own number.
        if (linuxCode == c.linuxErrno) {
            EXPECT_EQ(winsockCodeOfIcmpError(c.error), 0) << describe(c.error);
        } else {
            EXPECT_EQ(describeSocketError(linuxCode), c.text) << describe(c.error);
        }
    }
}
#endif

TEST(ConnectErrorAfterIcmp, EveryTypeAndCodeGivesAKnownCodeOrKeepsWindows) {
    // Only Destination Unreachable and Time Exceeded end a connect with a code of their own.
    for (const bool ipv6 : {false, true}) {
        for (int type = 0; type < 256; ++type) {
            for (int code = 0; code < 256; ++code) {
                const IcmpError error{ipv6, static_cast<std::uint8_t>(type),
                                      static_cast<std::uint8_t>(code)};
                const int result = winsockCodeOfIcmpError(error);
                const bool ending = type == (ipv6 ? 1 : 3) || type == (ipv6 ? 3 : 11);
                if (!ending) {
                    EXPECT_EQ(result, 0) << describe(error);
                } else {
                    EXPECT_TRUE(result == 0 || result == kWsaeNetUnreach ||
                                result == kWsaeHostUnreach || result == kWsaeConnRefused ||
                                result == kWsaeAcces || result == kWsaeNoProtoOpt ||
                                result == kWsaeOpNotSupp || result == kWsaeHostDown)
                        << describe(error) << ": " << result;
                }
            }
        }
    }
}

TEST(ConnectErrorAfterIcmp, OtherFailuresAndAMissingReaderKeepTheCode) {
    gScriptedError = {false, 3, 3};
    gReads = 0;
    for (const int code : {kWsaeConnRefused, kWsaeTimedOut, kWsaeNetUnreach, kWsaeAcces, 0}) {
        EXPECT_EQ(connectErrorAfterIcmp(code, 7, readScripted), code);
    }
    EXPECT_EQ(gReads, 0) << "the ICMP error was read for a failure that is not one";

    // Without the call (before Windows 10 2004), or without an ICMP error since the connect.
    EXPECT_EQ(connectErrorAfterIcmp(kWsaeHostUnreach, 7, nullptr), kWsaeHostUnreach);
    EXPECT_EQ(connectErrorAfterIcmp(kWsaeHostUnreach, 7, readNothing), kWsaeHostUnreach);
    EXPECT_EQ(gReads, 1);
}

#ifdef _WIN32
// The system's reader: found where ws2_32 exports WSAGetIcmpErrorInfo (Windows 10 2004 and
// later), missing under Wine, which lacks it; a socket whose connect met a refusal, not an ICMP
// error, reads none (WSANO_DATA), and its host-unreachable failure would keep its code.
TEST(SystemIcmpErrorReader, FoundWhereWindowsHasItAndReadsNoErrorAfterARefusal) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const HMODULE ws2 = GetModuleHandleA("ws2_32.dll");
    ASSERT_NE(ws2, nullptr);
    const bool exported = GetProcAddress(ws2, "WSAGetIcmpErrorInfo") != nullptr;
    const IcmpErrorReader read = systemIcmpErrorReader();
    EXPECT_EQ(read != nullptr, exported);
    if (!onRealWindows()) {
        EXPECT_FALSE(exported) << "this Wine has WSAGetIcmpErrorInfo: test it as on Windows";
    }

    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(socket, INVALID_SOCKET);
    const auto handle = static_cast<std::uintptr_t>(socket);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    closed.sin_port = htons(static_cast<u_short>(std::stoi(closedLoopbackPort())));
    EXPECT_NE(::connect(socket, reinterpret_cast<const sockaddr*>(&closed), sizeof closed), 0);
    if (read != nullptr) {
        IcmpError error;
        EXPECT_FALSE(read(handle, &error));
    }
    EXPECT_EQ(connectErrorAfterIcmp(kWsaeHostUnreach, handle, read), kWsaeHostUnreach);
    closesocket(socket);
    WSACleanup();
}
#endif

}  // namespace
}  // namespace portcheck
