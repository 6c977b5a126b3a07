#include "probe/task_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "support/time_limit.h"

namespace portcheck {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmallStack = threadStackBytes(64 * 1024);

// Times that no test waits out, unless it sets one to what it checks.
constexpr ShortageTimes kLong{std::chrono::hours(1), 1ms, std::chrono::hours(1)};

// Ends the test process when something waited for never comes: a lost wake-up then fails the
// test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "the pool lost a task or a wake-up%s\n", case_.c_str());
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

    /// Names the case under way, for the message.
    void at(std::string what) {
        const std::lock_guard lock(mutex_);
        case_ = " in " + std::move(what);
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::string case_;
    std::thread thread_;
};

// A latch that tests open once.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Starts threads as the program does, except for the starts that `fails` selects (counted from
// 1 over every start).
ThreadStarter starterFailing(std::function<bool(unsigned long)> fails) {
    auto calls = std::make_shared<std::atomic<unsigned long>>(0);
    return
        [calls, fails = std::move(fails)](void (*entry)(void*), void* argument, std::size_t stack) {
            if (fails(++*calls)) return false;
            return startDetachedThread(entry, argument, stack);
        };
}

ThreadStarter systemStarter() {
    return starterFailing([](unsigned long) { return false; });
}

std::shared_ptr<PoolTask> taskOf(std::function<CheckResult(ResourceWait&)> work) {
    auto task = std::make_shared<PoolTask>();
    task->work = std::move(work);
    return task;
}

std::vector<PendingResult> submitAll(TaskPool& pool,
                                     const std::vector<std::shared_ptr<PoolTask>>& tasks) {
    std::vector<PendingResult> pending;
    for (const auto& task : tasks) pending.emplace_back(pool, task);
    pool.submit(std::deque<std::shared_ptr<PoolTask>>(tasks.begin(), tasks.end()));
    return pending;
}

// A resource of which `capacity` units can be held at once, as descriptors or local ports: a
// task that cannot have one is refused, as the system refuses a socket.
class Resource {
public:
    explicit Resource(int capacity) : capacity_(capacity) {}
    bool take() {
        const std::lock_guard lock(mutex_);
        if (held_ >= capacity_) return false;
        ++held_;
        return true;
    }
    void give() {
        const std::lock_guard lock(mutex_);
        --held_;
    }
    void setCapacity(int capacity) {
        const std::lock_guard lock(mutex_);
        capacity_ = capacity;
    }

private:
    std::mutex mutex_;
    int capacity_;
    int held_ = 0;
};

// A task that takes a unit of `resource`, waiting on the pool whenever it is refused, and says it
// had it, as a probe does; holds it while `hold` runs and answers "held", or "gave up" when the
// pool calls the shortage final.
std::function<CheckResult(ResourceWait&)> holding(Resource& resource, std::function<void()> hold) {
    return [&resource, hold = std::move(hold)](ResourceWait& wait) {
        while (!resource.take()) {
            if (!wait.awaitResource()) return CheckResult{false, "gave up"};
        }
        wait.resourceHad();
        hold();
        resource.give();
        return CheckResult{false, "held"};
    };
}

// A start lets the lock go while the thread is made: a worker may take the queued task meanwhile,
// and the waiting thread, its start refused, then runs nothing (it took a task from an empty
// queue before).
TEST(TaskPool, ATaskTakenByAWorkerWhileTheWaitingThreadsStartFailsRunsOnce) {
    const Watchdog watchdog(60s);
    Gate firstRunning;
    Gate firstMayEnd;
    Gate secondRunning;
    auto calls = std::make_shared<std::atomic<int>>(0);
    TaskPool pool(2, kSmallStack, {0ns, 1ms, std::chrono::hours(1)},
                  [&, calls](void (*entry)(void*), void* argument, std::size_t stack) {
                      switch (++*calls) {
                          case 1:  // the worker for the first task
                              return startDetachedThread(entry, argument, stack);
                          case 2:  // the one that submitting the second asks for
                              return false;
                          default:  // the waiting thread's, while the worker takes the second
                              firstMayEnd.open();
                              secondRunning.wait();
                              return false;
                      }
                  });
    auto first = submitAll(pool, {taskOf([&](ResourceWait&) {
                               firstRunning.open();
                               firstMayEnd.wait();
                               return CheckResult{true, "first"};
                           })});
    firstRunning.wait();
    std::atomic<int> secondRuns{0};
    auto second = submitAll(pool, {taskOf([&](ResourceWait&) {
                                ++secondRuns;
                                secondRunning.open();
                                return CheckResult{true, "second"};
                            })});
    EXPECT_EQ(second[0].get().message, "second");
    EXPECT_EQ(first[0].get().message, "first");
    EXPECT_EQ(secondRuns, 1);
}

TEST(TaskPool, ATaskNoWorkerCanBeMadeForRunsOnTheWaitingThreadOnceThePatienceHasPassed) {
    const Watchdog watchdog(60s);
    TaskPool pool(4, kSmallStack, {0ns, 1ms, std::chrono::hours(1)},
                  starterFailing([](unsigned long) { return true; }));
    auto pending = submitAll(pool, {taskOf([](ResourceWait&) {
                                 std::ostringstream id;
                                 id << std::this_thread::get_id();
                                 return CheckResult{false, id.str()};
                             })});
    std::ostringstream own;
    own << std::this_thread::get_id();
    EXPECT_EQ(pending[0].get().message, own.str());
}

// With no worker left, the task the waiting thread runs itself is what tries to start one: it
// waits for the network in pieces, and starts that work again while it waits take the queued
// task then, not after the first task's time-out.
TEST(TaskPool, AShortageOfThreadsThatEndsWhileTheWaitingThreadRunsATaskEndsForTheQueuedOnes) {
    const Watchdog watchdog(60s);
    std::atomic<bool> startsBack{false};
    TaskPool pool(4, kSmallStack, {0ns, 1ms, std::chrono::hours(1)},
                  starterFailing([&](unsigned long) { return !startsBack; }));
    const std::thread::id waiter = std::this_thread::get_id();
    Gate waiting;
    std::thread shortageEnds([&] {
        waiting.wait();
        startsBack = true;
    });
    std::mutex mutex;
    std::condition_variable ran;
    bool secondDone = false;
    // A wait for the network as a probe makes it; it ends when the second task has run.
    auto first = taskOf([&](ResourceWait& wait) {
        for (bool done = false; !done;) {
            const auto piece = wait.longestBlock();
            done = whileBlocked(wait, [&] {
                waiting.open();  // after the start that blocks() tried
                std::unique_lock lock(mutex);
                const auto second = [&] { return secondDone; };
                if (piece != std::chrono::milliseconds::max()) {
                    return ran.wait_for(lock, piece, second);
                }
                ran.wait(lock, second);
                return true;
            });
        }
        return CheckResult{std::this_thread::get_id() == waiter, "first"};
    });
    auto second = taskOf([&](ResourceWait&) {
        {
            const std::lock_guard lock(mutex);
            secondDone = true;
        }
        ran.notify_all();
        return CheckResult{std::this_thread::get_id() != waiter, "second"};
    });
    auto pending = submitAll(pool, {first, second});
    EXPECT_TRUE(pending[0].get().ok) << "the first task ran on a worker";
    EXPECT_TRUE(pending[1].get().ok) << "the second task ran on the waiting thread";
    shortageEnds.join();
}

// A shortage is measured in time: however many starts fail while it lasts, the waiting thread
// runs no task before the patience has passed, and every task gets a worker once starts work.
TEST(TaskPool, StartsThatFailInTheirThousandsWithinThePatienceCostNoTaskOnTheWaitingThread) {
    const Watchdog watchdog(60s);
    for (const unsigned long failing : {1000UL, 20000UL, 200000UL}) {
        TaskPool pool(64, kSmallStack, {std::chrono::hours(1), 1ms, std::chrono::hours(1)},
                      starterFailing([failing](unsigned long call) { return call <= failing; }));
        const std::thread::id waiter = std::this_thread::get_id();
        std::vector<std::shared_ptr<PoolTask>> tasks;
        for (int i = 0; i < 20; ++i) {
            tasks.push_back(taskOf([waiter](ResourceWait&) {
                return CheckResult{std::this_thread::get_id() != waiter, ""};
            }));
        }
        auto pending = submitAll(pool, tasks);
        for (auto& one : pending) EXPECT_TRUE(one.get().ok) << failing << " starts failing";
    }
}

// The bound on threads: tasks beyond it wait for a worker, none runs on the waiting thread, and
// every one runs once.
TEST(TaskPool, TasksBeyondTheWorkersWaitForOneAndEachRunsOnce) {
    const Watchdog watchdog(60s);
    constexpr int kWorkers = 3;
    TaskPool pool(kWorkers, kSmallStack, kLong, systemStarter());
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
    std::vector<std::shared_ptr<PoolTask>> tasks;
    for (int i = 0; i < 40; ++i) {
        tasks.push_back(taskOf([&](ResourceWait&) {
            const int now = ++running;
            int seen = most;
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            --running;
            ++runs;
            return CheckResult{true, ""};
        }));
    }
    auto pending = submitAll(pool, tasks);
    for (auto& one : pending) EXPECT_TRUE(one.get().ok);
    EXPECT_EQ(runs, 40);
    EXPECT_LE(most, kWorkers);
}

// Tasks that all wait at once get a thread each and no more, however the starts of the fan-out
// interleave: a worker that starts others is the taker of a task of its own.
TEST(TaskPool, TasksInFlightTogetherStartOneThreadEach) {
    const Watchdog watchdog(60s);
    for (const int count : {1, 2, 3, 7, 64, 300}) {
        auto starts = std::make_shared<std::atomic<int>>(0);
        TaskPool pool(1000, kSmallStack, kLong,
                      [starts](void (*entry)(void*), void* argument, std::size_t stack) {
                          ++*starts;
                          return startDetachedThread(entry, argument, stack);
                      });
        Gate release;
        std::mutex mutex;
        std::condition_variable arrived;
        int running = 0;
        std::vector<std::shared_ptr<PoolTask>> tasks;
        for (int i = 0; i < count; ++i) {
            tasks.push_back(taskOf([&](ResourceWait&) {
                {
                    const std::lock_guard lock(mutex);
                    ++running;
                }
                arrived.notify_one();
                release.wait();
                return CheckResult{true, ""};
            }));
        }
        auto pending = submitAll(pool, tasks);
        {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return running == count; });
        }
        EXPECT_EQ(*starts, count) << count << " tasks";
        release.open();
        for (auto& one : pending) EXPECT_TRUE(one.get().ok);
    }
}

