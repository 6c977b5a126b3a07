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
/// value or raises the task's error. Discarding a handle whose task still runs waits for it.
template <class T>
class TaskFuture {
public:
    TaskFuture() = default;
    explicit TaskFuture(std::shared_ptr<TaskOutcome<T>> outcome) : outcome_(std::move(outcome)) {}
    TaskFuture(TaskFuture&&) noexcept = default;
    TaskFuture& operator=(TaskFuture&& other) noexcept {
        wait();
        outcome_ = std::move(other.outcome_);
        return *this;
    }
    ~TaskFuture() { wait(); }

    /// Waits for the task and moves its outcome out; the handle is empty afterwards. Raises
    /// std::future_error when the handle holds no task.
    T get() {
        if (!outcome_) throw std::future_error(std::future_errc::no_state);
        const std::shared_ptr<TaskOutcome<T>> outcome = std::move(outcome_);
        return outcome->take();
    }

    bool valid() const { return outcome_ != nullptr; }

private:
    void wait() const {
        if (outcome_) outcome_->wait();
    }
    std::shared_ptr<TaskOutcome<T>> outcome_;
};

/// How the pool makes a worker: runs entry(argument) on a new thread with about `stackBytes` of
/// stack, or returns false (or raises) when no thread can be had. Tests hand in starters that
/// fail or stall on demand.
using ThreadStarter =
    std::function<bool(void (*entry)(void*), void* argument, std::size_t stackBytes)>;

class TaskPool {
public:
    /// At most maxWorkers threads at once, each with about stackBytes of stack (0: the system's
    /// default), made by `starter` as work arrives; one that finds no work waits up to `linger`
    /// for more and then ends, so an idle pool soon holds no thread.
    TaskPool(std::size_t maxWorkers, std::size_t stackBytes, std::chrono::nanoseconds linger,
             ThreadStarter starter = startDetachedThread);
    ~TaskPool();  // waits for every task and worker
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Starts `task` on a worker: at once while fewer than maxWorkers are busy, otherwise as
    /// soon as one is free; it never waits for a linger to end. Never runs it on the calling
    /// thread. Raises std::system_error when no worker runs and none can be made. Tasks are
    /// handed in by one thread, the one that also destroys the pool.
    template <class F>
    auto run(F task) -> TaskFuture<decltype(task())> {
        std::vector<F> one;
        one.push_back(std::move(task));
        return std::move(runAll(std::move(one)).front());
    }

    /// run() for each of `tasks`, handed over at once: the workers take them from the queue one
    /// after another instead of being woken for each. The futures are in the order of `tasks`.
    /// When it raises, none of the tasks is left to run.
    template <class F>
    auto runAll(std::vector<F> tasks) -> std::vector<TaskFuture<decltype(tasks.front()())>> {
        using Result = decltype(tasks.front()());
        std::vector<std::shared_ptr<PoolTask>> pooled;
        // Kept as bare outcomes until queued: if queueing fails, nothing must wait for them.
        std::vector<std::shared_ptr<TaskOutcome<Result>>> outcomes;
        pooled.reserve(tasks.size());
        outcomes.reserve(tasks.size());
        for (F& task : tasks) {
            auto made = std::make_shared<PooledTask<Result, F>>(std::move(task));
            outcomes.push_back(made);
            pooled.push_back(std::move(made));
        }
        submit(std::move(pooled));
        std::vector<TaskFuture<Result>> futures;
        futures.reserve(outcomes.size());
        for (auto& outcome : outcomes) futures.emplace_back(std::move(outcome));
        return futures;
    }

    std::size_t maxWorkers() const { return maxWorkers_; }

private:
    void submit(std::vector<std::shared_ptr<PoolTask>> tasks);
    /// Returns how many sleepers it counted as woken, for the caller to wake once it has
    /// dropped the lock.
    std::size_t giveTakers(std::unique_lock<std::mutex>& lock, std::size_t maxStarts);
    static void workerEntry(void* pool);
    void workLoop();

    const std::size_t maxWorkers_;
    const std::size_t stackBytes_;
    const std::chrono::nanoseconds linger_;
    const ThreadStarter starter_;

    // Who takes a queued task. A worker ends only when it finds the queue empty, so a queued
    // task is always taken while one worker runs, and submit() leaves none queued while none
    // runs (it raises instead). A queued task should also have a taker that does not first run
    // another task: a worker on its way to the queue, being started (starting_) or woken
    // (wakeups_). So submit(), and a worker that was on its way once it has taken its task, give
    // the tasks still queued such takers: they wake sleepers not yet woken (idle_ > wakeups_),
    // else start workers. The worker starts up to kFanOut, so that starts run side by side;
    // submit() starts one only when no worker is on its way, as that one starts the rest: a
    // slow thread start holds up the caller for one start, not one for each task. Only at the
    // bound, or when no thread can be had, is a task left to the busy workers. Every decision is
    // made under the lock, and made again after a start, for which the lock is dropped; counts
    // are raised before a start and lowered again when it fails. Workers are detached: the pool
    // keeps no record of them, only these counts.
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable allDone_;
    std::deque<std::shared_ptr<PoolTask>> queue_;
    std::size_t running_ = 0;   // workers started, or being started, whose loop has not ended
    std::size_t starting_ = 0;  // of those, the ones not yet at the queue
    std::size_t idle_ = 0;      // workers asleep
    std::size_t wakeups_ = 0;   // sleepers woken that have not yet come to the queue
    bool stopping_ = false;
};

}  // namespace portcheck
