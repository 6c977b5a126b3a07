#include "platform/task_pool.h"

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace portcheck {
namespace {

// How many workers a starting worker makes at most before its own task, unless it is the last
// one starting: two, the least that makes the threads side by side, as each round of starts
// doubles the workers that make more. It is what keeps a thousand waiting probes within 2% of
// their time-out: on a shared 15-core machine the last of 1,000 waiting tasks started 41-54 ms
// after the first was handed in when the caller made every worker, 28-50 ms with the fan-out,
// and a run over 1,000 dropped ports took 3.064-3.065 s without it against a limit of 3.06 s.
constexpr std::size_t kFanOut = 2;

}  // namespace

WaitStripe& waitStripeFor(const void* outcome) {
    constexpr std::size_t kStripes = 64;
    // Never destroyed: a worker may still hand over an outcome while the process ends.
    static WaitStripe* const stripes = new WaitStripe[kStripes];
    const auto address = reinterpret_cast<std::uintptr_t>(outcome);
    return stripes[(address / alignof(std::max_align_t)) % kStripes];
}

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes, std::chrono::nanoseconds linger)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), stackBytes_(stackBytes), linger_(linger) {}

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
    if (queue_.size() < wakeups_) {  // a woken worker is already on its way to it
        queue_.push(std::move(task));
        return;
    }
    if (idle_ > wakeups_) {
        queue_.push(std::move(task));
        ++wakeups_;
        // A woken worker's first step is to take the lock: let it go first.
        lock.unlock();
        workAvailable_.notify_one();
        return;
    }
    if (starting_ > 0 && running_ < maxWorkers_) {  // a starting worker makes one for it
        queue_.push(std::move(task));
        return;
    }
    if (running_ < maxWorkers_ && startWorker(lock, task)) return;
    if (running_ == 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start a worker thread");
    }
    // No worker sleeps unclaimed, so every other one is busy and takes it when its task ends.
    queue_.push(std::move(task));
}

bool TaskPool::startWorker(std::unique_lock<std::mutex>& lock, std::shared_ptr<PoolTask>& task) {
    const WorkerRef worker = workers_.emplace(workers_.end());
    worker->pool = this;
    worker->first = std::move(task);
    worker->self = worker;
    ++running_;
    ++starting_;
    // Threads are made without the lock, so that the workers already running go on meanwhile.
    lock.unlock();
    const bool started = worker->thread.start(workerEntry, &*worker, stackBytes_);
    lock.lock();
    if (started) return true;
    --running_;
    --starting_;
    task = std::move(worker->first);
    workers_.erase(worker);
    return false;
}

void TaskPool::startMore(std::unique_lock<std::mutex>& lock) {
    for (std::size_t made = 0; queue_.size() > wakeups_; ++made) {
        if (made >= kFanOut && starting_ > 1) break;  // the others make the rest
        if (idle_ > wakeups_) {
            ++wakeups_;
            workAvailable_.notify_one();
            continue;
        }
        if (running_ >= maxWorkers_) break;
        std::shared_ptr<PoolTask> task = std::move(queue_.front());
        queue_.pop();
        if (!startWorker(lock, task)) {  // no thread to be had: left to the busy workers
            queue_.push(std::move(task));
            break;
        }
    }
    --starting_;
}

void TaskPool::workerEntry(void* worker) {
    auto* self = static_cast<Worker*>(worker);
    self->pool->workLoop(*self);
}

void TaskPool::workLoop(Worker& self) {
    std::shared_ptr<PoolTask> task = std::move(self.first);
    std::unique_lock lock(mutex_);
    startMore(lock);
    lock.unlock();
    for (;;) {
        task->run();  // keeps any error for the task's future; never throws
        task.reset();
        lock.lock();
        bool lingered = false;
        while (queue_.empty() && !stopping_ && !lingered) {
            ++idle_;
            const bool woken = workAvailable_.wait_for(
                lock, linger_, [this] { return wakeups_ > 0 || stopping_; });
            --idle_;
            if (woken && wakeups_ > 0) --wakeups_;
            lingered = !woken;
        }
        // A linger that passes without a wake-up ends the worker even when tasks have been
        // queued meanwhile: each of those has a taker of its own.
        if (queue_.empty() || lingered) break;
        task = std::move(queue_.front());
        queue_.pop();
        lock.unlock();
    }
    finished_.push_back(self.self);
    // Only the pool's destructor waits for this, and only for the last worker.
    if (--running_ == 0) allDone_.notify_all();
}

void TaskPool::joinFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<WorkerRef> finished;
    finished.swap(finished_);
    lock.unlock();
    for (const WorkerRef worker : finished) worker->thread.join();
    lock.lock();
    for (const WorkerRef worker : finished) workers_.erase(worker);
}

}  // namespace portcheck