// The threads that would run are held to the processors and to one for every eight queued
// tasks, and a task that waits for the network gives its processor to a queued task: tasks that
// all wait at once are all in flight together, whatever the processors, and tasks that never
// wait have no more threads than processors, nor than one and one for every eight of them.
TEST(TaskPool, ThreadsThatWouldRunAreHeldToTheProcessorsAndWaitsOnTheNetworkFreeTheirs) {
    const Watchdog watchdog(60s);
    constexpr int kTasks = 40;
    for (const std::size_t processors :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
        for (const bool onNetwork : {true, false}) {
            auto starts = std::make_shared<std::atomic<int>>(0);
            TaskPool pool(
                1000, kSmallStack, kLong,
                [starts](void (*entry)(void*), void* argument, std::size_t stack) {
                    ++*starts;
                    return startDetachedThread(entry, argument, stack);
                },
                nullptr, processors);
            Gate release;
            std::mutex mutex;
            std::condition_variable arrived;
            int waiting = 0;
            int ran = 0;
            std::vector<std::shared_ptr<PoolTask>> tasks;
            for (int i = 0; i < kTasks; ++i) {
                tasks.push_back(taskOf([&](ResourceWait& wait) {
                    if (onNetwork) {
                        wait.blocks(true);
                        {
                            const std::lock_guard lock(mutex);
                            ++waiting;
                        }
                        arrived.notify_one();
                        release.wait();
                        wait.blocks(false);
                    }
                    const std::lock_guard lock(mutex);
                    ++ran;
                    return CheckResult{true, ""};
                }));
            }
            auto pending = submitAll(pool, tasks);
            if (onNetwork) {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return waiting == kTasks; });
                EXPECT_EQ(*starts, kTasks) << processors << " processors";
                lock.unlock();
                release.open();
            }
            for (auto& one : pending) EXPECT_TRUE(one.get().ok);
            EXPECT_EQ(ran, kTasks);
            if (!onNetwork) {
                EXPECT_LE(*starts, std::min(static_cast<int>(processors), 1 + kTasks / 8))
                    << processors << " processors";
            }
        }
    }
}

