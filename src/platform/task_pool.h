// A bounded pool of worker threads that runs each task at once while a worker is free, and
// future-like handles for the tasks' outcomes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/threads.h"

namespace portcheck {

/// The one-shot, move-only outcome of a task: get() waits without a time limit and returns the
/// value or raises the task's error. Discarding a handle whose task still runs waits for it.
template <class T>
class TaskFuture {
public:
    TaskFuture() = default;
    explicit TaskFuture(std::future<T> future) : future_(std::move(future)) {}
    TaskFuture(TaskFuture&&) noexcept = default;
    TaskFuture& operator=(TaskFuture&& other) noexcept {
        wait();
        future_ = std::move(other.future_);
        return *this;
    }
    ~TaskFuture() { wait(); }

    /// Waits for the task and moves its outcome out; the handle is empty afterwards. Raises
    /// std::future_error when the handle holds no task.
    T get() { return future_.get(); }

    bool valid() const { return future_.valid(); }

private:
    void wait() {
        if (future_.valid()) future_.wait();
    }
    std::future<T> future_;
};

class TaskPool {
public:
    /// At most maxWorkers threads at once, each with about stackBytes of stack. Workers are made
    /// as work arrives and end when no work is left, so an idle pool holds no thread.
    TaskPool(std::size_t maxWorkers, std::size_t stackBytes);
    ~TaskPool();  // waits for every task and worker
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    /// Starts `task` on a worker: at once on a new worker while fewer than maxWorkers run,
    /// otherwise as soon as one is free. Never runs it on the calling thread. Raises
    /// std::system_error when no worker runs and none can be made.
    template <class F>
    auto run(F task) -> TaskFuture<decltype(task())> {
        using Result = decltype(task());
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        // A plain future until the task is queued: if queueing fails, nothing must wait for it.
        std::future<Result> future = packaged->get_future();
        submit([packaged] { (*packaged)(); });
        return TaskFuture<Result>(std::move(future));
    }

    std::size_t maxWorkers() const { return maxWorkers_; }

private:
    using Worker = std::list<NativeThread>::iterator;

    void submit(std::function<void()> work);
    void workLoop(Worker self);
    void joinFinished(std::unique_lock<std::mutex>& lock);

    const std::size_t maxWorkers_;
    const std::size_t stackBytes_;
    std::mutex mutex_;
    std::condition_variable allDone_;
    std::queue<std::function<void()>> queue_;
    std::list<NativeThread> workers_;
    std::vector<Worker> finished_;  // workers whose loop has ended, waiting to be joined
    std::size_t running_ = 0;       // workers whose loop has not ended
};

}  // namespace portcheck
