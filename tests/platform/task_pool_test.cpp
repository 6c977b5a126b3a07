#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace portcheck {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace portcheck
