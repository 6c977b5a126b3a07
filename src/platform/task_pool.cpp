#include "platform/task_pool.h"

#include <system_error>

namespace portcheck {
namespace {

// How long a worker without work waits for more before it ends. Long enough that a burst of
// short tasks reuses the workers it has made, short enough that an idle pool is soon empty.
constexpr auto kLinger = std::chrono::milliseconds(50);

}  // namespace

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), stackBytes_(stackBytes) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    workAvailable_.notify_all();
    allDone_.wait(lock, [this] { return running_ == 0; });
    joinFinished(lock);
}

void TaskPool::submit(std::shared_ptr<PoolTask> task) {
    std::unique_lock lock(mutex_);
    if (!finished_.empty()) joinFinished(lock);
    queue_.push(std::move(task));
    if (idle_ > 0) workAvailable_.notify_one();
    // A new worker only when the waiting ones cannot take all queued work, and only while the
    // bound allows; past it, the task waits for the first worker that comes free.
    if (queue_.size() <= idle_ || running_ >= maxWorkers_) return;
    const Worker worker = workers_.emplace(workers_.end(), this);
    worker->self = worker;
    ++running_;
    // The thread is made outside the lock: its first step is to take it, and making thousands
    // of threads while holding it would hold every starting worker up.
    lock.unlock();
    if (worker->thread.start(workerEntry, &*worker, stackBytes_)) return;
    lock.lock();
    --running_;
    workers_.erase(worker);
    // Queued work still runs when some worker is left to take it; otherwise nothing would.
    if (running_ == 0) {
        queue_ = {};
        allDone_.notify_all();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a worker thread");
    }
}

void TaskPool::workerEntry(void* slot) {
    auto* worker = static_cast<WorkerSlot*>(slot);
    worker->pool->workLoop(worker->self);
}

void TaskPool::workLoop(Worker self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            const bool gotWork = workAvailable_.wait_for(
                lock, kLinger, [this] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!gotWork || queue_.empty()) break;
        }
        std::shared_ptr<PoolTask> task = std::move(queue_.front());
        queue_.pop();
        lock.unlock();
        task->run();  // keeps any error for the task's future; never throws
        task.reset();
        lock.lock();
    }
    finished_.push_back(self);
    --running_;
    allDone_.notify_all();
}

void TaskPool::joinFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<Worker> finished;
    finished.swap(finished_);
    lock.unlock();
    for (const Worker worker : finished) worker->thread.join();
    lock.lock();
    for (const Worker worker : finished) workers_.erase(worker);
}

}  // namespace portcheck
