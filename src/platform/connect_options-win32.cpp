#include "platform/connect_options.h"

#include "platform/native_socket.h"
#include "platform/win32.h"

// SIO_TCP_INITIAL_RTO and its parameter record (Windows 8 and later).
#include <mstcpip.h>

namespace portcheck {
namespace {

// Windows 10 2004 and later: a connect fails when an ICMP error answers it, where otherwise it
// would wait the whole time-out out. An IPPROTO_TCP option that MinGW's headers lack.
constexpr int kTcpFailConnectOnIcmpError = 18;

}  // namespace

void applyConnectOptions(std::uintptr_t socket, std::int32_t timeoutMs) {
    // Older systems refuse these, and Wine ignores them; the probe then works as before.
    const SynRetransmission retries = probeSynRetransmission(timeoutMs);
    TCP_INITIAL_RTO_PARAMETERS rto{};
    rto.Rtt = retries.rttEstimateMs;
    rto.MaxSynRetransmissions = retries.maxSynRetransmissions;
    DWORD returned = 0;
    WSAIoctl(native(socket), SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr,
             nullptr);

    const DWORD on = 1;
    setsockopt(native(socket), IPPROTO_TCP, kTcpFailConnectOnIcmpError,
               reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace portcheck
