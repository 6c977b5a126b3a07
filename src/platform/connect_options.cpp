#include "platform/connect_options.h"

#include <algorithm>

namespace portcheck {
namespace {

constexpr std::int32_t kLongestRefusalMs = 1000;
// Enough for a time-out of more than a day; the retry times stay within 32 bits.
constexpr int kMostRetries = 20;

}  // namespace

SynRetransmission probeSynRetransmission(std::int32_t timeoutMs) {
    const std::int32_t refusalMs = std::min(kLongestRefusalMs, timeoutMs / 2);
    SynRetransmission parameters{};
    for (int retries = 1; retries <= kMostRetries; ++retries) {
        // The refusal's tries, one RTO apart, share refusalMs.
        const std::int32_t rtt = std::max<std::int32_t>(1, refusalMs / (3 * retries));
        parameters = {static_cast<std::uint16_t>(rtt), static_cast<std::uint8_t>(retries)};
        if (silentAttemptEndsAtMs(parameters) > timeoutMs + timeoutMs / 10) break;
    }
    return parameters;
}

std::int32_t initialRtoMs(SynRetransmission parameters) {
    return 3 * std::int32_t{parameters.rttEstimateMs};
}

std::int32_t refusalReportedAtMs(SynRetransmission parameters) {
    return initialRtoMs(parameters) * parameters.maxSynRetransmissions;
}

std::int32_t silentRetryAtMs(SynRetransmission parameters, int retry) {
    // The waits before retries 1, 2, 3 ... are RTO, 2 RTO, 4 RTO ...: retry n goes out at
    // (2^n - 1) RTO.
    return initialRtoMs(parameters) * ((std::int32_t{1} << retry) - 1);
}

std::int32_t silentAttemptEndsAtMs(SynRetransmission parameters) {
    // After the last retry the wait doubles once more before the attempt is given up.
    return silentRetryAtMs(parameters, parameters.maxSynRetransmissions + 1);
}

}  // namespace portcheck
