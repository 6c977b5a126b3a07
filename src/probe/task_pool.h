// The threads that run the probes, and the one rule by which a probe that cannot have a thread,
// a descriptor, a local port or memory waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "probe/check_result.h"
#include "probe/resource_wait.h"

namespace portcheck {

/// How the pool makes a worker: runs entry(argument) on a new thread with about `stackBytes` of
/// stack, or returns false (or raises) when no thread can be had. Tests hand in starters that
/// fail or stall on demand.
using ThreadStarter =
    std::function<bool(void (*entry)(void*), void* argument, std::size_t stackBytes)>;

/// How many more tasks the memory that the system will give still has room for (SIZE_MAX: no
/// bound), asked as the work in flight grows.
using RoomForTasks = std::function<std::size_t()>;

/// The pool's times. Tests set them to extremes.
struct ShortageTimes {
    /// How long the thread that waits for an outcome tries to start a worker, while none runs,
    /// before it runs tasks itself: a shortage shorter than this costs no time-out.
    std::chrono::nanoseconds patience;
    /// While nothing is in flight, how often a task that waits for a resource tries again; while
    /// tasks are, one of them tries again ten times as often.
    std::chrono::nanoseconds retry;
    /// How long a shortage may last with nothing in flight before it is a task's result.
    std::chrono::nanoseconds giveUp;
};

/// One task: the work, and its outcome once done.
struct PoolTask {
    enum class State { queued, running, done };
    std::function<CheckResult(ResourceWait&)> work;
    CheckResult result;
    std::exception_ptr error;
    std::atomic<State> state = State::queued;  // written under the pool's mutex
    bool gaveUp = false;                       // a shortage became its result
};

/// The rule. A queued task runs as soon as a thread and an admission can be had for it. Threads:
/// a worker takes it, or one started for it (every new worker starts two more while tasks lack
/// takers, so that starts run side by side, and a task that goes to wait for the network starts
/// one; no more than `processors` of them, nor than one and one for every eight queued tasks,
/// while they have a task that is not waiting for the network and nothing else to do; with
/// `processors` SIZE_MAX none is held back); a start that fails is tried again by each worker as
/// its task ends, and at once by the waiting thread: for `patience` of time at its first chance
/// and for a tenth of it after each task it then takes itself, and every tenth of it while such a
/// task waits for the network (`longestBlock`), so that a shortage shorter than a time-out costs
/// none: with no worker left, nothing else tries. Admission: at most `bound` tasks in
/// flight. A task that fails for want of a resource leaves the flight and the bound falls to what
/// is left in flight; each task that ends frees its place and raises the bound by one, a step that
/// has its resource lifts it (a task let in after a shortage, not only one that waited), and tasks
/// that wait for a resource are let in before any new one. While nothing is in flight they try
/// again every `retry`, and one of them every tenth of it while tasks are; a shortage that has
/// lasted `giveUp` with nothing in flight is the task's result. A memory bound (RoomForTasks) is
/// read when the flight first reaches 64 and again each time it has grown by a quarter of the room
/// last read, or by 256, and near a bound also once as many have been let in since, and by the
/// waiting thread every `retry` while the bound holds queued tasks back; the tasks let in since
/// the read before are taken from the room, as the system may not have charged them yet, and one
/// task's room for every sixteen in flight, for what they are charged later.
class TaskPool final : public ResourceWait {
public:
    TaskPool(std::size_t maxWorkers, std::size_t stackBytes, ShortageTimes times,
             ThreadStarter starter, RoomForTasks room = nullptr, std::size_t processors = SIZE_MAX);
    ~TaskPool();  // stops the idle workers and waits for them (tests: the program keeps its pool)
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues the tasks, in order, and starts a worker for them. Tasks are handed in and waited
    /// for by one thread.
    void submit(std::deque<std::shared_ptr<PoolTask>> tasks);

    /// Returns once `task` is done, meanwhile starting workers or running tasks as the rule says.
    void await(PoolTask& task);

