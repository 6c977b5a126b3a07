#include "platform/task_pool.h"

#include <system_error>

namespace portcheck {

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), stackBytes_(stackBytes) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    allDone_.wait(lock, [this] { return running_ == 0; });
    joinFinished(lock);
}

void TaskPool::submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    joinFinished(lock);
    queue_.push(std::move(work));
    // Workers never wait idle (one that finds no work ends), so a new task gets a new worker
    // while the bound allows; past it, the task waits for the first worker that comes free.
    if (running_ >= maxWorkers_) return;
    const Worker worker = workers_.emplace(workers_.end());
    ++running_;
    if (!worker->start([this, worker] { workLoop(worker); }, stackBytes_)) {
        --running_;
        workers_.erase(worker);
        // Queued work still runs when some worker is left to take it; otherwise nothing would.
        if (running_ == 0) {
            queue_ = {};
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a worker thread");
        }
    }
}

void TaskPool::workLoop(Worker self) {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        std::function<void()> work = std::move(queue_.front());
        queue_.pop();
        lock.unlock();
        work();  // a packaged task: it keeps any error for its future and never throws here
        work = nullptr;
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
    for (const Worker worker : finished) worker->join();
    lock.lock();
    for (const Worker worker : finished) workers_.erase(worker);
}

}  // namespace portcheck
