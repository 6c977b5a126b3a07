#include "probe/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <unistd.h>

#include "support/address_space.h"
#endif

namespace portcheck {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSmallStack = threadStackBytes(64 * 1024);

// A brief linger, and one that no test outlasts: with it, a task that is not handed to a
// worker at once waits until the pool is destroyed.
constexpr auto kShortLinger = 5ms;
constexpr auto kEndlessLinger = std::chrono::hours(24);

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

TEST(TaskPool, NoTaskWaitsForALingerToEnd) {
    // Workers that linger for a day never end here, so every task must be taken by a worker
    // that is woken, made, or already busy: one wake-up lost or miscounted leaves a task in the
    // queue and the others of its round wait until the deadline. The pauses between the rounds
    // find the workers busy, asleep, or on their way to sleep. With no linger at all, workers end
    // as soon as they find no work, and each round's workers are made anew, side by side.
    const Watchdog watchdog(60s);
    struct Case {
        std::chrono::nanoseconds linger;
        int rounds;  // fewer where every round makes its threads anew
    };
    for (const Case c : {Case{kEndlessLinger, 300}, Case{0ns, 60}}) {
        TaskPool pool(16, kSmallStack, c.linger);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (int round = 0; round < c.rounds; ++round) {
            const int count = 1 + round % 16;
            ASSERT_TRUE(runSideBySide(pool, count, deadline))
                << "round " << round << ", linger " << c.linger.count() << " ns";
            std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 150));
        }
    }
}

TEST(TaskPool, WorkBeyondTheBoundWaitsForAFreeWorkerAndAllOfItRuns) {
    TaskPool pool(4, 0, kShortLinger);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::vector<TaskFuture<int>> futures;

    for (int i = 0; i < 40; ++i) {
        futures.push_back(pool.run([&, i] {
            const int now = ++running;
            for (int seen = mostAtOnce;
                 now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(5ms);
            --running;
            return i;
        }));
    }
    for (int i = 0; i < 40; ++i) EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i);
    EXPECT_LE(mostAtOnce, 4);
    EXPECT_GE(mostAtOnce, 2) << "tasks did not run side by side";
}

TEST(TaskPool, OutcomesOfTasksEndingTogetherAreNeverLost) {
    // Many tasks hand over their outcomes at the same moment while the caller waits for each in
    // turn; a lost wake-up leaves the caller waiting for ever (it did with MinGW's atomic wait).
    TaskPool pool(16, 0, kEndlessLinger);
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
        TaskPool pool(kWaiting + 64, kSmallStack, kEndlessLinger);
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

TEST(TaskPool, ATaskNoWorkerCanBeMadeForRaisesAndLeavesThePoolWhole) {
    // No stack this large can be had, so no worker ever starts.
    TaskPool pool(4, std::numeric_limits<std::size_t>::max() / 4, kShortLinger);
    EXPECT_THROW(pool.run([] { return 1; }), std::system_error);
    EXPECT_THROW(pool.run([] { return 2; }), std::system_error);
}

// A thread starter whose starts fail, stall or run out of memory on demand, and that otherwise
// starts threads as the pool's own starter does.
class ScriptedStarter {
public:
    enum class Outcome { start, fail, outOfMemory };
    struct Step {
        Outcome outcome = Outcome::start;
        std::chrono::milliseconds stallBefore{0};  // the caller is held up before the start
        std::chrono::milliseconds stallAfter{0};   // ... and after it, the new thread running
    };

    /// Every start from now on takes this step.
    void setStep(Step step) {
        const std::lock_guard lock(mutex_);
        step_ = step;
    }

    ThreadStarter starter() {
        return [this](void (*entry)(void*), void* argument, std::size_t stackBytes) {
            Step step;
            {
                const std::lock_guard lock(mutex_);
                step = step_;
            }
            std::this_thread::sleep_for(step.stallBefore);
            if (step.outcome == Outcome::outOfMemory) throw std::bad_alloc();
            const bool made =
                step.outcome == Outcome::start && startDetachedThread(entry, argument, stackBytes);
            std::this_thread::sleep_for(step.stallAfter);
            return made;
        };
    }

private:
    std::mutex mutex_;
    Step step_;
};

// True once `flag` is set, false when `limit` passes first.
bool becomesTrue(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!flag) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TaskPoolStarts, AFailedStartWakesAWorkerThatFellAsleepMeanwhile) {
    // While a start is made and fails, the other busy worker ends its brief task and falls
    // asleep; the task the start was for must go to it. Its workers linger for a day, so a task
    // left to the busy workers would wait for ever: the first task holds its worker until the
    // last has run. (Both workers must still be there when the first task comes, so the linger
    // cannot be short: with one worker the tasks are rightly left to it.)
    const Watchdog watchdog(60s);
    ScriptedStarter starts;
    TaskPool pool(8, kSmallStack, kEndlessLinger, starts.starter());
    std::atomic<bool> lastRan{false};
    // Two workers, both asleep.
    ASSERT_TRUE(runSideBySide(pool, 2, std::chrono::steady_clock::now() + 10s));
    starts.setStep({ScriptedStarter::Outcome::fail, 50ms, 0ms});
    TaskFuture<bool> holder = pool.run([&lastRan] { return becomesTrue(lastRan, 10s); });
    TaskFuture<int> brief = pool.run([] {
        std::this_thread::sleep_for(10ms);
        return 1;
    });
    TaskFuture<int> last = pool.run([&lastRan] {
        lastRan = true;
        return 2;
    });
    EXPECT_TRUE(holder.get()) << "the last task waited for the busy worker";
    EXPECT_EQ(brief.get(), 1);
    EXPECT_EQ(last.get(), 2);
}

