// The probe's walk over the resolved addresses, against a scripted socket layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "probe/check_port.h"
#include "support/resource_waits.h"
#include "support/scripted_sockets.h"

namespace portcheck {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kTimeout = 2500;
NoResourceWait noWait;
constexpr char kRefused[] = "connection refused - port closed or rejected";
constexpr char kTimedOut[] = "timeout - probably blocked by firewall";

ScriptedAddress timesOut() {
    return {};
}
ScriptedAddress refuses() {
    return {0, 10035, ConnectWait::failed, 10061};
}
ScriptedAddress accepts() {
    return {0, 10035, ConnectWait::connected, 0};
}

// What must hold after every probe, whatever the script: each socket closed exactly once, the
// list handed back exactly when it was produced and nothing used after that, every wait given
// the whole time-out.
void expectCleanWalk(const ScriptedSockets& sockets) {
    for (const auto& [socket, closes] : sockets.closeCounts) {
        EXPECT_EQ(closes, 1) << "socket " << socket;
    }
    EXPECT_EQ(sockets.closeCounts.count(kInvalidSocket), 0u) << "closed an invalid socket";
    if (sockets.resolveResult == 0) {
        EXPECT_EQ(sockets.releasedLists, std::vector<int>{sockets.addresses.empty() ? -1 : 0});
    } else {
        EXPECT_TRUE(sockets.releasedLists.empty());
    }
    EXPECT_FALSE(sockets.usedAfterRelease);
    // Every connect is set up for the probe's time-out, and every wait is given it.
    for (const auto timeout : sockets.connectTimeouts) EXPECT_EQ(timeout, kTimeout);
    for (const auto timeout : sockets.waitTimeouts) EXPECT_EQ(timeout, kTimeout);
}

struct OutcomeCase {
    const char* what;
    int resolveResult;
    std::vector<ScriptedAddress> addresses;
    bool ok;
    std::string message;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.what;
}

class ProbeOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(ProbeOutcome, GivesItsText) {
    ScriptedSockets sockets;
    sockets.resolveResult = GetParam().resolveResult;
    sockets.addresses = GetParam().addresses;

    const CheckResult result = checkPort(sockets, "203.0.113.9", "443", kTimeout, noWait);

    EXPECT_EQ(result.ok, GetParam().ok);
    EXPECT_EQ(result.message, GetParam().message);
    EXPECT_EQ(sockets.calls.front(), "resolve 203.0.113.9 443");
    expectCleanWalk(sockets);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, ProbeOutcome,
    testing::Values(
        OutcomeCase{"ResolverFails", 11001, {refuses()}, false, "DNS/address error 11001"},
        OutcomeCase{"ResolverCodeBypassesTable", 10013, {}, false, "DNS/address error 10013"},
        OutcomeCase{"EmptyList", 0, {}, false, "no address"},
        OutcomeCase{"SocketFails", 0, {{10047}}, false, "socket failed: error 10047"},
        OutcomeCase{"SocketFailsWithTableCode",
                    0,
                    {{10013}},
                    false,
                    "socket failed: access denied - local firewall/policy"},
        OutcomeCase{"ConnectFailsAtOnce", 0, {{0, 10051}}, false, "network unreachable"},
        OutcomeCase{"ConnectFailsAtOnceUnlisted", 0, {{0, 10049}}, false, "error 10049"},
        OutcomeCase{"ConnectSucceedsAtOnce", 0, {{0, 0}}, true, ""},
        OutcomeCase{"WaitRunsOut", 0, {timesOut()}, false, kTimedOut},
        OutcomeCase{"WaitFails",
                    0,
                    {{0, 10035, ConnectWait::waitFailed, 10022}},
                    false,
                    "select failed: error 10022"},
        OutcomeCase{"ExceptionSetRefused", 0, {refuses()}, false, kRefused},
        OutcomeCase{"ExceptionSetHostUnreachable",
                    0,
                    {{0, 10035, ConnectWait::failed, 10065}},
                    false,
                    "host unreachable"},
        OutcomeCase{
            "PendingErrorWritesNothing", 0, {{0, 10035, ConnectWait::failed, 0}}, false, "error 0"},
        OutcomeCase{"Connected", 0, {accepts()}, true, ""},
        // A server that accepts and resets at once: the handshake completed, whichever set the
        // layer found the socket in.
        OutcomeCase{"ExceptionSetResetAfterHandshake",
                    0,
                    {{0, 10035, ConnectWait::failed, 10054}},
                    true,
                    ""},
        OutcomeCase{"WritableWithReset", 0, {{0, 10035, ConnectWait::connected, 10054}}, true, ""},
        OutcomeCase{"WritableWithAnotherError",
                    0,
                    {{0, 10035, ConnectWait::connected, 10065}},
                    false,
                    "host unreachable"},
        OutcomeCase{"NeitherSetKeepsNoAddress",
                    0,
                    {{0, 10035, ConnectWait::neither}},
                    false,
                    "no address"}),
    [](const testing::TestParamInfo<OutcomeCase>& param) { return param.param.what; });

TEST(CheckPort, FirstAddressTimesOutSecondRefuses) {
    ScriptedSockets sockets;
    sockets.addresses = {timesOut(), refuses()};

    const CheckResult result = checkPort(sockets, "twin.test", "80", kTimeout, noWait);

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kRefused);
    // The second address's refusal is there at the first look.
    EXPECT_EQ(sockets.waitTimeouts, (std::vector<std::int32_t>{kTimeout}));
    expectCleanWalk(sockets);
}

