#include "probe/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <unistd.h>

#include "support/address_space.h"
#endif

#include "support/time_limit.h"

namespace portcheck {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSmallStack = threadStackBytes(64 * 1024);

// A failed start is not tried again at once, or tried again until no test waits longer.
constexpr StartRetry kNoRetry{1, 0ns};
constexpr StartRetry kEndlessRetry{std::numeric_limits<std::size_t>::max(), std::chrono::hours(24)};

// Opened once by one thread, waited for by others: orders two events without a sleep.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    /// True once the gate is open, false when `limit` passes first (a test that fails).
    bool wait(std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Ends the test process when a task that is never taken would otherwise hold it up for ever.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "a task was never taken by a worker\n");
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// Runs `count` tasks that each end only once all of them have started, or once `deadline` has
// passed: true when every one of them saw the others start.
bool runSideBySide(TaskPool& pool, int count, std::chrono::steady_clock::time_point deadline) {
    std::atomic<int> started{0};
    std::vector<TaskFuture<bool>> futures;
    for (int i = 0; i < count; ++i) {
        futures.push_back(pool.run([&started, count, deadline] {
            ++started;
            while (started < count) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
            return true;
        }));
    }
    bool all = true;
    for (auto& future : futures) all = future.get() && all;
    return all;
}

TEST(TaskPool, EveryTaskIsTakenWhileWorkersComeAndGo) {
    // Workers end as soon as they find no task, so each round's workers are made anew, side by
    // side, while the last round's are still ending: a task left in the queue for want of a
    // taker holds up the others of its round until the deadline. The pauses between the rounds
    // find the workers busy, ending, or gone.
    const Watchdog watchdog(60s);
    TaskPool pool(16, kSmallStack, kNoRetry);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int round = 0; round < 60; ++round) {
        const int count = 1 + round % 16;
        ASSERT_TRUE(runSideBySide(pool, count, deadline)) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 150));
    }
}