TEST(TaskPoolStarts, ATaskQueuedWhileAStartFailsIsNeverLost) {
    // The caller's start fails after a while, during which the one busy worker finds the queue
    // empty and sleeps: the task must still run, though the worker's linger ends meanwhile.
    const Watchdog watchdog(60s);
    for (int round = 0; round < 20; ++round) {
        ScriptedStarter starts;
        TaskPool pool(4, kSmallStack, std::chrono::milliseconds(round % 4), starts.starter());
        // Long enough that its worker is still busy when the second task comes: with none
        // running, the second would rightly raise.
        TaskFuture<int> first = pool.run([round] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + round % 5));
            return 1;
        });
        starts.setStep({ScriptedStarter::Outcome::fail, 10ms, 0ms});
        std::atomic<bool> ran{false};
        TaskFuture<int> second = pool.run([&ran] {
            ran = true;
            return 2;
        });
        ASSERT_TRUE(becomesTrue(ran, 5s)) << "round " << round;
        EXPECT_EQ(first.get() + second.get(), 3);
    }
}

TEST(TaskPoolStarts, WorkersThatEndWhileTheirMakerIsHeldUpLeaveNothingBehind) {
    // Each new worker runs its task and ends at once (no linger) while the start that made it
    // still holds its maker; the pool must touch nothing of an ended worker. AddressSanitizer
    // and ThreadSanitizer watch this.
    ScriptedStarter starts;
    starts.setStep({ScriptedStarter::Outcome::start, 0ms, 5ms});
    TaskPool pool(16, kSmallStack, 0ns, starts.starter());
    for (int round = 0; round < 40; ++round) {
        std::vector<TaskFuture<int>> futures;
        for (int i = 0; i < 1 + round % 3; ++i) futures.push_back(pool.run([i] { return i; }));
        for (int i = 0; i < 1 + round % 3; ++i)
            EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    }
}

