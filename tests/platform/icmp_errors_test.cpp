#include "platform/icmp_errors.h"

#include <gtest/gtest.h>

#include <cstring>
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
// What a scripted getsockopt answers, and what it was asked.
struct OptionAnswer {
    int result = 0;  // 0, or the failure's Winsock code
    int length = 0;  // the answer's length in bytes, when it succeeds
    int protocol = 0;
    std::uint8_t type = 0;
    std::uint8_t code = 0;
};
OptionAnswer gAnswer;
int gLevel = -1;
int gOption = -1;
int gAskedLength = -1;
std::uintptr_t gSocket = 0;

// ICMP_ERROR_INFO as the SDK's ws2ipdef.h lays it out: SOCKADDR_INET (28 bytes), then the
// protocol (an int-sized IPPROTO), the type and the code; 36 bytes with the padding.
constexpr int kIcmpErrorInfoSize = 36;
constexpr int kProtocolOffset = 28;
constexpr int kTypeOffset = 32;
constexpr int kCodeOffset = 33;
static_assert(sizeof(SOCKADDR_INET) == kProtocolOffset);

int getScripted(std::uintptr_t socket, int level, int option, char* value, int* length) {
    gSocket = socket;
    gLevel = level;
    gOption = option;
    gAskedLength = *length;
    if (gAnswer.result != 0) return gAnswer.result;
    if (*length >= kIcmpErrorInfoSize) {
        std::memset(value, 0x5a, static_cast<std::size_t>(*length));
        std::memcpy(value + kProtocolOffset, &gAnswer.protocol, sizeof gAnswer.protocol);
        value[kTypeOffset] = static_cast<char>(gAnswer.type);
        value[kCodeOffset] = static_cast<char>(gAnswer.code);
    }
    *length = gAnswer.length;
    return 0;
}

// The reader asks for TCP_ICMP_ERROR_INFO (the SDK's ws2ipdef.h: option 19 at IPPROTO_TCP) with
// room for a whole ICMP_ERROR_INFO; an answer of that length is the error, of either family; an
// empty answer (no ICMP error since the connect, which WSAGetIcmpErrorInfo turns into
// WSANO_DATA), a refused option (WSAENOPROTOOPT: before Windows 10 2004, and Wine) or any other
// failure is none, and the connect's failure keeps Windows' code.
TEST(ReadIcmpErrorInfo, AsksForTheOptionAndReadsWhatItAnswers) {
    struct Case {
        OptionAnswer answer;
        bool read;
        IcmpError expected;
        const char* what;
    };
    const Case cases[] = {
        {{0, kIcmpErrorInfoSize, IPPROTO_ICMP, 3, 3}, true, {false, 3, 3}, "IPv4 port unreachable"},
        {{0, kIcmpErrorInfoSize, IPPROTO_ICMP, 3, 0}, true, {false, 3, 0}, "IPv4 net unreachable"},
        {{0, kIcmpErrorInfoSize, IPPROTO_ICMP, 11, 0}, true, {false, 11, 0}, "IPv4 TTL exceeded"},
        {{0, kIcmpErrorInfoSize, IPPROTO_ICMPV6, 1, 4},
         true,
         {true, 1, 4},
         "IPv6 port unreachable"},
        {{0, kIcmpErrorInfoSize, IPPROTO_ICMPV6, 1, 1}, true, {true, 1, 1}, "IPv6 prohibited"},
        {{0, kIcmpErrorInfoSize, IPPROTO_ICMPV6, 3, 0}, true, {true, 3, 0}, "IPv6 hop limit"},
        {{0, 0, 0, 0, 0}, false, {}, "empty answer"},
        {{0, kIcmpErrorInfoSize - 1, IPPROTO_ICMP, 3, 3}, false, {}, "short answer"},
        {{0, kIcmpErrorInfoSize, IPPROTO_TCP, 3, 3}, false, {}, "not an ICMP protocol"},
        {{kWsaeNoProtoOpt, 0, 0, 0, 0}, false, {}, "option refused"},
        {{kWsaeNotSock, 0, 0, 0, 0}, false, {}, "other failure"},
    };
    for (const Case& c : cases) {
        gAnswer = c.answer;
        gLevel = gOption = gAskedLength = -1;
        IcmpError error{true, 0xee, 0xee};
        const bool read = readIcmpErrorInfo(getScripted, 4242, &error);
        EXPECT_EQ(gSocket, 4242U) << c.what;
        EXPECT_EQ(gLevel, IPPROTO_TCP) << c.what;
        EXPECT_EQ(gOption, 19) << c.what;
        EXPECT_GE(gAskedLength, kIcmpErrorInfoSize) << c.what;
        EXPECT_EQ(read, c.read) << c.what;
        if (!c.read) continue;
        EXPECT_EQ(error.ipv6, c.expected.ipv6) << c.what;
        EXPECT_EQ(error.type, c.expected.type) << c.what;
        EXPECT_EQ(error.code, c.expected.code) << c.what;
    }
}

// The system's reader is always there: the option is asked for on every Windows, and where it is
// refused the failure keeps its code. On Windows itself (every runner of the workflow is later
// than Windows 10 2004) the option is known; under Wine it is refused. A socket whose connect met
// a refusal, not an ICMP error, reads none, and its host-unreachable failure would keep its code.
TEST(SystemIcmpErrorReader, KnownOnWindowsAndReadsNoErrorAfterARefusal) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const IcmpErrorReader read = systemIcmpErrorReader();
    ASSERT_NE(read, nullptr);

    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(socket, INVALID_SOCKET);
    const auto handle = static_cast<std::uintptr_t>(socket);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    closed.sin_port = htons(static_cast<u_short>(std::stoi(closedLoopbackPort())));
    EXPECT_NE(::connect(socket, reinterpret_cast<const sockaddr*>(&closed), sizeof closed), 0);

    char answer[64] = {};
    int length = sizeof answer;
    const int result = ::getsockopt(socket, IPPROTO_TCP, 19, answer, &length);
    const int code = result == 0 ? 0 : WSAGetLastError();
    if (onRealWindows()) {
        EXPECT_EQ(code, 0) << "TCP_ICMP_ERROR_INFO is refused on this Windows";
        if (code == 0) {
            EXPECT_EQ(length, 0) << "an ICMP error after a refusal";
        }
    } else {
        EXPECT_EQ(code, kWsaeNoProtoOpt)
            << "this Wine answers TCP_ICMP_ERROR_INFO: test it as on Windows";
    }

    IcmpError error;
    EXPECT_FALSE(read(handle, &error));
    EXPECT_EQ(connectErrorAfterIcmp(kWsaeHostUnreach, handle, read), kWsaeHostUnreach);
    closesocket(socket);
    WSACleanup();
}
#endif

}  // namespace
}  // namespace portcheck
