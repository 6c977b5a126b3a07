#include "probe/meeting.h"

#include <atomic>

namespace portcheck {
namespace {

// How many connects of a process ask first whether something listens on their target. Asking
// costs a lookup before the connect; a sweep of every port would pay it 65,535 times for a kind
// of server (one that stops listening when its first connection comes) that short runs meet.
constexpr int kConnectsAskedBefore = 64;

// How much earlier than asked a met partner's wait for this end may end: Windows ends a timed wait
// up to a tick of its clock (15.6 ms by default) early (Microsoft's "Wait Functions and Time-out
// Intervals"), Linux's poll never. The partner resets no earlier than its wait, counted from after
// its handshake, which came after this end's connect began, less this.
constexpr std::chrono::milliseconds kPartnerWaitSlack{100};

bool isLoopback(const TcpEndpoint& endpoint) {
    if (!endpoint.ipv6) return endpoint.address[0] == 127;
    static constexpr TcpEndpoint kLoopback{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    return endpoint.address == kLoopback.address;
}

}  // namespace

bool listenerBeforeConnect(Sockets& sockets, const TcpEndpoint& target, ResourceWait& resources) {
    static std::atomic<int> asked{0};
    if (!isLoopback(target) || asked.load(std::memory_order_relaxed) >= kConnectsAskedBefore ||
        asked.fetch_add(1, std::memory_order_relaxed) >= kConnectsAskedBefore) {
        return false;
    }
    // An unanswered question leaves it false: this fact only ever turns a refusal into OK.
    const TcpTableAnswer answer =
        whileBlocked(resources, [&] { return sockets.askTable(target, TcpEndpoint{}); });
    return answer.error == 0 && answer.holder == TcpHolder::listener;
}

MeetingVerdict checkMeeting(Sockets& sockets, ProbeRecord& record, ProbeRecord::Entry probe,
                            SocketHandle socket, const TcpEndpoint& target, bool listenedBefore,
                            std::chrono::steady_clock::time_point connectStarted,
                            std::chrono::milliseconds partnerWait) {
    const std::optional<TcpEndpoint> local = sockets.localEndpoint(socket);
    if (!local) return verdictForError(sockets.lastError(), false);
    MeetingFacts facts;
    facts.itself = *local == target;
    facts.lowerEnd = *local < target;
    // An address of this machine: loopback's, or the target address itself chosen as the source.
    facts.thisMachine =
        isLoopback(target) || (local->ipv6 == target.ipv6 && local->address == target.address);
    facts.listenedBefore = listenedBefore;
    for (;;) {
        if (const std::optional<MeetingVerdict> verdict = decideMeeting(facts)) return *verdict;
        if (!facts.probeOfThisRun) {
            facts.probeOfThisRun = record.metAProbe(probe, *local);
        } else {
            facts.table = sockets.askTable(target, *local);
            facts.lateAnswer = std::chrono::steady_clock::now() - connectStarted >=
                               partnerWait - kPartnerWaitSlack;
        }
    }
}

}  // namespace portcheck
