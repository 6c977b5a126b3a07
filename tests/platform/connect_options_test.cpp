#include "platform/connect_options.h"

#include <gtest/gtest.h>

#include "probe/dispatch.h"

namespace portcheck {
namespace {

// The model of Windows' handshake retries, against figures Windows is known to show: the
// classic 21 s connect time-out (a 3 s RTO, two retries), and a refusal after about 2 s with
// today's 1 s RTO (4 s where four retries are configured).
TEST(SynRetransmissionTimes, MatchWindowsKnownFigures) {
    struct Case {
        SynRetransmission parameters;
        std::int32_t rtoMs;
        std::int32_t refusalMs;
        std::int32_t firstRetryMs;
        std::int32_t secondRetryMs;
        std::int32_t endMs;
    };
    const Case cases[] = {
        {{1000, 2}, 3000, 6000, 3000, 9000, 21000},
        {{333, 2}, 999, 1998, 999, 2997, 6993},
        {{333, 4}, 999, 3996, 999, 2997, 30969},
        {{100, 0}, 300, 0, 300, 900, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RTT " << c.parameters.rttEstimateMs << " ms, "
                                        << int{c.parameters.maxSynRetransmissions} << " retries");
        EXPECT_EQ(initialRtoMs(c.parameters), c.rtoMs);
        EXPECT_EQ(refusalReportedAtMs(c.parameters), c.refusalMs);
        EXPECT_EQ(silentRetryAtMs(c.parameters, 1), c.firstRetryMs);
        EXPECT_EQ(silentRetryAtMs(c.parameters, 2), c.secondRetryMs);
        EXPECT_EQ(silentAttemptEndsAtMs(c.parameters), c.endMs);
    }
}

// What a probe socket asks for keeps the report's distinctions within the probe's time-out.
TEST(ProbeSynRetransmission, RefusalComesWellWithinTheTimeout) {
    // A reset answered by every retry: the refusal's last retry, and the refusal, in the first
    // half of the time-out, so a slow round trip still leaves room.
    EXPECT_LE(refusalReportedAtMs(kProbeSynRetransmission), kProbeTimeoutMs / 2);
    EXPECT_GE(kProbeSynRetransmission.maxSynRetransmissions, 1);
}

TEST(ProbeSynRetransmission, DroppedSynIsSentAgainWithinTheTimeout) {
    const SynRetransmission p = kProbeSynRetransmission;
    // Every retry goes out before the time-out, so a lost SYN is tried again...
    EXPECT_LT(silentRetryAtMs(p, p.maxSynRetransmissions), kProbeTimeoutMs);
    // ... and Windows does not give up first: the probe's own time-out ends a silent attempt.
    EXPECT_GT(silentAttemptEndsAtMs(p), kProbeTimeoutMs);
}

}  // namespace
}  // namespace portcheck
