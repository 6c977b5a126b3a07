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

// Up to how many idle workers the pool's tear-down wakes instead of letting their wait end.
constexpr std::size_t kWakeAtTearDown = 64;

// How many workers a new worker makes at most, before its own task, while tasks do not end.
constexpr std::size_t kFanOut = 2;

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
    // Idle workers end by themselves within kLinger. A few are woken, which is quicker; a
    // thousand woken at once would queue for the lock one after the other, which is slower.
    stopping_ = true;
    if (idle_ <= kWakeAtTearDown) workAvailable_.notify_all();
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
    // Otherwise the task needs a new worker, while the bound allows; past it, the task waits for
    // the first worker that comes free. While no task has ended, each is waiting on something
    // and wants its own thread: the workers still starting make them side by side, so the task
    // is left to them. Later, tasks may be short and workers come free at any moment: a new
    // worker is made here, where making it holds up the next task.
    const bool leftToStarters = !taskEnded_ && starting_ > 0;
    const bool grow = unclaimed && !wake && !leftToStarters && running_ < maxWorkers_;
    if (!grow) {
        enqueue(std::move(task));
        if (!wake) return;
        ++wakeups_;
        // A woken worker's first step is to take the lock: let it go first.
        lock.unlock();
        workAvailable_.notify_one();
        return;
    }
    task = startWorker(lock, std::move(task), !taskEnded_);
    if (task == nullptr) return;
    if (running_ == 0) {
        allDone_.notify_all();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a worker thread");
    }
    // A worker is left to take it: a busy one once its task ends, an idle one when its wait does.
    enqueue(std::move(task));
}

std::shared_ptr<PoolTask> TaskPool::startWorker(std::unique_lock<std::mutex>& lock,
                                                std::shared_ptr<PoolTask> task, bool starter) {
    const Worker worker = workers_.emplace(workers_.end(), this, std::move(task), starter);
    worker->self = worker;
    ++running_;
    if (starter) ++starting_;
    // Threads are made without the lock, so that others can be made and tasks queued meanwhile.
    lock.unlock();
    const bool started = worker->thread.start(workerEntry, &*worker, stackBytes_);
    lock.lock();
    if (started) return nullptr;
    --running_;
    if (starter) --starting_;
    task = std::move(worker->first);
    workers_.erase(worker);
    return task;
}

void TaskPool::startMore(std::unique_lock<std::mutex>& lock) {
    // Each starter makes at most kFanOut workers for queued tasks, and each of those does the
    // same: the threads are made side by side, and a thousand waiting tasks all start within
    // milliseconds. The last starter left makes one for every task still without a worker, so
    // that none is left waiting once the others have stopped.
    for (std::size_t made = 0;; ++made) {
        const bool last = starting_ == 1;
        if (!last && (made >= kFanOut || taskEnded_)) break;
        if (queue_.size() <= spinning_ + wakeups_) break;
        if (idle_ > wakeups_) {
            ++wakeups_;
            workAvailable_.notify_one();
            continue;
        }
        if (running_ >= maxWorkers_) break;
        std::shared_ptr<PoolTask> task = dequeue();
        task = startWorker(lock, std::move(task), !taskEnded_);
        if (task != nullptr) {  // no thread to be had: the task waits for a free worker
            enqueue(std::move(task));
            break;
        }
    }
    --starting_;
}

void TaskPool::enqueue(std::shared_ptr<PoolTask> task) {
    queue_.push(std::move(task));
    queued_.store(queue_.size(), std::memory_order_relaxed);
}

std::shared_ptr<PoolTask> TaskPool::dequeue() {
    std::shared_ptr<PoolTask> task = std::move(queue_.front());
    queue_.pop();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    return task;
}

void TaskPool::workerEntry(void* slot) {
    auto* worker = static_cast<WorkerSlot*>(slot);
    worker->pool->workLoop(*worker);
}

void TaskPool::workLoop(WorkerSlot& self) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (self.starter) {
        lock.lock();
        startMore(lock);
        lock.unlock();
    }
    self.first->run();
    self.first.reset();
    lock.lock();
    taskEnded_ = true;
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
        std::shared_ptr<PoolTask> task = dequeue();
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
