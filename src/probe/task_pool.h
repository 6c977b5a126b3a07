// A bounded pool of worker threads that runs each task as soon as a thread can be had for it,
// and future-like handles for the tasks' outcomes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threads.h"

namespace portcheck {

class TaskPool;

/// A task as the pool sees it.
class PoolTask {
public:
    virtual ~PoolTask() = default;
    virtual void run() noexcept = 0;

private:
    friend class TaskPool;
    enum class State { queued, running, done };
    State state_ = State::queued;  // guarded by the pool's mutex
};

/// Where a task leaves its value or its error. The pool hands it over: once the pool has seen
/// the task done, under its lock, the outcome may be taken.
template <class T>
class TaskOutcome : public PoolTask {
public:
    T take() {
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

protected:
    template <class F>
    void finish(F& work) noexcept {
        try {
            value_.emplace(work());
        } catch (...) {
            error_ = std::current_exception();
        }
    }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

/// One allocation per task: the callable and its outcome side by side.
template <class T, class F>
class PooledTask final : public TaskOutcome<T> {
public:
    explicit PooledTask(F work) : work_(std::move(work)) {}
    void run() noexcept override { this->finish(work_); }

private:
    F work_;
};

template <class T>
class TaskFuture;

/// How the pool makes a worker: runs entry(argument) on a new thread with about `stackBytes` of
/// stack, or returns false (or raises) when no thread can be had. Tests hand in starters that
/// fail or stall on demand.
using ThreadStarter =
    std::function<bool(void (*entry)(void*), void* argument, std::size_t stackBytes)>;

/// How hard a thread tries to start the workers that queued tasks lack, when it starts them
/// for a new batch or as a new worker: it gives up once `tries` starts in a row have failed or
/// `patience` has passed since the first of them, unless a start of the pool's succeeded less
/// than `patience` ago. Every other chance (each get(), and each worker that takes another task
/// after a start failed) tries one start, or as many when no thread has tried so for `patience`.
struct StartRetry {
    std::size_t tries;
    std::chrono::nanoseconds patience;
};

/// The retry the probes get. A failed start costs microseconds: a thousand in a row outlast
/// starts refused at random or in a burst, and a lasting shortage costs a burst of them per
/// patience, and the patience once after the last start that succeeded.
inline constexpr StartRetry kProbeStartRetry{1000, std::chrono::milliseconds(100)};

/// The pool's rule: a queued task is run as soon as a thread can be had for it, by a worker, by
/// a worker started for it, or by the thread that waits for an outcome, and no start that failed
/// is taken as final: every get(), and every worker that goes on to another task, may try one
/// again.
class TaskPool {
public:
    /// At most maxWorkers tasks run at once, the waiting thread's counted, each worker with
    /// about stackBytes of stack (0: the system's default), made by `starter` as work arrives; a
    /// worker that finds no task left ends.
    TaskPool(std::size_t maxWorkers, std::size_t stackBytes, StartRetry retry = kProbeStartRetry,
             ThreadStarter starter = startDetachedThread);
    ~TaskPool();  // waits for every worker (tests: the program never destroys its pool)
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Queues `task` and starts a worker for it while fewer than maxWorkers run; at the bound, a
    /// worker that comes free takes it. Tasks are handed in, waited for and discarded by one
    /// thread, the one that also destroys the pool; the pool outlives their handles.
    template <class F>
    auto run(F task) -> TaskFuture<decltype(task())> {
        std::vector<F> one;
        one.push_back(std::move(task));
        return std::move(runAll(std::move(one)).front());
    }

    /// run() for each of `tasks`, handed over at once: the workers take them from the queue one
    /// after another instead of being woken for each. The futures are in the order of `tasks`.
    template <class F>
    auto runAll(std::vector<F> tasks) -> std::vector<TaskFuture<decltype(tasks.front()())>>;

    std::size_t maxWorkers() const { return maxWorkers_; }

    /// Returns once `task` is done: meanwhile the calling thread starts workers, runs `task`
    /// itself when no worker has taken it, or runs another queued task that lacks a taker.
    void await(PoolTask& task);

private:
    void submit(std::vector<std::shared_ptr<PoolTask>> tasks);
    // Untaken tasks that no worker being started will take.
    bool lackTakers() const { return queue_.size() > starting_ && running_ < maxWorkers_; }
    void giveTakers(std::unique_lock<std::mutex>& lock, std::size_t maxStarts, bool persist);
    void runHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<PoolTask>& task);
    void finished(PoolTask& task);
    void sleepUntilChanged(std::unique_lock<std::mutex>& lock, const PoolTask& task);
    // Wakes the waiter when the task it waits for is done or it could take one that waits.
    void wakeWaiter(const PoolTask* done);
    static void workerEntry(void* pool);
    void workLoop();

    const std::size_t maxWorkers_;
    const std::size_t stackBytes_;
    const StartRetry retry_;
    const ThreadStarter starter_;

    // The queue holds the tasks that no thread has taken. Workers take them from the front;
    // the waiting thread takes the task it waits for, or the front one, whenever the queue holds
    // more than the workers being started will take and a slot below the bound is free. A
    // worker ends only when it finds the queue empty. Workers are started: for a new batch, one
    // while none is being started, and up to kFanOut by each new worker once it has its task,
    // so that starts run side by side (a slow start holds up its maker for one start, not one
    // per task); and one by each get() and each worker back from a task after a start failed.
    // Counts are raised before a start and lowered when it fails; the lock is dropped for a
    // start or a task. Workers are detached: the pool keeps no record of them, only the counts.
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // the waiter's: a task it waits for or could take
    std::condition_variable allDone_;
    std::deque<std::shared_ptr<PoolTask>> queue_;
    std::size_t running_ = 0;   // workers started or being started, and the waiter in a task
    std::size_t starting_ = 0;  // of those, the workers not yet at the queue
    const PoolTask* awaited_ = nullptr;  // what the waiter sleeping on changed_ waits for
    bool lastStartFailed_ = false;
    std::chrono::steady_clock::time_point lastStartMade_{};
    std::chrono::steady_clock::time_point lastPersisted_{};  // the last burst of starts began
};

/// The one-shot, move-only outcome of a task: get() waits without a time limit (running the
/// task, or others, on the calling thread while no worker can be had) and returns the value or
/// raises the task's error. Discarding a handle waits for its task as get() does.
template <class T>
class TaskFuture {
public:
    TaskFuture() = default;
    TaskFuture(TaskPool& pool, std::shared_ptr<TaskOutcome<T>> outcome)
        : pool_(&pool), outcome_(std::move(outcome)) {}
    TaskFuture(TaskFuture&&) noexcept = default;
    TaskFuture& operator=(TaskFuture&& other) noexcept {
        drop();
        pool_ = other.pool_;
        outcome_ = std::move(other.outcome_);
        return *this;
    }
    ~TaskFuture() { drop(); }