// Starts that fail at random, seeded, and shortages of a resource that comes and goes: every
// task runs once and has its resource, none gives up while others hold what it waits for, and
// the pool ends cleanly.
TEST(TaskPool, UnderGeneratedSchedulesOfFailingStartsAndShortagesEveryTaskGetsItsResource) {
    Watchdog watchdog(120s);
    for (unsigned seed = 1; seed <= 24; ++seed) {
        watchdog.at("seed " + std::to_string(seed));
        std::mt19937 draw(seed);
        const double failing = std::uniform_real_distribution<double>(0.0, 0.995)(draw);
        auto generator = std::make_shared<std::mt19937>(seed);
        auto drawMutex = std::make_shared<std::mutex>();
        const ShortageTimes times{std::chrono::milliseconds(draw() % 3), 1ms,
                                  std::chrono::hours(1)};
        const std::size_t maxWorkers = 1 + draw() % 64;
        // Half of the pools hold the threads that would run to a few processors, and half of
        // the tasks spend their time waiting for the network.
        const std::size_t processors = draw() % 2 == 0 ? SIZE_MAX : 1 + draw() % 4;
        TaskPool pool(maxWorkers, kSmallStack, times,
                      starterFailing([generator, drawMutex, failing](unsigned long) {
                          const std::lock_guard lock(*drawMutex);
                          return std::bernoulli_distribution(failing)(*generator);
                      }),
                      nullptr, processors);
        Resource resource(1 + static_cast<int>(draw() % 8));
        const int count = 20 + static_cast<int>(draw() % 200);
        std::vector<std::shared_ptr<PoolTask>> tasks;
        for (int i = 0; i < count; ++i) {
            const auto spin = static_cast<unsigned>(draw() % 2000);
            const bool onNetwork = draw() % 2 == 0;
            tasks.push_back(taskOf([&resource, spin, onNetwork](ResourceWait& wait) {
                return holding(resource, [&wait, spin, onNetwork] {
                    if (onNetwork) wait.blocks(true);
                    // Work on the processor, not yields: beside a busy loop each yield gave
                    // away a whole time slice, and a schedule took minutes.
                    std::atomic<unsigned> work{0};
                    for (unsigned k = 0; k < spin * 16; ++k)
                        work.fetch_add(1, std::memory_order_relaxed);
                    if (onNetwork) wait.blocks(false);
                })(wait);
            }));
        }
        auto pending = submitAll(pool, tasks);
        for (auto& one : pending) EXPECT_EQ(one.get().message, "held") << "seed " << seed;
    }
}

