#include "platform/threads.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/thread_start.h"

namespace portcheck {
namespace {

// Flags that only tell the kernel how the stacks' memory is used (Linux has both); a system
// without them needs no such hint.
#if defined(MAP_STACK)
constexpr int kStackFlag = MAP_STACK;
#else
constexpr int kStackFlag = 0;
#endif
#if defined(MAP_NORESERVE)
constexpr int kNoReserveFlag = MAP_NORESERVE;
#else
constexpr int kNoReserveFlag = 0;
#endif

// pthread_t is an integer on Linux and a pointer elsewhere; keep its bytes either way.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

std::uintptr_t toHandle(pthread_t thread) {
    std::uintptr_t handle = 0;
    std::memcpy(&handle, &thread, sizeof thread);
    return handle;
}

pthread_t fromHandle(std::uintptr_t handle) {
    pthread_t thread{};
    std::memcpy(&thread, &handle, sizeof thread);
    return thread;
}

// Stacks of the layer's own, kept for reuse. glibc frees the memory of an exiting thread's own
// stack with madvise, and each such call makes every processor flush the process's address
// translations: with thousands of probe threads ending at once, that alone costs seconds of
// processor time. A stack handed in by the caller is left alone, so it is reused instead.
class StackStore {
public:
    /// A stack of `bytes` (a whole number of pages) with a guard page below it, or null.
    void* take(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        Spares& spares = spares_[bytes];
        if (spares.free.empty() && !mapMore(spares, bytes)) return nullptr;
        void* stack = spares.free.back();
        spares.free.pop_back();
        return stack;
    }

    void give(void* stack, std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        spares_[bytes].free.push_back(stack);
    }

    static std::size_t pageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

private:
    struct Spares {
        std::vector<void*> free;
        std::size_t made = 0;
    };

    // Stacks are mapped many at once, as many again as were made so far: every mapping stops
    // all threads that touch new memory meanwhile, and thousands of threads start side by side.
    static bool mapMore(Spares& spares, std::size_t bytes) {
        const std::size_t guard = pageSize();
        const std::size_t count = std::clamp<std::size_t>(spares.made, 16, 1024);
        if (bytes > SIZE_MAX / count - guard) return false;
        void* block = ::mmap(nullptr, count * (guard + bytes), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | kNoReserveFlag | kStackFlag, -1, 0);
        if (block == MAP_FAILED) return false;
        for (std::size_t i = count; i-- > 0;) {
            char* const base = static_cast<char*>(block) + i * (guard + bytes);
            ::mprotect(base, guard, PROT_NONE);
            spares.free.push_back(base + guard);
        }
        spares.made += count;
        return true;
    }

    std::mutex mutex_;
    std::map<std::size_t, Spares> spares_;
};

StackStore& stacks() {
    static StackStore* store = new StackStore;  // outlives every thread, also at exit
    return *store;
}

extern "C" void* runEntry(void* record) {
    runThreadStart(record);
    return nullptr;
}

}  // namespace

NativeThread::~NativeThread() {
    join();
}

bool NativeThread::start(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    auto record = std::make_unique<ThreadStart>(ThreadStart{entry, argument});
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    void* stack = nullptr;
    if (stackBytes != 0) {
        const std::size_t page = StackStore::pageSize();
        const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        stackBytes = (std::max(stackBytes, minimum) + page - 1) / page * page;
        stack = stacks().take(stackBytes);
        if (stack == nullptr) {
            pthread_attr_destroy(&attributes);
            return false;
        }
        pthread_attr_setstack(&attributes, stack, stackBytes);
    }
    pthread_t thread{};
    const int result = pthread_create(&thread, &attributes, runEntry, record.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        if (stack != nullptr) stacks().give(stack, stackBytes);
        return false;
    }
    static_cast<void>(record.release());  // the thread owns it now
    handle_ = toHandle(thread);
    stack_ = stack;
    stackBytes_ = stackBytes;
    return true;
}

void NativeThread::join() {
    if (handle_ == 0) return;
    pthread_join(fromHandle(handle_), nullptr);
    handle_ = 0;
    if (stack_ != nullptr) stacks().give(stack_, stackBytes_);
    stack_ = nullptr;
}

}  // namespace portcheck