    /// Waits for the task and moves its outcome out; the handle is empty afterwards. Raises
    /// std::future_error when the handle holds no task.
    T get() {
        if (!outcome_) throw std::future_error(std::future_errc::no_state);
        const std::shared_ptr<TaskOutcome<T>> outcome = std::move(outcome_);
        pool_->await(*outcome);
        return outcome->take();
    }

    bool valid() const { return outcome_ != nullptr; }

private:
    void drop() {
        if (outcome_) pool_->await(*outcome_);
        outcome_.reset();
    }
    TaskPool* pool_ = nullptr;
    std::shared_ptr<TaskOutcome<T>> outcome_;
};

template <class F>
auto TaskPool::runAll(std::vector<F> tasks) -> std::vector<TaskFuture<decltype(tasks.front()())>> {
    using Result = decltype(tasks.front()());
    std::vector<std::shared_ptr<PoolTask>> pooled;
    std::vector<TaskFuture<Result>> futures;
    pooled.reserve(tasks.size());
    futures.reserve(tasks.size());
    for (F& task : tasks) {
        auto made = std::make_shared<PooledTask<Result, F>>(std::move(task));
        futures.emplace_back(*this, made);
        pooled.push_back(std::move(made));
    }
    submit(std::move(pooled));
    return futures;
}

}  // namespace portcheck