TEST(TaskPool, WorkBeyondTheBoundWaitsForAFreeWorkerAndAllOfItRuns) {
    // Each task holds its worker until four run at once, so the bound is reached every time.
    TaskPool pool(4, 0, kNoRetry);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> started{0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<TaskFuture<int>> futures;
    for (int i = 0; i < 40; ++i) {
        futures.push_back(pool.run([&, i] {
            const int now = ++running;
            ++started;
            for (int seen = mostAtOnce;
                 now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
            }
            while (started < 4 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            --running;
            return i;
        }));
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i);
    EXPECT_EQ(mostAtOnce, 4);
}

TEST(TaskPool, OutcomesOfTasksEndingTogetherAreNeverLost) {
    // Many tasks hand over their outcomes at the same moment while the caller waits for each in
    // turn; a lost wake-up leaves the caller waiting for ever (it did with MinGW's atomic wait).
    TaskPool pool(16, 0, kNoRetry);
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> go{false};
        std::vector<TaskFuture<int>> futures;
        for (int i = 0; i < 14; ++i) {
            futures.push_back(pool.run([&go, i] {
                while (!go) std::this_thread::yield();
                return i;
            }));
        }
        go = true;
        for (int i = 0; i < 14; ++i) ASSERT_EQ(futures[static_cast<std::size_t>(i)].get(), i);
    }
}

TEST(TaskPool, TasksThatWaitOnEachOtherAllRunAtOnceAlsoAfterShortOnesEnded) {
    // Each waiting task ends only once all of them have started: one left in the queue for want
    // of a worker would hold up every other until the deadline. The short tasks in front end
    // while the workers are still being made.
    for (const int shortTasks : {0, 3, 40}) {
        constexpr int kWaiting = 300;
        TaskPool pool(kWaiting + 64, kSmallStack, kNoRetry);
        std::atomic<int> started{0};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<TaskFuture<bool>> futures;
        for (int i = 0; i < shortTasks; ++i) futures.push_back(pool.run([] { return true; }));
        for (int i = 0; i < kWaiting; ++i) {
            futures.push_back(pool.run([&started, deadline] {
                ++started;
                while (started < kWaiting) {
                    if (std::chrono::steady_clock::now() > deadline) return false;
                    std::this_thread::sleep_for(1ms);
                }
                return true;
            }));
        }
        for (auto& future : futures) EXPECT_TRUE(future.get()) << shortTasks << " short tasks";
        EXPECT_EQ(started, kWaiting);
    }
}

TEST(TaskPool, ATaskNoWorkerCanBeMadeForRunsOnTheThreadThatWaitsForIt) {
    // No stack this large can be had, so no worker ever starts: get() runs each task, and so
    // does discarding a handle unread.
    TaskPool pool(4, std::numeric_limits<std::size_t>::max() / 4, {4, 5ms});
    std::atomic<int> ran{0};
    TaskFuture<std::thread::id> first = pool.run([&ran] {
        ++ran;
        return std::this_thread::get_id();
    });
    {
        TaskFuture<std::thread::id> dropped = pool.run([&ran] {
            ++ran;
            return std::this_thread::get_id();
        });
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(first.get(), std::this_thread::get_id());
    EXPECT_EQ(ran, 2);
}

// A thread starter whose starts fail, stall or run out of memory exactly when a test says, and
// that otherwise starts threads as the pool's own starter does.
class ScriptedStarter {
public:
    enum class Outcome { start, fail, outOfMemory };
    struct Step {
        Outcome outcome = Outcome::start;
        std::chrono::milliseconds stallBefore{0};  // the caller is held up before the start
        std::chrono::milliseconds stallAfter{0};   // ... and after it, the new thread running
        std::function<void()> during;              // run by the caller before the outcome
    };

    /// The next starts take `steps` in turn, every start after them `then`.
    void script(std::vector<Step> steps, Step then) {
        const std::lock_guard lock(mutex_);
        steps_ = std::deque<Step>(steps.begin(), steps.end());
        then_ = std::move(then);
    }

    ThreadStarter starter() {
        return [this](void (*entry)(void*), void* argument, std::size_t stackBytes) {
            Step step;
            {
                const std::lock_guard lock(mutex_);
                if (steps_.empty()) {
                    step = then_;
                } else {
                    step = std::move(steps_.front());
                    steps_.pop_front();
                }
            }
            std::this_thread::sleep_for(step.stallBefore);
            if (step.during) step.during();
            if (step.outcome == Outcome::outOfMemory) throw std::bad_alloc();
            const bool made =
                step.outcome == Outcome::start && startDetachedThread(entry, argument, stackBytes);
            std::this_thread::sleep_for(step.stallAfter);
            return made;
        };
    }

private:
    std::mutex mutex_;
    std::deque<Step> steps_;
    Step then_;
};

using Outcome = ScriptedStarter::Outcome;

ScriptedStarter::Step stepOf(Outcome outcome, std::chrono::milliseconds stallBefore = 0ms,
                             std::chrono::milliseconds stallAfter = 0ms,
                             std::function<void()> during = {}) {
    ScriptedStarter::Step step;
    step.outcome = outcome;
    step.stallBefore = stallBefore;
    step.stallAfter = stallAfter;
    step.during = std::move(during);
    return step;
}
const ScriptedStarter::Step kStart = stepOf(Outcome::start);

TEST(TaskPoolStarts, ATaskQueuedWhileAStartFailsIsTakenByTheWorkerThatComesFree) {
    // The caller's start for the second task fails only after the one busy worker has ended its
    // task: that worker must take the second from the queue, while the start is still failing.
    const Watchdog watchdog(60s);
    ScriptedStarter starts;
    TaskPool pool(4, kSmallStack, kNoRetry, starts.starter());
    Gate firstRuns;
    Gate firstMayEnd;
    Gate secondRan;
    TaskFuture<int> first = pool.run([&firstRuns, &firstMayEnd] {
        firstRuns.open();
        return firstMayEnd.wait() ? 1 : -1;
    });
    ASSERT_TRUE(firstRuns.wait());  // its worker is busy, no longer being started
    bool ranDuringTheStart = false;
    starts.script({stepOf(Outcome::fail, 0ms, 0ms,
                          [&] {
                              firstMayEnd.open();
                              ranDuringTheStart = secondRan.wait();
                          })},
                  kStart);
    TaskFuture<int> second = pool.run([&secondRan] {
        secondRan.open();
        return 2;
    });
    EXPECT_TRUE(ranDuringTheStart) << "the worker that came free left the task queued";
    EXPECT_EQ(first.get() + second.get(), 3);
}

TEST(TaskPoolStarts, StartsThatFailAreTriedAgainWhileTasksWaitForATaker) {
    // Each task ends only once all of them have started. The first worker's starts fail a few
    // times, and then for a while every start fails: the pool must try again until the tasks
    // have their workers, instead of leaving them to the busy ones.
    const Watchdog watchdog(60s);
    for (const int failures : {1, 5, 40}) {
        ScriptedStarter starts;
        TaskPool pool(16, kSmallStack, kEndlessRetry, starts.starter());
        std::vector<ScriptedStarter::Step> steps(static_cast<std::size_t>(failures),
                                                 stepOf(Outcome::fail));
        steps.insert(steps.begin(), kStart);
        starts.script(steps, kStart);
        EXPECT_TRUE(runSideBySide(pool, 6, std::chrono::steady_clock::now() + 20s))
            << failures << " failures";
    }
}

TEST(TaskPoolStarts, UnderALastingShortageTheWaiterRunsTasksBesideTheWorkersThereAre) {
    // Only the first start succeeds: one worker and the waiting thread are the threads there
    // are. Tasks that each end only once another one runs beside them need both at once, every
    // round, whichever of them takes which.
    const Watchdog watchdog(60s);
    for (const StartRetry retry : {kNoRetry, StartRetry{1000, 5ms}}) {
        ScriptedStarter starts;
        TaskPool pool(8, kSmallStack, retry, starts.starter());
        starts.script({kStart}, stepOf(Outcome::fail));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::atomic<int> started{0};
        std::vector<std::function<std::thread::id()>> tasks;
        for (int i = 0; i < 10; ++i) {
            tasks.emplace_back([&started, deadline, i] {
                ++started;
                while (started < (i / 2 + 1) * 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                return std::this_thread::get_id();
            });
        }
        std::vector<TaskFuture<std::thread::id>> futures = pool.runAll(std::move(tasks));
        int onWaiter = 0;
        for (auto& future : futures) onWaiter += future.get() == std::this_thread::get_id();
        EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "a task found no second thread";
        EXPECT_GT(onWaiter, 0);
        EXPECT_LT(onWaiter, 10);
    }
}

TEST(TaskPoolStarts, WorkersThatEndWhileTheirMakerIsHeldUpLeaveNothingBehind) {
    // Each new worker runs its task and ends at once while the start that made it still holds
    // its maker; the pool must touch nothing of an ended worker. AddressSanitizer and
    // ThreadSanitizer watch this.
    ScriptedStarter starts;
    starts.script({}, stepOf(Outcome::start, 0ms, 5ms));
    TaskPool pool(16, kSmallStack, kEndlessRetry, starts.starter());
    for (int round = 0; round < 40; ++round) {
        std::vector<TaskFuture<int>> futures;
        for (int i = 0; i < 1 + round % 3; ++i) futures.push_back(pool.run([i] { return i; }));
        for (int i = 0; i < 1 + round % 3; ++i)
            EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    }
}

// A starter that counts rounds of starts: a start made by a thread costs that thread one round,
// and the new thread begins at its maker's round. The highest round reached is how long the
// starts took in starts one after another, whatever each start costs in time. Each start holds
// its maker `stall` first, as on a loaded machine or with software that hooks thread starts.
class RoundCountingStarter {
public:
    explicit RoundCountingStarter(std::chrono::milliseconds stall) : stall_(stall) {}
    ThreadStarter starter() {
        return [this](void (*entry)(void*), void* argument, std::size_t stackBytes) {
            std::this_thread::sleep_for(stall_);
            const int round = ++myRound();
            for (int seen = highest_;
                 round > seen && !highest_.compare_exchange_weak(seen, round);) {
            }
            auto* const start = new Start{entry, argument, round};
            if (startDetachedThread(runStart, start, stackBytes)) return true;
            delete start;
            return false;
        };
    }
    int highestRound() const { return highest_; }

private:
    struct Start {
        void (*entry)(void*);
        void* argument;
        int round;
    };
    static int& myRound() {
        thread_local int round = 0;
        return round;
    }
    static void runStart(void* record) {
        const Start start = *static_cast<Start*>(record);
        delete static_cast<Start*>(record);
        myRound() = start.round;
        start.entry(start.argument);
    }
    std::chrono::milliseconds stall_;
    std::atomic<int> highest_{0};
};

TEST(TaskPoolStarts, StartsRunSideBySideAndHoldNoTaskBackWhileTheBoundIsFarAway) {
    // Every start holds its maker 20 ms. Of 300 tasks, 5 hold their threads until every task has
    // started, the others are brief: none may wait for a busy worker, and starts side by side
    // make the workers in a few rounds for each doubling, not one round for each task. Rounds
    // are counted, not timed, so that a slower start (a loaded machine, a sanitizer) costs the
    // test nothing but time.
    constexpr int kTasks = 300;
    const Watchdog watchdog(60s);
    RoundCountingStarter starts(20ms);
    TaskPool pool(kTasks + 64, kSmallStack, kNoRetry, starts.starter());
    std::atomic<int> started{0};
    Gate allStarted;
    std::vector<TaskFuture<bool>> futures;
    for (int i = 0; i < kTasks; ++i) {
        const bool holds = i % 60 == 30;
        futures.push_back(pool.run([&started, &allStarted, holds] {
            if (++started == kTasks) allStarted.open();
            return !holds || allStarted.wait();
        }));
    }
    const bool all = allStarted.wait();
    for (auto& future : futures) EXPECT_TRUE(future.get());
    ASSERT_TRUE(all) << "a task waited for a busy worker";
    // Each worker starts two, one after the other: two rounds per doubling, 300 in about 18, and
    // the waiting thread starts one now and then when none is being started.
    EXPECT_LE(starts.highestRound(), 60) << "the starts ran one after another";
}

TEST(TaskPoolStarts, AStartOutOfMemoryLowersTheCountsAgain) {
    // A start that runs out of memory is a start that failed: the pool neither waits for the
    // worker that was never made nor leaves later tasks to it.
    const Watchdog watchdog(60s);
    {
        ScriptedStarter starts;
        TaskPool pool(4, kSmallStack, kNoRetry, starts.starter());
        starts.script({stepOf(Outcome::outOfMemory), stepOf(Outcome::outOfMemory)}, kStart);
        EXPECT_EQ(pool.run([] { return std::this_thread::get_id(); }).get(),
                  std::this_thread::get_id());
        EXPECT_EQ(pool.run([] { return 2; }).get(), 2);
        // With a worker busy, a start out of memory leaves the task to a thread that comes free.
        Gate release;
        TaskFuture<int> busy = pool.run([&release] { return release.wait() ? 3 : -1; });
        starts.script({stepOf(Outcome::outOfMemory)}, kStart);
        TaskFuture<int> later = pool.run([] { return 4; });
        release.open();
        EXPECT_EQ(busy.get(), 3);
        EXPECT_EQ(later.get(), 4);
    }  // the pool's end must not wait for a worker that was never made
}

TEST(TaskPoolStarts, TasksQueuedDuringAShortageGoToWorkersOnceStartsSucceedAgain) {
    // Every start fails while the batch is handed in: nothing is decided for good, and once
    // starts succeed again, the tasks, which each end only once all of them run, find their
    // threads side by side. Also when a worker was busy all along.
    const Watchdog watchdog(60s);
    for (const bool busyWorker : {false, true}) {
        ScriptedStarter starts;
        TaskPool pool(16, kSmallStack, kNoRetry, starts.starter());
        Gate release;
        TaskFuture<int> busy;
        if (busyWorker) busy = pool.run([&release] { return release.wait() ? 0 : -1; });
        starts.script({}, stepOf(Outcome::fail));
        constexpr int kCount = 8;
        std::atomic<int> started{0};
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::vector<TaskFuture<bool>> futures;
        for (int i = 0; i < kCount; ++i) {
            futures.push_back(pool.run([&started, deadline] {
                ++started;
                while (started < kCount) {
                    if (std::chrono::steady_clock::now() > deadline) return false;
                    std::this_thread::yield();
                }
                return true;
            }));
        }
        EXPECT_EQ(started, 0);
        starts.script({}, kStart);
        for (auto& future : futures) EXPECT_TRUE(future.get()) << "busy worker: " << busyWorker;
        release.open();
        if (busyWorker) {
            EXPECT_EQ(busy.get(), 0);
        }
    }
}

TEST(TaskPoolStarts, StartsThatFailAtRandomLeaveNoTaskWithoutAThread) {
    // Seeded schedules of failing starts: tasks that each end only once all of them run need a
    // thread each at once, which the retry must find however the failures fall.
    const Watchdog watchdog(120s);
    for (const unsigned seed : {1U, 2U, 3U, 4U}) {
        for (const double failing : {0.5, 0.9, 0.99}) {
            std::mutex mutex;
            std::minstd_rand random(seed);
            std::bernoulli_distribution fails(failing);
            TaskPool pool(64, kSmallStack, kProbeStartRetry,
                          [&](void (*entry)(void*), void* argument, std::size_t stackBytes) {
                              {
                                  const std::lock_guard lock(mutex);
                                  if (fails(random)) return false;
                              }
                              return startDetachedThread(entry, argument, stackBytes);
                          });
            EXPECT_TRUE(runSideBySide(pool, 24, std::chrono::steady_clock::now() + 20s))
                << "seed " << seed << ", failing " << failing;
        }
    }
}

#if defined(__linux__)
TEST(TaskPoolDeathTest, ATaskNoNewWorkerCanBeMadeForStillRuns) {
    // The sanitizers' runtimes map memory of their own all along.
    if (kSanitizedBuild) GTEST_SKIP() << "needs a build without sanitizers";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);  // a lost task would leave the wait below for ever
            TaskPool pool(4, 320 * 1024, kNoRetry);
            std::atomic<bool> release{false};
            TaskFuture<int> first = pool.run([&release] {
                while (!release) std::this_thread::sleep_for(1ms);
                return 1;
            });
            capAddressSpace(64 * 1024);  // a little heap, no further thread stack
            TaskFuture<int> second = pool.run([] { return 2; });
            release = true;
            const bool bothRan = first.get() == 1 && second.get() == 2;
            std::_Exit(bothRan ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace portcheck