TEST(TaskPoolStarts, SlowStartsHoldNoTaskBackWhileTheBoundIsFarAway) {
    // Every start holds its maker 20 ms, as on a loaded machine or with software that hooks
    // thread starts. 300 tasks, 5 of them waiting 1.5 s and the others brief, must all have
    // started well before the first long one ends: none waits for a busy worker.
    constexpr int kTasks = 300;
    ScriptedStarter starts;
    starts.setStep({ScriptedStarter::Outcome::start, 20ms, 0ms});
    TaskPool pool(kTasks + 64, kSmallStack, 5ms, starts.starter());
    const auto begin = std::chrono::steady_clock::now();
    std::atomic<int> started{0};
    std::vector<TaskFuture<std::chrono::steady_clock::time_point>> futures;
    for (int i = 0; i < kTasks; ++i) {
        const bool waits = i % 60 == 30;
        futures.push_back(pool.run([&started, waits] {
            const auto at = std::chrono::steady_clock::now();
            ++started;
            if (waits) std::this_thread::sleep_for(1500ms);
            return at;
        }));
    }
    auto latest = begin;
    for (auto& future : futures) latest = std::max(latest, future.get());
    EXPECT_LT(latest - begin, 500ms) << "a task started late";
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2500ms);
}

TEST(TaskPoolStarts, AStartOutOfMemoryLowersTheCountsAgain) {
    // A start that runs out of memory is a start that failed: the task raises, and the pool
    // neither waits for the worker that was never made nor leaves later tasks to it.
    const Watchdog watchdog(60s);
    {
        ScriptedStarter starts;
        TaskPool pool(4, kSmallStack, kShortLinger, starts.starter());
        starts.setStep({ScriptedStarter::Outcome::outOfMemory, 0ms, 0ms});
        EXPECT_THROW(pool.run([] { return 1; }), std::system_error);
        starts.setStep({});
        EXPECT_EQ(pool.run([] { return 2; }).get(), 2);
        // With a worker busy, a start out of memory leaves the task to that worker.
        std::atomic<bool> release{false};
        TaskFuture<int> busy = pool.run([&release] {
            static_cast<void>(becomesTrue(release, 10s));
            return 3;
        });
        starts.setStep({ScriptedStarter::Outcome::outOfMemory, 0ms, 0ms});
        TaskFuture<int> later = pool.run([] { return 4; });
        release = true;
        EXPECT_EQ(busy.get() + later.get(), 7);
    }  // the pool's end must not wait for a worker that was never made
}

TEST(TaskPoolStarts, ABatchRunsWholeOrRaisesWhole) {
    // A batch that no worker can be had for raises with none of its tasks run or left queued;
    // one whose starts fail while a worker is busy is left to that worker, all of it.
    const Watchdog watchdog(60s);
    ScriptedStarter starts;
    TaskPool pool(8, kSmallStack, kShortLinger, starts.starter());
    std::atomic<int> ran{0};
    const auto batch = [&ran] { return std::vector(20, [&ran] { return ++ran; }); };

    starts.setStep({ScriptedStarter::Outcome::fail, 0ms, 0ms});
    EXPECT_THROW(pool.runAll(batch()), std::system_error);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran, 0);

    starts.setStep({});
    std::atomic<bool> release{false};
    TaskFuture<int> busy = pool.run([&release] {
        static_cast<void>(becomesTrue(release, 10s));
        return 0;
    });
    starts.setStep({ScriptedStarter::Outcome::fail, 0ms, 0ms});
    std::vector<TaskFuture<int>> futures = pool.runAll(batch());
    release = true;
    for (auto& future : futures) EXPECT_GT(future.get(), 0);
    EXPECT_EQ(busy.get(), 0);
    EXPECT_EQ(ran, 20);
}

#if defined(__linux__)
TEST(TaskPoolDeathTest, ATaskNoNewWorkerCanBeMadeForRunsOnAWorkerThatComesFree) {
    // The sanitizers' runtimes map memory of their own all along.
    if (kSanitizedBuild) GTEST_SKIP() << "needs a build without sanitizers";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);  // a lost task would leave the wait below for ever
            TaskPool pool(4, 320 * 1024, kShortLinger);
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