// A task refused a resource waits while a task in flight holds it, and has it once that one has
// let it go; a task queued meanwhile runs too. (Which tries first once the unit is free is the
// scheduler's: the refused task also tries again on time.)
TEST(TaskPool, ARefusedTaskWaitsForATaskInFlightAndGoesBeforeNewOnes) {
    const Watchdog watchdog(60s);
    // The refused task, the one waiting, also tries again on time while the holder is in
    // flight (and so may be let in beside the late one): the order of its tries is the
    // scheduler's, and only what the rule fixes is checked below.
    TaskPool pool(8, kSmallStack, kLong, systemStarter());
    Resource resource(1);
    Gate holderRunning;
    Gate release;
    std::mutex orderMutex;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        const std::lock_guard lock(orderMutex);
        order.emplace_back(what);
    };
    auto holder = taskOf(holding(resource, [&] {
        holderRunning.open();
        release.wait();
        note("holder ends");
    }));
    auto pendingHolder = submitAll(pool, {holder});
    holderRunning.wait();
    // Refused while the holder holds the one unit; the late task is queued behind it.
    auto refused = taskOf([&](ResourceWait& wait) {
        while (!resource.take()) {
            note("refused");
            if (!wait.awaitResource()) return CheckResult{false, "gave up"};
            note("refused task tries again");
        }
        note("refused task holds");
        resource.give();
        return CheckResult{false, "held"};
    });
    auto pendingRefused = submitAll(pool, {refused});
    for (;;) {
        {
            const std::lock_guard lock(orderMutex);
            if (!order.empty()) break;
        }
        std::this_thread::yield();
    }
    auto late = taskOf(holding(resource, [&] { note("late task holds"); }));
    auto pendingLate = submitAll(pool, {late});
    release.open();
    EXPECT_EQ(pendingRefused[0].get().message, "held");
    EXPECT_EQ(pendingLate[0].get().message, "held");
    pendingHolder[0].get();
    const std::lock_guard lock(orderMutex);
    const auto at = [&order](const char* what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    // Which of the two has the freed unit first is theirs to race for: the pool lets both in.
    // (The late task may come before the refused one is back at the pool's wait.)
    EXPECT_EQ(order.front(), "refused");
    EXPECT_LT(at("holder ends"), at("refused task holds"));
}

