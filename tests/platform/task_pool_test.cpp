#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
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

// Sanitizers need far more stack than a task here; they keep the system's default.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallStack = 0;
#else
constexpr std::size_t kSmallStack = 64 * 1024;
#endif

TEST(TaskPool, WorkBeyondTheBoundWaitsForAFreeWorkerAndAllOfItRuns) {
    TaskPool pool(4, 0);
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
    TaskPool pool(16, 0);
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
        TaskPool pool(kWaiting + 64, kSmallStack);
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
    TaskPool pool(4, std::numeric_limits<std::size_t>::max() / 4);
    EXPECT_THROW(pool.run([] { return 1; }), std::system_error);
    EXPECT_THROW(pool.run([] { return 2; }), std::system_error);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// From here on the process cannot map more memory than a little heap: no further thread stack.
void capAddressSpace() {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto bytes = static_cast<rlim_t>(pages * static_cast<std::size_t>(::getpagesize()));
    const rlimit limit{bytes + 64 * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
}

TEST(TaskPoolDeathTest, ATaskNoNewWorkerCanBeMadeForRunsOnAWorkerThatComesFree) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);  // a lost task would leave the wait below for ever
            TaskPool pool(4, 320 * 1024);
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
