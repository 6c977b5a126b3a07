// A bounded pool of worker threads that runs each task at once while a worker is free, and
// future-like handles for the tasks' outcomes.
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

/// A task as the workers see it.
class PoolTask {
public:
    virtual ~PoolTask() = default;
    virtual void run() noexcept = 0;
};

/// The lock and wake-up that a task's outcome is handed over with, shared by the outcomes whose
/// addresses fall into the same stripe: a task needs no lock of its own, and only one thread
/// waits at a time. (libstdc++'s atomic wait loses wake-ups on MinGW, so it is not used.)
struct WaitStripe {
    std::mutex mutex;
    std::condition_variable ready;
};
WaitStripe& waitStripeFor(const void* outcome);

/// Where a task leaves its value or its error, and the signal that it has ended.
template <class T>
class TaskOutcome : public PoolTask {
public:
    /// Waits until the task has ended, then moves its value out or raises its error.
    T take() {
        wait();
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

    void wait() const {
        WaitStripe& stripe = waitStripeFor(this);
        std::unique_lock lock(stripe.mutex);
        stripe.ready.wait(lock, [this] { return done_; });
    }

protected:
    template <class F>
    void finish(F& work) noexcept {
        try {
            value_.emplace(work());
        } catch (...) {
            error_ = std::current_exception();
        }
        WaitStripe& stripe = waitStripeFor(this);
        {
            const std::lock_guard lock(stripe.mutex);
            done_ = true;
        }
        stripe.ready.notify_all();
    }

private:
    bool done_ = false;  // guarded by the stripe's mutex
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

/// The one-shot, move-only outcome of a task: get() waits without a time limit and returns the
/// value or raises the task's error. Discarding a handle whose task still runs waits for it. A
/// task that no worker could be had for is run by get() on the calling thread; discarding its
/// handle before then drops it unrun.
template <class T>
class TaskFuture {
public:
    TaskFuture() = default;
    TaskFuture(std::shared_ptr<TaskOutcome<T>> outcome, bool runByWaiter)
        : outcome_(std::move(outcome)), runByWaiter_(runByWaiter) {}
    TaskFuture(TaskFuture&&) noexcept = default;
    TaskFuture& operator=(TaskFuture&& other) noexcept {
        wait();
        outcome_ = std::move(other.outcome_);
        runByWaiter_ = other.runByWaiter_;
        return *this;
    }
    ~TaskFuture() { wait(); }

    /// Waits for the task (or runs it here) and moves its outcome out; the handle is empty
    /// afterwards. Raises std::future_error when the handle holds no task.
    T get() {
        if (!outcome_) throw std::future_error(std::future_errc::no_state);
        const std::shared_ptr<TaskOutcome<T>> outcome = std::move(outcome_);
        if (runByWaiter_) outcome->run();
        return outcome->take();
    }

    bool valid() const { return outcome_ != nullptr; }

private:
    void wait() const {
        if (outcome_ && !runByWaiter_) outcome_->wait();
    }
    std::shared_ptr<TaskOutcome<T>> outcome_;
    bool runByWaiter_ = false;
};

/// How the pool makes a worker: runs entry(argument) on a new thread with about `stackBytes` of
/// stack, or returns false (or raises) when no thread can be had. Tests hand in starters that
/// fail or stall on demand.
using ThreadStarter =
    std::function<bool(void (*entry)(void*), void* argument, std::size_t stackBytes)>;

/// How a thread whose worker start failed tries again while tasks wait for a taker: after a
/// pause of firstPause, doubled after each failure up to longestPause, until `patience` has
/// passed since the first failure.
struct StartRetry {
    std::chrono::nanoseconds firstPause;
    std::chrono::nanoseconds longestPause;
    std::chrono::nanoseconds patience;
};

/// The retry the probes get. A start that fails holds back the task of the worker that tried
/// it, or the caller, for at most the patience: a fixed 300 ms, a tenth of the 3 s time-out it
/// was chosen for, which stays 300 ms when the time-out changes. A persistent shortage costs a
/// run that much before the tasks go to the busy workers; a brief one (something else holding
/// the last threads for a moment) is outlasted. The figures: docs/measurements.md.
inline constexpr StartRetry kProbeStartRetry{
    std::chrono::microseconds(100), std::chrono::milliseconds(1), std::chrono::milliseconds(300)};

class TaskPool {
public:
    /// At most maxWorkers threads at once, each with about stackBytes of stack (0: the system's
    /// default), made by `starter` as work arrives; a worker that finds no task left ends.
    TaskPool(std::size_t maxWorkers, std::size_t stackBytes, StartRetry retry = kProbeStartRetry,
             ThreadStarter starter = startDetachedThread);
    ~TaskPool();  // waits for every worker (tests: the program never destroys its pool)
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Starts `task` on a worker: at once while fewer than maxWorkers are busy, otherwise as
    /// soon as one is free. When no worker runs and none can be made within the retry's
    /// patience, the task is left to the thread that waits for its outcome: get() runs it.
    /// Tasks are handed in by one thread, the one that also destroys the pool.
    template <class F>
    auto run(F task) -> TaskFuture<decltype(task())> {
        std::vector<F> one;
        one.push_back(std::move(task));
        return std::move(runAll(std::move(one)).front());
    }

    /// run() for each of `tasks`, handed over at once: the workers take them from the queue one
    /// after another instead of being woken for each. The futures are in the order of `tasks`.
    /// Either a worker takes all of them or get() runs each of them.
    template <class F>
    auto runAll(std::vector<F> tasks) -> std::vector<TaskFuture<decltype(tasks.front()())>> {
        using Result = decltype(tasks.front()());
        std::vector<std::shared_ptr<PoolTask>> pooled;
        std::vector<std::shared_ptr<TaskOutcome<Result>>> outcomes;
        pooled.reserve(tasks.size());
        outcomes.reserve(tasks.size());
        for (F& task : tasks) {
            auto made = std::make_shared<PooledTask<Result, F>>(std::move(task));
            outcomes.push_back(made);
            pooled.push_back(std::move(made));
        }
        const bool queued = submit(std::move(pooled));
        std::vector<TaskFuture<Result>> futures;
        futures.reserve(outcomes.size());
        for (auto& outcome : outcomes) futures.emplace_back(std::move(outcome), !queued);
        return futures;
    }

    std::size_t maxWorkers() const { return maxWorkers_; }

private:
    /// Queues the tasks for the workers; false, with none of them queued, when no worker runs
    /// and none could be made.
    bool submit(std::vector<std::shared_ptr<PoolTask>> tasks);
    void giveTakers(std::unique_lock<std::mutex>& lock, std::size_t maxStarts,
                    std::chrono::nanoseconds patience);
    static void workerEntry(void* pool);
    void workLoop();

    const std::size_t maxWorkers_;
    const std::size_t stackBytes_;
    const StartRetry retry_;
    const ThreadStarter starter_;

    // Who takes a queued task. A worker ends only when it finds the queue empty, so a queued
    // task is always taken while one worker runs, and submit() leaves none queued while none
    // runs (the waiting thread runs them instead). A queued task should also have a taker that
    // does not first run another task: a worker being started (starting_). So submit(), and a
    // new worker once it has taken its task, start workers while tasks queued outnumber those
    // being started. The worker starts up to kFanOut, so that starts run side by side; submit()
    // starts one only when none is being started, as that one starts the rest: a slow thread
    // start holds up the caller for one start, not one for each task. After a start has failed,
    // a queued task is taken by a worker that the thread whose start failed makes on a retry
    // within the patience, or that a worker coming back from a task makes while the last start
    // had failed, or else by the first busy worker that comes free. Only at the bound are tasks
    // left to the busy workers from the start. Every decision is made under the lock, and made
    // again after a start or a pause, for which the lock is dropped; counts are raised before a
    // start and lowered again when it fails. Workers are detached: the pool keeps no record of
    // them, only these counts.
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::deque<std::shared_ptr<PoolTask>> queue_;
    std::size_t running_ = 0;   // workers started, or being started, whose loop has not ended
    std::size_t starting_ = 0;  // of those, the ones not yet at the queue
    bool lastStartFailed_ = false;
};

}  // namespace portcheck