// With nothing in flight, a shortage is tried again at short intervals, and becomes the result
// once it has lasted the give-up time; the tasks refused after it give up at their first refusal.
TEST(TaskPool, AShortageWithNothingInFlightIsTriedAgainAndFinalAfterTheGiveUpTime) {
    const Watchdog watchdog(60s);
    constexpr auto kGiveUp = 300ms;
    TaskPool pool(8, kSmallStack, {1h, 5ms, kGiveUp}, systemStarter());
    Resource none(0);
    std::atomic<int> tries{0};
    const auto refusedEveryTime = [&](ResourceWait& wait) {
        while (!none.take()) {
            ++tries;
            if (!wait.awaitResource()) return CheckResult{false, "gave up"};
        }
        return CheckResult{false, "held"};
    };
    const auto start = Clock::now();
    auto first = submitAll(pool, {taskOf(refusedEveryTime)});
    EXPECT_EQ(first[0].get().message, "gave up");
    const auto firstTook = Clock::now() - start;
    EXPECT_GE(firstTook, kGiveUp);
    EXPECT_LT(firstTook, timeLimit(kGiveUp));
    EXPECT_GE(tries, 10);  // every 5 ms, not once

    std::vector<std::shared_ptr<PoolTask>> later;
    for (int i = 0; i < 20; ++i) later.push_back(taskOf(refusedEveryTime));
    const auto laterStart = Clock::now();
    auto pending = submitAll(pool, later);
    for (auto& one : pending) EXPECT_EQ(one.get().message, "gave up");
    EXPECT_LT(Clock::now() - laterStart, timeLimit(50ms));
}

// After a shortage has become a task's result, the bound it lowered is lifted by the first task
// let in that has its resource: the tasks queued behind run side by side, not one more for each
// that ends. Each of these holds its unit until all of them hold one (held one by one, they wait
// for ever, and the watchdog ends the test).
TEST(TaskPool, AfterAShortageBecameAResultTasksThatHaveTheirResourceRunSideBySide) {
    const Watchdog watchdog(60s);
    TaskPool pool(64, kSmallStack, {1h, 1ms, 20ms}, systemStarter());
    Resource resource(0);
    auto first = submitAll(pool, {taskOf(holding(resource, [] {}))});
    EXPECT_EQ(first[0].get().message, "gave up");

    resource.setCapacity(100);
    constexpr int kTasks = 20;
    std::mutex mutex;
    std::condition_variable changed;
    int holders = 0;
    int most = 0;
    std::vector<std::shared_ptr<PoolTask>> tasks;
    for (int i = 0; i < kTasks; ++i) {
        tasks.push_back(taskOf(holding(resource, [&] {
            std::unique_lock lock(mutex);
            most = std::max(most, ++holders);
            changed.notify_all();
            changed.wait(lock, [&] { return most == kTasks; });
            --holders;
        })));
    }
    auto pending = submitAll(pool, tasks);
    for (auto& one : pending) EXPECT_EQ(one.get().message, "held");
    EXPECT_EQ(most, kTasks);
}

