#include "platform/task_pool.h"

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace portcheck {
namespace {

// How many workers a worker that was on its way starts at most, once it has taken its task,
// while queued tasks lack a taker: two, the least with which starts run side by side, as each
// round of starts doubles the workers that start more. One instead of two made a run over 1,000
// dropped ports 3.085 s instead of 3.058 s (median of three, side by side).
constexpr std::size_t kFanOut = 2;

}  // namespace

WaitStripe& waitStripeFor(const void* outcome) {
    constexpr std::size_t kStripes = 64;
    // Never destroyed: a worker may still hand over an outcome while the process ends.
    static WaitStripe* const stripes = new WaitStripe[kStripes];
    const auto address = reinterpret_cast<std::uintptr_t>(outcome);
    return stripes[(address / alignof(std::max_align_t)) % kStripes];
}

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes, std::chrono::nanoseconds linger,
                   ThreadStarter starter)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers),
      stackBytes_(stackBytes),
      linger_(linger),
      starter_(std::move(starter)) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    workAvailable_.notify_all();
    allDone_.wait(lock, [this] { return running_ == 0; });
}

void TaskPool::submit(std::vector<std::shared_ptr<PoolTask>> tasks) {
    if (tasks.empty()) return;
    std::unique_lock lock(mutex_);
    for (auto& task : tasks) queue_.push_back(std::move(task));
    // Starts a worker only when none is on its way: that one starts the rest.
    const std::size_t wake = giveTakers(lock, starting_ + wakeups_ == 0 ? 1 : 0);
    if (running_ > 0) {
        // A woken worker's first step is to take the lock: let it go first.
        lock.unlock();
        for (std::size_t i = 0; i < wake; ++i) workAvailable_.notify_one();
        return;
    }
    // No worker runs, and none ends while tasks are queued: the queue holds these tasks alone,
    // or none, when the workers made for them have run them all and ended already.
    if (queue_.empty()) return;
    // None could be made: nothing would ever take them.
    queue_.clear();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start a worker thread");
}

std::size_t TaskPool::giveTakers(std::unique_lock<std::mutex>& lock, std::size_t maxStarts) {
    std::size_t woken = 0;
    std::size_t started = 0;
    bool startFailed = false;
    while (queue_.size() > wakeups_ + starting_) {
        if (idle_ > wakeups_) {
            ++wakeups_;
            ++woken;
            continue;
        }
        if (startFailed || started == maxStarts || running_ >= maxWorkers_) break;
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
        if (made) {
            ++started;
            continue;
        }
        --starting_;
        --running_;
        startFailed = true;  // look again for a sleeper, but try no second start now
    }
    return woken;
}

void TaskPool::workerEntry(void* pool) {
    static_cast<TaskPool*>(pool)->workLoop();
}

void TaskPool::workLoop() {
    std::unique_lock lock(mutex_);
    --starting_;
    bool arrived = true;  // new, or woken: on its way to the queue until it takes a task
    for (;;) {
        if (queue_.empty()) {
            ++idle_;
            const bool woken = workAvailable_.wait_for(
                lock, linger_, [this] { return wakeups_ > 0 || stopping_; });
            --idle_;
            if (wakeups_ > 0) {
                --wakeups_;
                arrived = true;
                continue;
            }
            // The linger passed or the pool stops: end, unless tasks were left to the busy
            // workers meanwhile.
            if (queue_.empty() && (!woken || stopping_)) break;
            continue;
        }
        std::shared_ptr<PoolTask> task = std::move(queue_.front());
        queue_.pop_front();
        // Only a worker that was on its way gives takers to the rest: one that comes back from a
        // task finds tasks queued only while it was counted as one of their takers, or at the
        // bound. (Starts from every worker that takes a task made hundreds of threads for a
        // sweep of brief probes, doing little but waiting for the lock.)
        const std::size_t wake = arrived ? giveTakers(lock, kFanOut) : 0;
        arrived = false;
        lock.unlock();
        for (std::size_t i = 0; i < wake; ++i) workAvailable_.notify_one();
        task->run();  // keeps any error for the task's future; never throws
        task.reset();
        lock.lock();
    }
    // Notified under the lock: once it is dropped, the pool may be gone.
    if (--running_ == 0) allDone_.notify_all();
}

}  // namespace portcheck
