#include "platform/connect_options.h"

#include "platform/win32.h"

namespace portcheck {
namespace {

// Windows 8 and later: the handshake's initial retransmission time-out and SYN retry limit for
// one socket. MinGW's headers do not carry the request or its record.
constexpr DWORD kTcpInitialRtoRequest = IOC_IN | IOC_VENDOR | 17;  // SIO_TCP_INITIAL_RTO

struct InitialRtoParameters {
    USHORT rttMs;
    UCHAR maxSynRetransmissions;
};
static_assert(sizeof(InitialRtoParameters) == 4);

// Windows 10 2004 and later: a connect fails when an ICMP error answers it, where otherwise it
// would wait the whole time-out out. An IPPROTO_TCP option that MinGW's headers lack.
constexpr int kTcpFailConnectOnIcmpError = 18;

}  // namespace

void applyConnectOptions(std::uintptr_t socket) {
    if (socket == static_cast<std::uintptr_t>(INVALID_SOCKET)) return;
    const SOCKET native = static_cast<SOCKET>(socket);

    // Both are refused by older systems (and ignored by Wine); the probe then works as before.
    InitialRtoParameters rto{kProbeSynRetransmission.initialRtoMs,
                             kProbeSynRetransmission.maxSynRetransmissions};
    DWORD returned = 0;
    WSAIoctl(native, kTcpInitialRtoRequest, &rto, sizeof rto, nullptr, 0, &returned, nullptr,
             nullptr);

    const DWORD on = 1;
    setsockopt(native, IPPROTO_TCP, kTcpFailConnectOnIcmpError, reinterpret_cast<const char*>(&on),
               sizeof on);
}

}  // namespace portcheck
