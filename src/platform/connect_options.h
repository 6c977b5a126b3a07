// How a probe socket's handshake is retried on Windows. Windows answers a reset to its SYN by
// sending the SYN again after the initial retransmission time-out, undoubled, until its retry
// limit is spent; with the system's defaults a refusal takes 2 s or more to be reported. Silence
// is retried with the wait doubled each time. These functions give the times that follow from a
// pair of parameters, so that the pair every probe socket asks for can be checked against the
// probe's time-out.
#pragma once

#include <cstdint>

namespace portcheck {

/// Retransmission parameters of a TCP handshake, as Windows takes them for one socket.
struct SynRetransmission {
    std::uint16_t initialRtoMs;          // wait before the first retry
    std::uint8_t maxSynRetransmissions;  // retries before the attempt is given up
};

/// What every probe socket asks for: a refusal is reported after about 1 s, and a SYN that gets
/// no answer is sent again after 0.5 s and 1.5 s, while the attempt outlives a 3 s time-out.
inline constexpr SynRetransmission kProbeSynRetransmission{500, 2};

/// When a refusal is reported, counted from the first SYN, when every try meets a reset.
std::int32_t refusalReportedAtMs(SynRetransmission parameters);

/// When retry `retry` (1 for the first) of a SYN that gets no answer goes out.
std::int32_t silentRetryAtMs(SynRetransmission parameters, int retry);

/// When Windows gives up a handshake that gets no answer at all (it then reports a time-out).
std::int32_t silentAttemptEndsAtMs(SynRetransmission parameters);

/// Asks Windows for kProbeSynRetransmission on a new socket, and for a connect that fails on
/// an ICMP error (host or network unreachable) instead of waiting the time-out out. Where
/// Windows refuses either, the socket keeps the system's behaviour. Does nothing for an invalid
/// socket, so the error of a failed socket() stays the calling thread's last error. Built for
/// Windows only.
void applyConnectOptions(std::uintptr_t socket);

}  // namespace portcheck