TEST(CheckPort, SecondAddressAcceptsAndTheRestIsNotTried) {
    ScriptedSockets sockets;
    sockets.addresses = {timesOut(), accepts(), refuses()};

    const CheckResult result = checkPort(sockets, "twin.test", "80", kTimeout, noWait);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(sockets.addressesTried(), 2);
    expectCleanWalk(sockets);
}

TEST(CheckPort, LastAddressSocketFailureWinsOverEarlierFailure) {
    ScriptedSockets sockets;
    sockets.addresses = {refuses(), {10047}};

    const CheckResult result = checkPort(sockets, "dual.test", "80", kTimeout, noWait);

    EXPECT_EQ(result.message, "socket failed: error 10047");
    expectCleanWalk(sockets);
}

TEST(CheckPort, NeitherSetKeepsTheEarlierText) {
    ScriptedSockets sockets;
    sockets.addresses = {refuses(), {0, 10035, ConnectWait::neither}};

    const CheckResult result = checkPort(sockets, "dual.test", "80", kTimeout, noWait);

    EXPECT_EQ(result.message, kRefused);
    EXPECT_EQ(sockets.addressesTried(), 2);
    expectCleanWalk(sockets);
}

// A handshake with this machine's own port that nothing holds the other end of any more: a met
// probe of another portcheck resets once it has waited two time-outs from after its handshake,
// which came after this probe's connect started, less the 100 ms its wait may end early. Seen
// before that, counted from the connect, it is a server behind a redirect, even when this probe's
// thread came back from its wait late; seen later, it is a meeting.
TEST(CheckPort, AMeetingSeenAfterThePartnersWaitIsRefusedHoweverLongTheOwnWaitTook) {
    constexpr std::int32_t kShortTimeout = 400;
    for (const auto waitTakes : {0ms, 380ms, 760ms}) {
        ScriptedSockets sockets;
        ScriptedAddress met = accepts();
        met.target = TcpEndpoint{false, {127, 0, 0, 1}, 40001};
        met.local = TcpEndpoint{false, {127, 0, 0, 1}, 40000};
        met.table = {0, TcpHolder::nothing};
        met.waitTakes = waitTakes;
        sockets.addresses = {met};
        const CheckResult result = checkPort(sockets, "127.0.0.1", "40001", kShortTimeout, noWait);
        if (waitTakes < 700ms) {
            EXPECT_TRUE(result.ok) << "a server behind a redirect, seen " << waitTakes.count()
                                   << " ms after the connect";
        } else {
            EXPECT_EQ(result.message, kRefused) << "seen " << waitTakes.count() << " ms late";
        }
    }
}

