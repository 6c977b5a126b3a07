// How a probe socket's handshake is retried on Windows. Windows answers a reset to its SYN by
// sending the SYN again after the initial retransmission time-out, undoubled, until its retry
// limit is spent: with the system's defaults a refusal is reported after 2 s or more. A SYN that
// gets no answer is sent again with the wait doubled each time. These functions give the times
// that follow from the per-socket parameters, and the parameters a probe socket asks for, so that
// both can be checked against the probe's time-out.
#pragma once

#include <cstdint>

namespace portcheck {

/// Retransmission parameters of a TCP handshake, as Windows takes them for one socket.
struct SynRetransmission {
    std::uint16_t rttEstimateMs;         // initial round-trip estimate; the RTO is about 3 times it
    std::uint8_t maxSynRetransmissions;  // retries before the attempt is given up
};

/// What a probe socket with a wait of timeoutMs asks for: a refusal is reported after at most
/// 1 s (half the time-out, for a time-out under 2 s), and a SYN that gets no answer is sent again
/// within the time-out while the attempt outlives it by a tenth at least, so that the probe's
/// own wait, not Windows, ends it. The fewest retries that do so.
SynRetransmission probeSynRetransmission(std::int32_t timeoutMs);

/// The initial retransmission time-out: the estimate and four times its expected deviation of
/// half the estimate.
std::int32_t initialRtoMs(SynRetransmission parameters);

/// When a refusal is reported, counted from the first SYN, when every try meets a reset.
std::int32_t refusalReportedAtMs(SynRetransmission parameters);

/// When retry `retry` (1 for the first) of a SYN that gets no answer goes out.
std::int32_t silentRetryAtMs(SynRetransmission parameters, int retry);

/// When Windows gives up a handshake that gets no answer at all (it then reports a time-out).
std::int32_t silentAttemptEndsAtMs(SynRetransmission parameters);

/// Asks Windows for probeSynRetransmission(timeoutMs) on a socket about to connect, and for a
/// connect that fails on an ICMP error (as WSAEHOSTUNREACH, whatever the error: icmp_errors.h
/// reads which) instead of waiting the time-out out. Where Windows refuses either, the socket
/// keeps the system's behaviour. Built for Windows only.
void applyConnectOptions(std::uintptr_t socket, std::int32_t timeoutMs);

}  // namespace portcheck
