// A bounded pool of worker threads that runs each task at once while a worker is free, and
// future-like handles for the tasks' outcomes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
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

class TaskPool {
public:
    /// At most maxWorkers threads at once, each with about stackBytes of stack (0: the system's
    /// default). Workers are made as work arrives; one that finds no work waits up to `linger`
    /// for more and then ends, so an idle pool soon holds no thread.
    TaskPool(std::size_t maxWorkers, std::size_t stackBytes, std::chrono::nanoseconds linger);
    ~TaskPool();  // waits for every task and worker
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Starts `task` on a worker: at once while fewer than maxWorkers are busy, otherwise as
    /// soon as one is free; it never waits for a linger to end. Never runs it on the calling
    /// thread. Raises std::system_error when no worker runs and none can be made. Tasks are
    /// handed in by one thread, the one that also destroys the pool.
    template <class F>
    auto run(F task) -> TaskFuture<decltype(task())> {
        using Result = decltype(task());
        auto pooled = std::make_shared<PooledTask<Result, F>>(std::move(task));
        // Kept as a bare outcome until queued: if queueing fails, nothing must wait for it.
        std::shared_ptr<TaskOutcome<Result>> outcome = pooled;
        submit(std::move(pooled));
        return TaskFuture<Result>(std::move(outcome));
    }

    std::size_t maxWorkers() const { return maxWorkers_; }

private:
    struct Worker {
        TaskPool* pool = nullptr;
        std::shared_ptr<PoolTask> first;   // the task the worker was made for
        std::list<Worker>::iterator self;  // where it sits in workers_, for erasing it once joined
        NativeThread thread;
    };
    using WorkerRef = std::list<Worker>::iterator;

    void submit(std::shared_ptr<PoolTask> task);
    bool startWorker(std::unique_lock<std::mutex>& lock, std::shared_ptr<PoolTask>& task);
    void startMore(std::unique_lock<std::mutex>& lock);
    static void workerEntry(void* worker);
    void workLoop(Worker& self);
    void joinFinished(std::unique_lock<std::mutex>& lock);

    const std::size_t maxWorkers_;
    const std::size_t stackBytes_;
    const std::chrono::nanoseconds linger_;

    // Who takes a queued task. A worker sleeps only while the queue is empty, and is woken only
    // by a wake-up counted in wakeups_; so a queued task is taken by a woken worker, or by a
    // busy one once its task ends, as each of them comes to the queue before it may sleep.
    // submit() leaves a task to the woken ones while queue_.size() < wakeups_; otherwise it
    // wakes a sleeping worker, or else has a worker made for the task: by a starting worker
    // while there is one (starting_ > 0; the last one to finish starting leaves no task without
    // a taker), else itself. Only when none can be made (the bound, or no thread to be had) is
    // the task left to the busy workers: no worker sleeps unwoken then (idle_ == wakeups_), so
    // each is busy or woken. A linger thus never decides whether a task is taken: it ends a
    // worker that has nothing to take, even while tasks are queued, as those have takers.
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::queue<std::shared_ptr<PoolTask>> queue_;
    std::size_t running_ = 0;   // workers whose loop has not ended
    std::size_t idle_ = 0;      // workers asleep, waiting for a wake-up
    std::size_t wakeups_ = 0;   // wake-ups sent that no sleeping worker has taken yet
    std::size_t starting_ = 0;  // new workers that make more before they run their first task
    bool stopping_ = false;

    std::condition_variable allDone_;
    std::list<Worker> workers_;
    std::vector<WorkerRef> finished_;  // workers whose loop has ended, waiting to be joined
};

}  // namespace portcheck