// A shortage that ends while nothing is in flight is met by the next try.
TEST(TaskPool, AShortageThatEndsWhileNothingIsInFlightEndsForEveryWaitingTask) {
    const Watchdog watchdog(60s);
    TaskPool pool(8, kSmallStack, {1h, 1ms, 1h}, systemStarter());
    Resource resource(0);
    std::atomic<int> refusals{0};
    std::vector<std::shared_ptr<PoolTask>> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(taskOf([&](ResourceWait& wait) {
            while (!resource.take()) {
                ++refusals;
                if (!wait.awaitResource()) return CheckResult{false, "gave up"};
            }
            resource.give();
            return CheckResult{false, "held"};
        }));
    }
    auto pending = submitAll(pool, tasks);
    while (refusals < 50) std::this_thread::yield();
    resource.setCapacity(1);
    for (auto& one : pending) EXPECT_EQ(one.get().message, "held");
}

// The memory bound is read once the flight reaches 64, and no more tasks than it has room for
// are let in: with room for none, the flight stops at 64; with no bound, all 100 run at once.
TEST(TaskPool, NoMoreTasksInFlightThanTheMemoryBoundHasRoomFor) {
    const Watchdog watchdog(60s);
    for (const auto& [room, expected] : {std::pair{std::size_t{0}, 64}, {SIZE_MAX, 100}}) {
        TaskPool pool(256, kSmallStack, kLong, systemStarter(), [room = room] { return room; });
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        Gate release;
        std::vector<std::shared_ptr<PoolTask>> tasks;
        for (int i = 0; i < 100; ++i) {
            tasks.push_back(taskOf([&, expected = expected](ResourceWait&) {
                const int now = ++running;
                int seen = most;
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                if (now >= expected) release.open();
                release.wait();
                --running;
                return CheckResult{true, ""};
            }));
        }
        auto pending = submitAll(pool, tasks);
        for (auto& one : pending) EXPECT_TRUE(one.get().ok);
        EXPECT_EQ(most, expected) << "room " << room;
    }
}

// A read of the memory bound taken at a bad moment (a cgroup whose page cache the system is
// reclaiming shows it in use for a moment) holds the flight back only until the next read: while
// it holds tasks back it is read again on time, not only as tasks end. Here no task ends until
// all have started; each row is the room the reads give, in turn, the last one from then on.
TEST(TaskPool, AMemoryBoundThatHoldsTasksBackIsReadAgainOnTime) {
    Watchdog watchdog(20s);
    // The first read is at 64 in flight; with room for 100 more the next comes 8 tasks later.
    const std::vector<std::vector<std::size_t>> rows{
        {100, 0, 1000}, {100, 0, 0, 0, 1000}, {0, 1000}, {100, 10, 1000}, {0, 0, 5, 0, 1000}};
    for (const std::vector<std::size_t>& reads : rows) {
        std::ostringstream shown;
        for (const std::size_t read : reads) shown << ' ' << read;
        watchdog.at("reads" + shown.str());
        std::size_t next = 0;  // read under the pool's lock
        TaskPool pool(256, kSmallStack, kLong, systemStarter(),
                      [&] { return reads[std::min(next++, reads.size() - 1)]; });
        constexpr int kTasks = 150;
        std::atomic<int> started{0};
        Gate release;
        std::vector<std::shared_ptr<PoolTask>> tasks;
        for (int i = 0; i < kTasks; ++i) {
            tasks.push_back(taskOf([&](ResourceWait&) {
                if (++started == kTasks) release.open();
                release.wait();
                return CheckResult{true, ""};
            }));
        }
        auto pending = submitAll(pool, tasks);
        for (auto& one : pending) EXPECT_TRUE(one.get().ok);
    }
}

// An error that a task raises is its handle's to raise; the pool goes on with the others.
TEST(TaskPool, AnErrorRaisedInATaskIsRaisedByItsHandle) {
    TaskPool pool(2, kSmallStack, kLong, systemStarter());
    auto pending =
        submitAll(pool, {taskOf([](ResourceWait&) -> CheckResult { throw std::bad_alloc(); }),
                         taskOf([](ResourceWait&) {
                             return CheckResult{true, ""};
                         })});
    EXPECT_THROW(pending[0].get(), std::bad_alloc);
    EXPECT_TRUE(pending[1].get().ok);
    EXPECT_THROW(pending[0].get(), std::future_error);
}

}  // namespace
}  // namespace portcheck
