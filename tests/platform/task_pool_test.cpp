#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace portcheck {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSmallStack = threadStackBytes(64 * 1024);

// The probes' linger, and one that no test outlasts: with it, a task that is not handed to a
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

#if defined(__linux__)
// From here on the process cannot map more memory than a little heap: no further thread stack.
void capAddressSpace() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto bytes = static_cast<rlim_t>(pages * static_cast<std::size_t>(::getpagesize()));
    const rlimit limit{bytes + 64 * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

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
            capAddressSpace();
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