// A wait that records what the probe tells it, and answers its waits from a script.
struct RecordingWait final : ResourceWait {
    std::vector<bool> answers;  // one per awaitResource, in turn; false once they run out
    std::vector<std::string> events;
    bool awaitResource() override {
        events.emplace_back("await");
        return events.size() <= answers.size() && answers[events.size() - 1];
    }
    void resourceHad() override { events.emplace_back("had"); }
    void blocks(bool waits) override { blocked += waits ? 1 : 0; }
    int blocked = 0;  // steps told as waits
};

struct ResourceCase {
    const char* what;
    ScriptedAddress address;
    std::vector<std::string> events;
};

void PrintTo(const ResourceCase& c, std::ostream* out) {
    *out << c.what;
}

class ProbeResources : public testing::TestWithParam<ResourceCase> {};

// A probe says that it had its descriptor and local port as soon as its connect has started,
// whether it waited for them or not: after a shortage that became other probes' result, the
// probes let in one by one are what lifts the pool's bound (said only after a wait, 1,000
// dropped ports after a burst of refused connects took a time-out a doubling of the bound).
// A step refused for want of a resource waits, and no more is said.
TEST_P(ProbeResources, SaysWhatItHad) {
    ScriptedSockets sockets;
    sockets.addresses = {GetParam().address};
    RecordingWait wait;

    checkPort(sockets, "203.0.113.9", "443", kTimeout, wait);

    EXPECT_EQ(wait.events, GetParam().events);
    expectCleanWalk(sockets);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ProbeResources,
    testing::Values(ResourceCase{"ConnectStarts", timesOut(), {"had"}},
                    ResourceCase{"ConnectSucceedsAtOnce", {0, 0}, {"had"}},
                    ResourceCase{"ConnectRefusedAtOnce", {0, 10061}, {"had"}},
                    ResourceCase{"Connected", accepts(), {"had"}},
                    ResourceCase{"SocketRefusedForWantOfDescriptors", {10024}, {"await"}},
                    ResourceCase{"SocketRefusedOtherwise", {10047}, {}},
                    ResourceCase{"NoLocalPortLeft", {0, 10049}, {"await"}},
                    ResourceCase{"NoBuffersForTheConnect", {0, 10055}, {"await"}}),
    [](const testing::TestParamInfo<ResourceCase>& param) { return param.param.what; });

// A handshake whose outcome is there when the connect has started (a refusal from this machine)
// is looked at, not waited for: told as a wait, the pool would start a thread for a processor
// that the probe never gave up. One that comes later is waited for with the whole time-out.
TEST(CheckPort, AnOutcomeThatIsThereAtOnceIsTakenWithoutAWait) {
    struct Case {
        ScriptedAddress address;
        std::chrono::milliseconds takes;
        std::vector<std::string> handshake;  // the calls between connect and close
        int blocked;  // steps told as waits: the resolver, a wait, the meeting check
    };
    for (const Case& c :
         {Case{refuses(), 0ms, {"look"}, 1}, Case{accepts(), 0ms, {"look"}, 2},
          Case{refuses(), 5ms, {"look", "wait"}, 2}, Case{timesOut(), 0ms, {"look", "wait"}, 2}}) {
        ScriptedSockets sockets;
        sockets.addresses = {c.address};
        sockets.addresses[0].waitTakes = c.takes;
        RecordingWait wait;

        checkPort(sockets, "198.51.100.1", "22", kTimeout, wait);

        const auto connect = std::find(sockets.calls.begin(), sockets.calls.end(), "connect");
        const auto close = std::find(connect, sockets.calls.end(), "close");
        ASSERT_NE(close, sockets.calls.end());
        EXPECT_EQ(std::vector<std::string>(connect + 1, close), c.handshake);
        EXPECT_EQ(wait.blocked, c.blocked);
        expectCleanWalk(sockets);
    }
}

TEST(CheckPort, CallsComeInWinsockOrder) {
    ScriptedSockets sockets;
    sockets.addresses = {refuses()};

    checkPort(sockets, "198.51.100.1", "22", kTimeout, noWait);

    EXPECT_EQ(sockets.calls,
              (std::vector<std::string>{"resolve 198.51.100.1 22", "open 0", "connect", "look",
                                        "close", "next", "release"}));
}

}  // namespace
}  // namespace portcheck