    bool awaitResource() override;
    void resourceHad() override;
    void blocks(bool waits) override;
    std::chrono::milliseconds longestBlock() override;

private:
    using Clock = std::chrono::steady_clock;
    std::size_t runnable() const;
    bool lackTakers() const;
    bool admits();  // may read the memory bound
    void readRoom();
    bool roomFull() const;       // the memory bound lets no more tasks in
    bool roomHoldsBack() const;  // and tasks are queued
    bool startWorker(std::unique_lock<std::mutex>& lock);
    void run(std::unique_lock<std::mutex>& lock, const std::shared_ptr<PoolTask>& task);
    std::shared_ptr<PoolTask> takeQueued(PoolTask* wanted);
    static void workerEntry(void* pool);
    void workLoop();

    const std::size_t maxWorkers_;
    const std::size_t stackBytes_;
    const ShortageTimes times_;
    const ThreadStarter starter_;
    const RoomForTasks room_;
    const std::size_t processors_;

    // Guarded by mutex_.
    alignas(64) std::mutex mutex_;
    std::condition_variable work_;      // workers: a task is queued and admitted, or stopping
    std::condition_variable resource_;  // tasks waiting for a resource: a task ended
    std::condition_variable changed_;   // the waiting thread: a task ended or a start failed
    std::deque<std::shared_ptr<PoolTask>> queue_;
    std::size_t workers_ = 0;  // started or being started, not yet ended
    // These three are written under mutex_ (onNetwork_ also without it) and read without it by
    // a task that goes to wait for the network (blocks). The counters that every probe changes or
    // reads, the lock and the rest each have cache lines of their own (a sweep of every port on
    // six processors: 1 % faster, docs/measurements.md).
    alignas(64) std::atomic<std::size_t> starting_{0};  // of those, not yet at the queue
    std::size_t idle_ = 0;                              // of those, waiting for a task
    // Tasks running, less those waiting for a resource; those waiting.
    alignas(64) std::atomic<std::size_t> inFlight_{0};
    std::size_t waiting_ = 0;
    // Tasks in flight in a step that waits for the network; admission: at most bound_ in flight.
    alignas(64) std::atomic<std::size_t> onNetwork_{0};
    std::size_t bound_;
    alignas(64) std::atomic<bool> lowered_{false};  // a shortage since a step last had its resource
    alignas(64) std::size_t nextRoomRead_ = 64;
    std::size_t roomBound_ = SIZE_MAX;
    std::size_t admittedSinceRead_ = 0;
    std::size_t roomStep_ = SIZE_MAX;  // under a bound: how many may be let in between reads
    Clock::time_point roomReadAt_;
    std::uint64_t freed_ = 0;  // tasks ended, and steps that had their resource when tried again
    std::optional<Clock::time_point> short_;  // a shortage since then, nothing ending well
    // While every start fails: until when the waiting thread tries again before it runs a task.
    std::optional<Clock::time_point> startsUntil_;
    const PoolTask* awaited_ = nullptr;  // the task the waiting thread sleeps for
    bool scouting_ = false;  // one of the tasks waiting for a resource tries again on time
    bool stopping_ = false;
};

/// The one-shot, move-only outcome of a task: get() waits without a time limit and returns the
/// result or raises the task's error. Discarding a handle waits for its task as get() does.
class PendingResult {
public:
    PendingResult() = default;
    PendingResult(TaskPool& pool, std::shared_ptr<PoolTask> task)
        : pool_(&pool), task_(std::move(task)) {}
    PendingResult(PendingResult&&) noexcept = default;
    PendingResult& operator=(PendingResult&& other) noexcept {
        drop();
        pool_ = other.pool_;
        task_ = std::move(other.task_);
        return *this;
    }
    ~PendingResult() { drop(); }

    /// Waits for the task and moves its outcome out; the handle is empty afterwards. Raises
    /// std::future_error when it holds no task.
    CheckResult get();
    bool valid() const { return task_ != nullptr; }

private:
    void drop() {
        if (task_) pool_->await(*task_);
        task_.reset();
    }
    TaskPool* pool_ = nullptr;
    std::shared_ptr<PoolTask> task_;
};

}  // namespace portcheck
