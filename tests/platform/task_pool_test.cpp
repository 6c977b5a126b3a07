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

}  // namespace
}  // namespace portcheck
