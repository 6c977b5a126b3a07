#include "platform/task_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>

namespace portcheck {
namespace {

// How long a worker without work waits for more before it ends. Long enough that a burst of
// short tasks reuses the workers it has made, short enough that an idle pool is soon empty and
// that thousands of finished workers are gone before the process ends.
constexpr auto kLinger = std::chrono::milliseconds(5);

// How often a worker that has run out of work gives way to others while it looks for more.
constexpr int kSpins = 64;

}  // namespace

WaitStripe& waitStripeFor(const void* outcome) {
    constexpr std::size_t kStripes = 64;
    // Never destroyed: a worker may still hand over an outcome while the process ends.
    static WaitStripe* const stripes = new WaitStripe[kStripes];
    const auto address = reinterpret_cast<std::uintptr_t>(outcome);
    return stripes[(address / alignof(std::max_align_t)) % kStripes];
}

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers),
      stackBytes_(stackBytes),
      maxSpinners_(std::max(1u, std::thread::hardware_concurrency())) {}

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
    // A worker looking for work takes a queued task by itself. Otherwise a sleeping worker is
    // woken, unless every sleeping one has been woken already for the tasks still queued.
    const std::size_t looking = spinning_ + wakeups_;
    const bool unclaimed = queue_.size() + 1 > looking;
    const bool wake = unclaimed && idle_ > wakeups_;
    // Otherwise a new worker, made for this very task, while the bound allows; past it, the task
    // waits for the first worker that comes free.
    const bool grow = unclaimed && !wake && running_ < maxWorkers_;
    Worker worker{};
    if (grow) {
        worker = workers_.emplace(workers_.end(), this, std::move(task));
        worker->self = worker;
        ++running_;
    } else {
        queue_.push(std::move(task));
        queued_.store(queue_.size(), std::memory_order_relaxed);
        if (wake) ++wakeups_;
    }
    // Wake-ups and new threads come after the lock is let go: a woken worker's first step is to
    // take it, and a new one starts on its task without taking the lock at all.
    lock.unlock();
    if (wake) workAvailable_.notify_one();
    if (!grow || worker->thread.start(workerEntry, &*worker, stackBytes_)) return;
    lock.lock();
    --running_;
    task = std::move(worker->first);
    workers_.erase(worker);
    if (running_ == 0) {
        allDone_.notify_all();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a worker thread");
    }
    // A worker is left to take it: a busy one once its task ends, an idle one when its wait does.
    queue_.push(std::move(task));
    queued_.store(queue_.size(), std::memory_order_relaxed);
}

void TaskPool::workerEntry(void* slot) {
    auto* worker = static_cast<WorkerSlot*>(slot);
    worker->pool->workLoop(*worker);
}

void TaskPool::workLoop(WorkerSlot& self) {
    self.first->run();
    self.first.reset();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_ && spinning_ < maxSpinners_) {
            // Short tasks come back to back: look for the next one for a moment before going to
            // sleep, as waking a sleeping thread costs far more than the task itself. No more
            // look than there are processors: the rest would only take time from the others.
            ++spinning_;
            lock.unlock();
            for (int i = 0; i < kSpins && queued_.load(std::memory_order_relaxed) == 0; ++i) {
                std::this_thread::yield();
            }
            lock.lock();
            --spinning_;
        }
        if (queue_.empty()) {
            ++idle_;
            const bool woken = workAvailable_.wait_for(
                lock, kLinger, [this] { return wakeups_ > 0 || stopping_; });
            --idle_;
            if (woken && wakeups_ > 0) --wakeups_;
            if (queue_.empty()) {
                if (!woken || stopping_) break;
                continue;
            }
        }
        std::shared_ptr<PoolTask> task = std::move(queue_.front());
        queue_.pop();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        lock.unlock();
        task->run();  // keeps any error for the task's future; never throws
        task.reset();
        lock.lock();
    }
    finished_.push_back(self.self);
    // Only the pool's destructor waits for this, and only for the last worker.
    if (--running_ == 0) allDone_.notify_all();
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
