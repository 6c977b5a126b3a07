#include "probe/task_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>

namespace portcheck {
namespace {

// How many workers a new worker starts at most, once it has taken its task,
// while queued tasks lack a taker: two, the least with which starts run side by side, as each
// round of starts doubles the workers that start more (one was slower over 1,000 dropped ports:
// docs/measurements.md).
constexpr std::size_t kFanOut = 2;

}  // namespace

WaitStripe& waitStripeFor(const void* outcome) {
    constexpr std::size_t kStripes = 64;
    // Never destroyed: a worker may still hand over an outcome while the process ends.
    static WaitStripe* const stripes = new WaitStripe[kStripes];
    const auto address = reinterpret_cast<std::uintptr_t>(outcome);
    return stripes[(address / alignof(std::max_align_t)) % kStripes];
}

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

bool TaskPool::submit(std::vector<std::shared_ptr<PoolTask>> tasks) {
    if (tasks.empty()) return true;
    std::unique_lock lock(mutex_);
    for (auto& task : tasks) queue_.push_back(std::move(task));
    // Starts a worker only when none is being started: that one starts the rest.
    giveTakers(lock, starting_ == 0 ? 1 : 0, retry_.patience);
    // No worker runs, and none ends while tasks are queued: the queue holds these tasks alone,
    // or none, when the workers made for them have run them all and ended already.
    if (running_ > 0 || queue_.empty()) return true;
    queue_.clear();  // nothing would ever take them: their waiters run them
    return false;
}

void TaskPool::giveTakers(std::unique_lock<std::mutex>& lock, std::size_t maxStarts,
                          std::chrono::nanoseconds patience) {
    std::size_t started = 0;
    std::chrono::nanoseconds pause = retry_.firstPause;
    std::optional<std::chrono::steady_clock::time_point> giveUp;
    while (queue_.size() > starting_ && started < maxStarts && running_ < maxWorkers_) {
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
        lastStartFailed_ = !made;
        if (made) {
            ++started;
            continue;
        }
        --starting_;
        --running_;
        const auto now = std::chrono::steady_clock::now();
        if (!giveUp) giveUp = now + patience;
        if (now + pause >= *giveUp) break;
        lock.unlock();
        std::this_thread::sleep_for(pause);
        lock.lock();
        pause = std::min(pause * 2, retry_.longestPause);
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
        // Only a new worker gives takers to the rest: one that comes back from a task finds
        // tasks queued only while it was counted as one of their takers, at the bound, or after
        // a start failed, when it tries one start more. (Starts from every worker that takes a
        // task made hundreds of threads for a sweep of brief probes, doing little but waiting
        // for the lock.)
        if (arrived) {
            giveTakers(lock, kFanOut, retry_.patience);
        } else if (lastStartFailed_) {
            giveTakers(lock, 1, std::chrono::nanoseconds(0));
        }
        arrived = false;
        lock.unlock();
        task->run();  // keeps any error for the task's future; never throws
        task.reset();
        lock.lock();
    }
    // Notified under the lock: once it is dropped, the pool may be gone.
    if (--running_ == 0) allDone_.notify_all();
}

}  // namespace portcheck
