#include "platform/connect_options.h"

namespace portcheck {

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
