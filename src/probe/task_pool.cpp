#include "probe/task_pool.h"

#include <algorithm>
#include <future>

namespace portcheck {
namespace {

// How many workers a new worker starts at most while queued tasks lack a taker: two, so that
// each round of starts doubles the threads that start more (one after another was 27 ms slower
// over 1,000 dropped ports: docs/measurements.md).
constexpr int kFanOut = 2;

// How many queued tasks keep one more thread that would run busy. The catalogue on loopback, its
// 14 ports answered at once, took 1.58 ms on 14 threads, and 1.18 ms on the 6 of this bound:
// each start costs about as much as a few such probes (docs/measurements.md).
constexpr std::size_t kQueuedPerRunner = 8;

// The flight at which the memory bound is first read: the catalogue never reaches it.
constexpr std::size_t kFirstRoomRead = 64;
constexpr std::size_t kLongestRoomStep = 256;
constexpr std::size_t kFarFromTheBound = 4096;
// One task's room in this many in flight is kept for what the tasks in flight are charged after
// the read (a socket's buffers, the stack pages a probe touches later on): without it the flight
// grew until what it was charged filled all but the run's fixed reserve, and under load on two
// processors 10,000 dropped ports reached a memory cgroup's limit every run and were killed
// now and then (docs/measurements.md).
constexpr std::size_t kLateChargeShare = 16;

// The task that the calling thread runs, for awaitResource.
thread_local PoolTask* current = nullptr;
// Whether the calling thread is the waiting one, running a task itself as no start succeeded.
thread_local bool runsForWantOfThreads = false;

// How often a worker tries for the lock before it sleeps on it, as it takes it back after a
// task. In a sweep of ports refused at once every worker comes back every few microseconds, and
// one that slept on the lock at once was woken as soon: over 65,535 ports on six processors,
// 27,041 futex calls became 1,592, and the sweep 5 % faster (docs/measurements.md).
constexpr int kTriesBeforeSleeping = 40;

void relock(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < kTriesBeforeSleeping; ++i) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();  // the processor's hint that this is a spin
#endif
    }
    lock.lock();
}

std::size_t saturatingSum(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

}  // namespace

TaskPool::TaskPool(std::size_t maxWorkers, std::size_t stackBytes, ShortageTimes times,
                   ThreadStarter starter, RoomForTasks room, std::size_t processors)
    : maxWorkers_(std::max<std::size_t>(maxWorkers, 1)),
      stackBytes_(stackBytes),
      times_(times),
      starter_(std::move(starter)),
      room_(std::move(room)),
      processors_(std::max<std::size_t>(processors, 1)),
      bound_(SIZE_MAX),
      nextRoomRead_(kFirstRoomRead) {}

TaskPool::~TaskPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    changed_.wait(lock, [this] { return workers_ == 0; });
}

std::size_t TaskPool::runnable() const {
    const std::size_t inFlight = inFlight_;
    return inFlight - std::min<std::size_t>(onNetwork_, inFlight) + starting_;
}

bool TaskPool::lackTakers() const {
    const std::size_t takers = idle_ + starting_;
    // Threads that would run, not wait for the network, are held to the processors: more would
    // only take turns (a sweep of ports refused at once made a thread for every few probes). And
    // to one for every few queued tasks: a start costs more than a brief probe takes. Without a
    // count of processors none is held back.
    const std::size_t runners = processors_ == SIZE_MAX
                                    ? SIZE_MAX
                                    : std::min(processors_, 1 + queue_.size() / kQueuedPerRunner);
    return waiting_ == 0 && queue_.size() > takers && workers_ < maxWorkers_ &&
           inFlight_ + takers < std::min(bound_, roomBound_) && runnable() < runners;
}

bool TaskPool::admits() {
    if (waiting_ != 0 || inFlight_ >= bound_) return false;
    // Read as the flight grows, and under a bound also as it is refilled: tasks that end are not
    // uncharged at once, nor are the tasks let in meanwhile charged.
    if (room_ && (inFlight_ >= nextRoomRead_ || admittedSinceRead_ >= roomStep_)) readRoom();
    return !roomFull();
}

void TaskPool::readRoom() {
    // The tasks let in since the last read may not be charged yet (a thread that is still
    // starting, a socket not yet made): they are taken from the room as well, and a share of
    // those in flight.
    const std::size_t read = room_();
    roomReadAt_ = Clock::now();
    const std::size_t room =
        read - std::min(read, admittedSinceRead_ + inFlight_ / kLateChargeShare);
    admittedSinceRead_ = 0;
    roomBound_ = saturatingSum(inFlight_, room);
    const std::size_t step = std::clamp<std::size_t>(room / 4, 1, kLongestRoomStep);
    nextRoomRead_ = std::min(roomBound_, inFlight_ + step);
    // Refilled flights are read only near the bound: a read costs a few files of the cgroup
    // under the lock, and a sweep of brief probes refills its flight all the time.
    roomStep_ = room >= kFarFromTheBound ? SIZE_MAX : step;
    // A bound that rose lets in the tasks that idle workers hold; one that holds tasks back is
    // read again on time by the waiting thread.
    if (inFlight_ < roomBound_) work_.notify_all();
    changed_.notify_one();
}

