#include "platform/icmp_errors.h"

#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

// ICMP for IPv4: Destination Unreachable, its codes 0 to 15 as Linux converts them for TCP
// (ENETUNREACH, EHOSTUNREACH, ENOPROTOOPT, ECONNREFUSED; code 4, fragmentation needed, adjusts
// the path MTU and ends nothing; code 8, ENONET, has no Winsock name).
constexpr int kIcmpDestinationUnreachable = 3;
constexpr int kIcmpTimeExceeded = 11;
// clang-format off
constexpr int kIcmpUnreachableCodes[] = {
    kWsaeNetUnreach, kWsaeHostUnreach, kWsaeNoProtoOpt, kWsaeConnRefused,  // 0-3
    0, kWsaeOpNotSupp, kWsaeNetUnreach, kWsaeHostDown,                     // 4-7
    0, kWsaeNetUnreach, kWsaeHostUnreach, kWsaeNetUnreach,                 // 8-11
    kWsaeHostUnreach, kWsaeHostUnreach, kWsaeHostUnreach, kWsaeHostUnreach,  // 12-15
};
// clang-format on

// ICMPv6: Destination Unreachable, codes 0 to 6 (no route, administratively prohibited, beyond
// scope, address unreachable, port unreachable, source policy, reject route); others read as
// EPROTO, which has no Winsock name. Packet Too Big ends nothing.
constexpr int kIcmp6DestinationUnreachable = 1;
constexpr int kIcmp6TimeExceeded = 3;
constexpr int kIcmp6UnreachableCodes[] = {
    kWsaeNetUnreach,  kWsaeAcces, kWsaeHostUnreach, kWsaeHostUnreach,
    kWsaeConnRefused, kWsaeAcces, kWsaeAcces,
};

template <std::size_t N>
int codeAt(const int (&codes)[N], std::uint8_t code) {
    return code < N ? codes[code] : 0;
}

}  // namespace

int winsockCodeOfIcmpError(const IcmpError& error) {
    if (error.ipv6) {
        if (error.type == kIcmp6DestinationUnreachable) {
            return codeAt(kIcmp6UnreachableCodes, error.code);
        }
        return error.type == kIcmp6TimeExceeded ? kWsaeHostUnreach : 0;
    }
    if (error.type == kIcmpDestinationUnreachable) return codeAt(kIcmpUnreachableCodes, error.code);
    return error.type == kIcmpTimeExceeded ? kWsaeHostUnreach : 0;
}

int connectErrorAfterIcmp(int code, std::uintptr_t socket, IcmpErrorReader read) {
    if (code != kWsaeHostUnreach || read == nullptr) return code;
    IcmpError error;
    if (!read(socket, &error)) return code;
    const int linuxCode = winsockCodeOfIcmpError(error);
    return linuxCode != 0 ? linuxCode : code;
}

}  // namespace portcheck
