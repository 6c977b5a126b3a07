#include "probe/task_pool.h"

#include <algorithm>
#include <cstddef>

namespace portcheck {
namespace {

// How many workers a new worker starts at most, once it has taken its task,
// while queued tasks lack a taker: two, the least with which starts run side by side, as each
// round of starts doubles the workers that start more (one was slower over 1,000 dropped ports:
// docs/measurements.md).
constexpr std::size_t kFanOut = 2;

}  // namespace

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes, StartRetry retry,
                   ThreadStarter starter)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers),
      stackBytes_(stackBytes),
      retry_(retry),
      starter_(std::move(starter)) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [this] { return running_ == 0; });
}

void TaskPool::submit(std::vector<std::shared_ptr<PoolTask>> tasks) {
    if (tasks.empty()) return;
    std::unique_lock lock(mutex_);
    for (auto& task : tasks) queue_.push_back(std::move(task));
    // Starts a worker only when none is being started: that one starts the rest.
    if (starting_ == 0) giveTakers(lock, 1, true);
}

void TaskPool::await(PoolTask& task) {
    std::unique_lock lock(mutex_);
    while (task.state_ != PoolTask::State::done) {
        // Each call is a chance for a start that failed before.
        if (lackTakers() && starting_ == 0) giveTakers(lock, 1, false);
        if (task.state_ == PoolTask::State::done) break;
        if (lackTakers()) {
            std::shared_ptr<PoolTask> taken;
            if (task.state_ == PoolTask::State::queued) {
                const auto own =
                    std::find_if(queue_.begin(), queue_.end(),
                                 [&task](const auto& queued) { return queued.get() == &task; });
                taken = std::move(*own);
                queue_.erase(own);
            } else {
                taken = std::move(queue_.front());
                queue_.pop_front();
            }
            runHere(lock, taken);
            continue;
        }
        sleepUntilChanged(lock, task);
    }
}

void TaskPool::sleepUntilChanged(std::unique_lock<std::mutex>& lock, const PoolTask& task) {
    awaited_ = &task;
    changed_.wait(lock);
    awaited_ = nullptr;
}

void TaskPool::wakeWaiter(const PoolTask* done) {
    if (awaited_ != nullptr && (done == awaited_ || lackTakers())) changed_.notify_one();
}

void TaskPool::runHere(std::unique_lock<std::mutex>& lock, const std::shared_ptr<PoolTask>& task) {
    task->state_ = PoolTask::State::running;
    ++running_;  // the waiter holds a slot below the bound, as a worker does
    lock.unlock();
    task->run();  // keeps any error for the task's future; never throws
    lock.lock();
    task->state_ = PoolTask::State::done;
    --running_;
}

void TaskPool::finished(PoolTask& task) {
    task.state_ = PoolTask::State::done;
    wakeWaiter(&task);
}

void TaskPool::giveTakers(std::unique_lock<std::mutex>& lock, std::size_t maxStarts, bool persist) {
    std::size_t started = 0;
    std::size_t failures = 0;
    std::chrono::steady_clock::time_point firstFailure{};
    // A single try persists as well when no thread has persisted for the patience: a shortage
    // that ended after many starts is met within a patience's time, at the cost of one burst of
    // starts per patience while it lasts.
    if (const auto now = std::chrono::steady_clock::now();
        persist || now - lastPersisted_ >= retry_.patience) {
        persist = true;
        lastPersisted_ = now;
    }
    while (lackTakers() && started < maxStarts) {
        ++running_;
        ++starting_;
        // Without the lock, so that the workers go on while a thread is made.
        lock.unlock();
        bool made = false;
        try {
            made = starter_(workerEntry, this, stackBytes_);
        } catch (...) {  // out of memory for the start: no thread, as when the system refuses
            made = false;
        }
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        lastStartFailed_ = !made;
        if (made) {
            ++started;
            failures = 0;
            lastStartMade_ = now;
            continue;
        }
        --starting_;
        --running_;
        wakeWaiter(nullptr);  // the waiter may take the task itself
        if (!persist) break;
        if (failures++ == 0) firstFailure = now;
        const bool easing = now - lastStartMade_ < retry_.patience;
        if (!easing && (failures >= retry_.tries || now - firstFailure >= retry_.patience)) break;
    }
}

void TaskPool::workerEntry(void* pool) {
    static_cast<TaskPool*>(pool)->workLoop();
}

void TaskPool::workLoop() {
    std::unique_lock lock(mutex_);
    --starting_;
    bool arrived = true;  // new: gives the tasks still queued their takers
    while (!queue_.empty()) {
        std::shared_ptr<PoolTask> task = std::move(queue_.front());
        queue_.pop_front();
        task->state_ = PoolTask::State::running;
        // Only a new worker starts more: one that comes back from a task finds tasks queued
        // only while it was counted as one of their takers, at the bound, or after a start
        // failed, when it tries one start more. (Starts from every worker that takes a task
        // would make hundreds of threads for a sweep of brief probes, each doing little but wait
        // for the lock.)
        if (arrived) {
            giveTakers(lock, kFanOut, true);
        } else if (lastStartFailed_) {
            giveTakers(lock, 1, false);
        }
        arrived = false;
        lock.unlock();
        task->run();  // keeps any error for the task's future; never throws
        lock.lock();
        finished(*task);
        task.reset();
    }
    // Notified under the lock: once it is dropped, the pool may be gone.
    if (--running_ == 0) allDone_.notify_all();
    wakeWaiter(nullptr);  // a slot below the bound is free
}

}  // namespace portcheck
