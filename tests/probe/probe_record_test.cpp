// The run's record over generated schedules: the probes' steps run on threads of their own, and
// a scheduler lets each step start in a seeded order (latches, no sleeps).
#include "probe/probe_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace portcheck {
namespace {

TcpEndpoint loopback(std::uint16_t port) {
    return {false, {127, 0, 0, 1}, port};
}

enum class Step { enter, note, meet, leave };

struct Probe {
    TcpEndpoint target;
    TcpEndpoint local;
    std::vector<Step> steps;
    bool met = false;
};

// Starts steps in the order of `order` (indices of probes): each probe's next step. The scheduler
// waits for a step to end before it starts the next, except behind a meet, which may wait for
// steps that come later.
class Schedule {
public:
    Schedule(ProbeRecord& record, std::vector<Probe>& probes) : record_(record), probes_(probes) {}

    void run(const std::vector<int>& order) {
        std::vector<std::thread> threads;
        started_.assign(probes_.size(), 0);
        ended_.assign(probes_.size(), 0);
        for (std::size_t p = 0; p < probes_.size(); ++p)
            threads.emplace_back([this, p] { play(p); });
        std::vector<std::size_t> next(probes_.size(), 0);
        std::vector<bool> behindAMeet(probes_.size(), false);
        for (const int p : order) {
            const auto i = static_cast<std::size_t>(p);
            const Step step = probes_[i].steps[next[i]++];
            std::unique_lock lock(mutex_);
            ++started_[i];
            changed_.notify_all();
            if (step == Step::meet) behindAMeet[i] = true;
            if (behindAMeet[i]) continue;
            changed_.wait(lock, [&] { return ended_[i] == started_[i]; });
        }
        for (std::thread& thread : threads) thread.join();
    }

private:
    void play(std::size_t p) {
        ProbeRecord::Entry entry{};
        for (std::size_t s = 0; s < probes_[p].steps.size(); ++s) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return started_[p] > s; });
            }
            Probe& probe = probes_[p];
            switch (probe.steps[s]) {
                case Step::enter:
                    entry = record_.enter(probe.target);
                    break;
                case Step::note:
                    record_.noteLocal(entry, probe.local);
                    break;
                case Step::meet:
                    probe.met = record_.metAProbe(entry, probe.local);
                    break;
                case Step::leave:
                    record_.leave(entry);
                    break;
            }
            const std::lock_guard lock(mutex_);
            ++ended_[p];
            changed_.notify_all();
        }
    }

    ProbeRecord& record_;
    std::vector<Probe>& probes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> started_;
    std::vector<std::size_t> ended_;
};

// A seeded order of the probes' steps in which both ends of the meeting (probes 0 and 1, when
// `meeting`) have entered before either's handshake can complete.
std::vector<int> drawOrder(std::mt19937& random, const std::vector<Probe>& probes, bool meeting) {
    for (;;) {
        std::vector<int> order;
        for (std::size_t p = 0; p < probes.size(); ++p) {
            order.insert(order.end(), probes[p].steps.size(), static_cast<int>(p));
        }
        std::shuffle(order.begin(), order.end(), random);
        if (!meeting) return order;
        std::vector<std::size_t> seen(probes.size(), 0);
        int entered = 0;
        bool fits = true;
        for (const int p : order) {
            const Step step =
                probes[static_cast<std::size_t>(p)].steps[seen[static_cast<std::size_t>(p)]++];
            if (p < 2 && step == Step::enter) ++entered;
            if (p < 2 && step == Step::meet && entered < 2) fits = false;
        }
        if (fits) return order;
    }
}

// Probe 0 goes from 127.0.0.1:40000 to :40001. Probe 1, when there, goes the other way: the two
// meet. Probe 2, when there, targets probe 0's port from another (it fails: no handshake), so
// probe 0 has to wait for its local endpoint, or for its end, before it can say it met nobody.
TEST(ProbeRecord, TwoProbesThatMeetBothSaySoAndNoOtherDoesInEverySchedule) {
    // --gtest_random_seed=N draws other schedules; the seed of a failure is in its message.
    const auto seed = static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed());
    std::mt19937 random(seed);
    for (int round = 0; round < 1500; ++round) {
        const bool meeting = round % 2 == 0;
        const bool third = round % 3 != 0;
        const bool noteEarly = round % 5 < 2;
        std::vector<Probe> probes;
        const auto stepsOf = [&](bool completes) {
            std::vector<Step> steps{Step::enter};
            if (noteEarly) steps.push_back(Step::note);
            if (completes) steps.push_back(Step::meet);
            steps.push_back(Step::leave);
            return steps;
        };
        probes.push_back({loopback(40001), loopback(40000), stepsOf(true)});
        probes.push_back(
            {meeting ? loopback(40000) : loopback(40002), loopback(40001), stepsOf(true)});
        if (third) probes.push_back({loopback(40000), loopback(40003), stepsOf(false)});
        const std::vector<int> order = drawOrder(random, probes, meeting);

        ProbeRecord record;
        Schedule(record, probes).run(order);

        std::string shown;
        for (const int p : order) shown += std::to_string(p);
        EXPECT_EQ(probes[0].met, meeting)
            << "seed " << seed << ", round " << round << ": " << shown;
        EXPECT_EQ(probes[1].met, meeting)
            << "seed " << seed << ", round " << round << ": " << shown;
    }
}

// A probe that waits for a third probe's endpoint is woken by the other end of its meeting, which
// keeps its probes apart from the waiter's: the third probe leaves only after the waiter has
// answered, so a wake-up that went astray shows as a hang.
TEST(ProbeRecord, AProbeThatWaitsIsWokenByTheOtherEndOfItsMeeting) {
    ProbeRecord record;
    const ProbeRecord::Entry first = record.enter(loopback(40001));
    const ProbeRecord::Entry third = record.enter(loopback(40000));  // its endpoint never noted
    const ProbeRecord::Entry second = record.enter(loopback(40000));
    std::promise<bool> firstMet;
    std::thread waiter([&] { firstMet.set_value(record.metAProbe(first, loopback(40000))); });
    EXPECT_TRUE(record.metAProbe(second, loopback(40001)));
    EXPECT_TRUE(firstMet.get_future().get());
    waiter.join();
    for (const ProbeRecord::Entry probe : {first, second, third}) record.leave(probe);
}

}  // namespace
}  // namespace portcheck