bool TaskPool::roomFull() const {
    return inFlight_ != 0 && inFlight_ >= roomBound_;
}

bool TaskPool::roomHoldsBack() const {
    return !queue_.empty() && roomFull();
}

void TaskPool::submit(std::deque<std::shared_ptr<PoolTask>> tasks) {
    std::unique_lock lock(mutex_);
    for (auto& task : tasks) queue_.push_back(std::move(task));
    work_.notify_all();  // idle workers of an earlier batch
    if (starting_ == 0 && lackTakers()) startWorker(lock);
}

bool TaskPool::startWorker(std::unique_lock<std::mutex>& lock) {
    ++workers_;
    ++starting_;
    lock.unlock();  // the workers go on while a thread is made
    bool made = false;
    try {
        made = starter_(workerEntry, this, stackBytes_);
    } catch (...) {  // out of memory for the start: no thread, as when the system refuses
    }
    lock.lock();
    if (made) {
        startsUntil_.reset();
        return true;
    }
    --workers_;
    --starting_;
    if (!startsUntil_) startsUntil_ = Clock::now() + times_.patience;
    changed_.notify_one();  // the waiting thread may take the task itself
    return false;
}

void TaskPool::run(std::unique_lock<std::mutex>& lock, const std::shared_ptr<PoolTask>& task) {
    task->state = PoolTask::State::running;
    ++inFlight_;
    ++admittedSinceRead_;
    lock.unlock();
    current = task.get();
    try {
        task->result = task->work(*this);
    } catch (...) {
        task->error = std::current_exception();
    }
    current = nullptr;
    relock(lock);
    --inFlight_;
    ++freed_;
    if (bound_ != SIZE_MAX) ++bound_;
    if (!task->gaveUp) short_.reset();  // it had what it needed
    task->state = PoolTask::State::done;
    // Its place and the bound's new one; while nothing is in flight, every waiter tries on time.
    if (inFlight_ == 0) {
        resource_.notify_all();
    } else {
        resource_.notify_one();
        resource_.notify_one();
    }
    if (!queue_.empty()) work_.notify_one();
    // The waiting thread only for the task it waits for, or for tasks that lack a taker: a sweep
    // of brief probes would otherwise wake it at every end.
    if (awaited_ == task.get() || lackTakers()) changed_.notify_one();
}

std::shared_ptr<PoolTask> TaskPool::takeQueued(PoolTask* wanted) {
    auto at = queue_.begin();
    if (wanted != nullptr) {
        at = std::find_if(queue_.begin(), queue_.end(),
                          [wanted](const auto& queued) { return queued.get() == wanted; });
        if (at == queue_.end()) at = queue_.begin();
    }
    std::shared_ptr<PoolTask> task = std::move(*at);
    queue_.erase(at);
    return task;
}

void TaskPool::await(PoolTask& task) {
    // A result that is there is taken without the lock, which the workers of a sweep of brief
    // probes take at every task.
    if (task.state.load(std::memory_order_acquire) == PoolTask::State::done) return;
    std::unique_lock lock(mutex_);
    while (task.state != PoolTask::State::done) {
        // A bound read while the system was reclaiming memory may hold tasks back that it has
        // room for by now, and no task may end for a time-out: read again on time.
        if (roomHoldsBack() && Clock::now() - roomReadAt_ >= times_.retry) readRoom();
        if (lackTakers()) {
            if (startWorker(lock)) continue;
            if (Clock::now() < *startsUntil_) {
                // A shortage that may end soon: tried again at once, for a time, not for a count
                // of tries. Without a yield: on a loaded processor each would give the rest of a
                // time slice away, and the patience would hold a few tries.
                lock.unlock();
                lock.lock();
                continue;
            }
            // The start let the lock go: the task may be done, and the queue taken, meanwhile.
            if (task.state == PoolTask::State::done) break;
            if (lackTakers() && admits()) {
                runsForWantOfThreads = true;
                run(lock, takeQueued(task.state == PoolTask::State::queued ? &task : nullptr));
                runsForWantOfThreads = false;
                // Its next chance, after a task of its own: a shortage may have ended meanwhile.
                if (startsUntil_) startsUntil_ = Clock::now() + times_.patience / 10;
                continue;
            }
        }
        awaited_ = &task;
        if (roomHoldsBack()) {
            changed_.wait_until(lock, roomReadAt_ + times_.retry);
        } else {
            changed_.wait(lock);
        }
        awaited_ = nullptr;
    }
}

