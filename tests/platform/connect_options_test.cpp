#include "platform/connect_options.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// What a probe socket asks for keeps the report's distinctions within the probe's time-out,
// whatever whole time-out the probes have.
TEST(ProbeSynRetransmission, KeepsWindowsRetryingPastEveryTimeoutFromOneToTenSeconds) {
    for (std::int32_t timeoutMs = 1000; timeoutMs <= 10000; timeoutMs += 1000) {
        const SynRetransmission p = probeSynRetransmission(timeoutMs);
        SCOPED_TRACE(testing::Message() << timeoutMs << " ms: RTT " << p.rttEstimateMs << " ms, "
                                        << int{p.maxSynRetransmissions} << " retries");
        ASSERT_GE(p.maxSynRetransmissions, 1);
        // A dropped SYN is sent again before the time-out, and Windows does not give up first:
        // the probe's own time-out ends a silent attempt, which then reads as the time-out.
        EXPECT_LT(silentRetryAtMs(p, p.maxSynRetransmissions), timeoutMs);
        EXPECT_GT(silentAttemptEndsAtMs(p), timeoutMs);
        // A reset answered by every retry reads as refused after about 1 s, in the first half of
        // the time-out, so a slow round trip still leaves room.
        const std::int32_t refusalMs = refusalReportedAtMs(p);
        EXPECT_LE(refusalMs, timeoutMs / 2);
        EXPECT_NEAR(refusalMs, std::min(1000, timeoutMs / 2), 100);
    }
}

TEST(ProbeSynRetransmission, HoldsForTheProbesOwnTimeout) {
    const SynRetransmission p = probeSynRetransmission(kProbeTimeoutMs);
    EXPECT_GT(silentAttemptEndsAtMs(p), kProbeTimeoutMs);
    EXPECT_LE(refusalReportedAtMs(p), kProbeTimeoutMs / 2);
}

}  // namespace
}  // namespace portcheck
