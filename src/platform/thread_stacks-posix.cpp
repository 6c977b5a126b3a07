#include "platform/thread_stacks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// Linux 6.13 marks a guard page in the page tables alone. An older kernel refuses the advice, and
// the page is made inaccessible instead, which splits the mapping as the system's stacks do.
#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

namespace portcheck {
namespace {

#if defined(MAP_STACK)
constexpr int kStackMapping = MAP_STACK;
#else
constexpr int kStackMapping = 0;
#endif
#if defined(MAP_NORESERVE)
constexpr int kUncommitted = MAP_NORESERVE;  // only the pages a thread touches are taken
#else
constexpr int kUncommitted = 0;
#endif

// Stacks mapped at once, so that the mappings stay few.
constexpr std::size_t kStacksPerMapping = 64;

// Threads that left their stack, looked at for a join each time a stack is taken. One that was
// held up before it ended is passed over, not waited for, and looked at again later.
constexpr std::size_t kJoinTries = 8;

// A list threaded through the records, taken from the front.
struct StackList {
    ThreadStack* head = nullptr;
    ThreadStack* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void pushFront(ThreadStack* stack) {
        stack->next = head;
        head = stack;
        if (tail == nullptr) tail = stack;
    }
    void pushBack(ThreadStack* stack) {
        stack->next = nullptr;
        if (tail != nullptr) {
            tail->next = stack;
        } else {
            head = stack;
        }
        tail = stack;
    }
    ThreadStack* popFront() {
        ThreadStack* const stack = head;
        head = stack->next;
        if (head == nullptr) tail = nullptr;
        stack->next = nullptr;
        return stack;
    }
};

struct SizeClass {
    std::size_t bytes = 0;
    // Their thread was joined, or they were never used: the last one given back is handed out
    // first, while its pages are still in memory.
    StackList free;
    StackList left;  // their thread has left them and may still be ending: oldest first
};

struct Store {
    std::mutex mutex;
    std::vector<SizeClass> sizes;  // guarded by mutex, as is every record on a list
};

Store& store() {
    // Never destroyed, nor is any stack unmapped: threads may run on them while the process ends.
    static Store* const instance = new Store;
    return *instance;
}

std::size_t pageBytes() {
    static const auto bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

SizeClass& sizeClassFor(Store& stores, std::size_t bytes) {
    const auto found = std::find_if(stores.sizes.begin(), stores.sizes.end(),
                                    [bytes](const SizeClass& size) { return size.bytes == bytes; });
    if (found != stores.sizes.end()) return *found;
    stores.sizes.push_back(SizeClass{bytes, {}, {}});
    return stores.sizes.back();
}

bool guard(char* page) {
    return ::madvise(page, pageBytes(), MADV_GUARD_INSTALL) == 0 ||
           ::mprotect(page, pageBytes(), PROT_NONE) == 0;
}

// Maps `count` stacks, each above a guard page, onto the free list.
bool mapStacks(SizeClass& size, std::size_t count) {
    // Not raised: at the edge of memory, the error could not be allocated either.
    std::unique_ptr<ThreadStack[]> records(new (std::nothrow) ThreadStack[count]);
    if (!records) return false;
    const std::size_t slot = pageBytes() + size.bytes;
    void* const mapped = ::mmap(nullptr, slot * count, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | kUncommitted | kStackMapping, -1, 0);
    if (mapped == MAP_FAILED) return false;
    char* const base = static_cast<char*>(mapped);
    for (std::size_t i = 0; i < count; ++i) {
        if (!guard(base + i * slot)) {  // out of mappings: an unguarded stack is never handed out
            ::munmap(mapped, slot * count);
            return false;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        records[i].lowest = base + i * slot + pageBytes();
        records[i].bytes = size.bytes;
        size.free.pushBack(&records[i]);
    }
    static_cast<void>(records.release());  // kept with the mapping for good
    return true;
}

// Under a cap on the address space, one stack may still fit where a whole mapping does not.
bool mapMore(SizeClass& size) {
    return mapStacks(size, kStacksPerMapping) || mapStacks(size, 1);
}

void joinSomeThatLeft(SizeClass& size) {
    for (std::size_t tries = 0; tries < kJoinTries && !size.left.empty(); ++tries) {
        ThreadStack* const stack = size.left.popFront();
        if (::pthread_tryjoin_np(stack->thread, nullptr) == 0) {
            size.free.pushFront(stack);
        } else {
            size.left.pushBack(stack);  // still ending
        }
    }
}

}  // namespace

ThreadStack* takeThreadStack(std::size_t bytes) {
    const std::size_t page = pageBytes();
    const std::size_t rounded = std::max((bytes + page - 1) / page * page, page);
    Store& stores = store();
    const std::lock_guard lock(stores.mutex);
    SizeClass& size = sizeClassFor(stores, rounded);
    joinSomeThatLeft(size);
    if (size.free.empty() && !mapMore(size)) return nullptr;
    return size.free.popFront();
}

void giveBackUnusedThreadStack(ThreadStack* stack) {
    Store& stores = store();
    const std::lock_guard lock(stores.mutex);
    sizeClassFor(stores, stack->bytes).free.pushFront(stack);
}

void leaveThreadStack(ThreadStack* stack) {
    Store& stores = store();
    const std::lock_guard lock(stores.mutex);
    sizeClassFor(stores, stack->bytes).left.pushBack(stack);
}

}  // namespace portcheck