bool TaskPool::awaitResource() {
    std::unique_lock lock(mutex_);
    const auto failed = Clock::now();
    if (!short_) short_ = failed;
    --inFlight_;
    ++waiting_;
    bound_ = std::max<std::size_t>(inFlight_, 1);
    lowered_ = true;
    if (inFlight_ == 0) resource_.notify_all();  // the others waiting try again on time now
    const std::uint64_t freedBefore = freed_;
    bool again = true;
    bool scout = false;  // tries again on time for all who wait while tasks are in flight
    for (;;) {
        if (freed_ != freedBefore && inFlight_ < bound_) break;  // a resource may be free now
        const auto now = Clock::now();
        if (inFlight_ == 0) {
            if (!short_) short_ = now;
            if (now - *short_ >= times_.giveUp) {
                again = false;
                break;
            }
        } else if (!scouting_) {
            scouting_ = scout = true;
        }
        // The one that tries for all while tasks are in flight tries ten times as often: a try
        // costs a call that fails, and refusals at random come through only as it tries
        // (docs/measurements.md).
        const auto interval = inFlight_ == 0 ? times_.retry : times_.retry / 10;
        const bool onTime = inFlight_ == 0 || scout;
        if (onTime && now - failed >= interval) break;
        if (!onTime) {
            resource_.wait(lock);
        } else if (inFlight_ == 0) {
            resource_.wait_until(lock, std::min(failed + interval, *short_ + times_.giveUp));
        } else {
            resource_.wait_until(lock, failed + interval);
        }
    }
    if (scout) {
        scouting_ = false;
        resource_.notify_one();  // another takes its place
    }
    --waiting_;
    ++inFlight_;
    if (!again && current != nullptr) current->gaveUp = true;
    if (waiting_ == 0) {  // new tasks may be let in again, and may lack workers
        work_.notify_all();
        changed_.notify_one();
    }
    return again;
}

void TaskPool::resourceHad() {
    // Every probe says so at each connect: without the lock while no shortage is noted.
    if (!lowered_) return;
    const std::lock_guard lock(mutex_);
    lowered_ = false;
    bound_ = SIZE_MAX;
    short_.reset();
    ++freed_;
    resource_.notify_all();
    if (waiting_ == 0) {
        work_.notify_all();
        changed_.notify_one();
    }
}

void TaskPool::blocks(bool waits) {
    if (!waits) {
        --onNetwork_;
        return;
    }
    ++onNetwork_;
    // Its processor is free for a queued task meanwhile. While as many threads as processors
    // would run, the lock is not taken: each of them comes to the pool again, as its task ends
    // or goes to wait, and looks then (a sweep's every probe taking it spent a third of its
    // time in the lock).
    if (runnable() >= processors_) return;
    std::unique_lock lock(mutex_);
    if (lackTakers() && startWorker(lock)) runsForWantOfThreads = false;
}

std::chrono::milliseconds TaskPool::longestBlock() {
    // The waiting thread that runs a task itself tries to start a worker as it comes back.
    if (!runsForWantOfThreads) return std::chrono::milliseconds::max();
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(times_.patience / 10),
                    std::chrono::milliseconds(1));
}

void TaskPool::workerEntry(void* pool) {
    static_cast<TaskPool*>(pool)->workLoop();
}

void TaskPool::workLoop() {
    std::unique_lock lock(mutex_);
    // Still counted as a taker while it starts others, as it takes a task right after: counted
    // out, each worker had one more started for the task it was about to take (10,000 probes
    // had 16,000 threads).
    for (int i = 0; i < kFanOut && lackTakers(); ++i) {
        if (!startWorker(lock)) break;
    }
    --starting_;
    for (;;) {
        // A worker that finds the queue empty ends. Left waiting, the workers of a large run were
        // killed one by one as the process exited, under the kernel's lock of its task list
        // (10,000 dropped ports: 82-95 ms after the last result); under Wine, threads left
        // waiting when the process exited with its standard streams closed made the wineserver
        // drop it with a protocol error (docs/measurements.md).
        if (queue_.empty()) break;
        ++idle_;
        work_.wait(lock, [this] { return stopping_ || (!queue_.empty() && admits()); });
        --idle_;
        if (stopping_) break;
        run(lock, takeQueued(nullptr));
        // The threads' bound rises as tasks end: a start that failed is tried again.
        if (startsUntil_ && lackTakers()) startWorker(lock);
    }
    --workers_;
    changed_.notify_all();  // under the lock: once it is dropped, the pool may be gone
}

CheckResult PendingResult::get() {
    if (!task_) throw std::future_error(std::future_errc::no_state);
    const std::shared_ptr<PoolTask> task = std::move(task_);
    pool_->await(*task);
    if (task->error) std::rethrow_exception(task->error);
    return std::move(task->result);
}

}  // namespace portcheck
