#include "platform/threads.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>
#endif
#if defined(__linux__)
#include "support/address_space.h"
#endif

namespace portcheck {
namespace {

TEST(WindowsStackReservation, NeverBelowTheSystemDefault) {
    struct Case {
        std::size_t requested;
        std::size_t reserved;
    };
    const Case cases[] = {
        {0, 0},  // the executable's own default, 2 MiB for portcheck.exe
        {1, 1u << 20},
        {64 * 1024, 1u << 20},
        {128 * 1024, 1u << 20},
        {(1u << 20) - 1, 1u << 20},
        {1u << 20, 1u << 20},
        {(1u << 20) + 1, (1u << 20) + 1},
        {4u << 20, 4u << 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsStackReservation(c.requested), c.reserved) << "asked " << c.requested;
    }
}

#if !defined(_WIN32)
using namespace std::chrono_literals;

// ThreadSanitizer keeps a large thread-local block at the top of every stack.
constexpr std::size_t kStack = kSanitizedBuild ? std::size_t{4} << 20 : 64 * 1024;

// The bounds of the calling thread's stack: its lowest byte and its size.
std::pair<char*, std::size_t> ownStack() {
    pthread_attr_t attributes;
    void* lowest = nullptr;
    std::size_t bytes = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        ::pthread_attr_getstack(&attributes, &lowest, &bytes);
        ::pthread_attr_destroy(&attributes);
    }
    return {static_cast<char*>(lowest), bytes};
}

// Starts `body` on a thread of the threads layer and waits until the thread has ended: the
// system has then cleared its thread ID, and the threads layer can join it at once.
template <class Body>
bool runOnNewThread(Body body, std::size_t stackBytes) {
    struct Call {
        Body body;
        std::atomic<pid_t> thread{0};
    } call{std::move(body)};
    const bool started = startDetachedThread(
        [](void* argument) {
            auto* const running = static_cast<Call*>(argument);
            running->body();
            running->thread = ::gettid();
        },
        &call, stackBytes);
    if (!started) return false;
    while (call.thread == 0) std::this_thread::sleep_for(100us);
    // Linux removes a thread's entry once it has ended, after it cleared the thread ID.
    struct stat entry {};
    const std::string path = "/proc/self/task/" + std::to_string(call.thread);
    while (::stat(path.c_str(), &entry) == 0) std::this_thread::sleep_for(100us);
    return true;
}

// Stopped by the system, or by a sanitizer that caught the fault: not by ending normally (0) or
// because no thread could be started (2).
bool stoppedByAFault(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return kSanitizedBuild && WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
           WEXITSTATUS(status) != 2;
}

TEST(ThreadStacksDeathTest, AThreadThatRunsBelowItsStackIsStopped) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);
            // A neighbour first, so that the memory below the next stack is a stack too.
            runOnNewThread([] {}, kStack);
            const bool started = runOnNewThread(
                [] { *static_cast<volatile char*>(ownStack().first - 1) = 1; }, kStack);
            std::_Exit(started ? 0 : 2);
        },
        stoppedByAFault, "");
}

TEST(ThreadStacks, ThreadsOneAfterAnotherRunOnAFewStacks) {
    std::set<char*> stacks;
    for (int i = 0; i < 200; ++i) {
        char* lowest = nullptr;
        std::size_t bytes = 0;
        ASSERT_TRUE(runOnNewThread([&] { std::tie(lowest, bytes) = ownStack(); }, kStack + 4096));
        EXPECT_GE(bytes, kStack + 4096);
        stacks.insert(lowest);
    }
    // Each thread has ended, and can be joined, before the next one starts: its stack is reused.
    EXPECT_EQ(stacks.size(), 1u);
}

TEST(ThreadStacks, ThreadsRunningAtOnceNeverShareAStack) {
    constexpr int kStarters = 4;
    constexpr int kThreadsEach = 150;
    std::mutex mutex;
    std::set<char*> inUse;  // guarded by mutex
    std::atomic<int> shared{0};
    std::atomic<int> ran{0};
    const auto body = [&mutex, &inUse, &shared, &ran] {
        const char* const lowest = ownStack().first;
        {
            const std::lock_guard lock(mutex);
            if (!inUse.insert(const_cast<char*>(lowest)).second) ++shared;
        }
        std::this_thread::sleep_for(200us);
        {
            const std::lock_guard lock(mutex);
            inUse.erase(const_cast<char*>(lowest));
        }
        ++ran;
    };
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s) {
        starters.emplace_back([&body] {
            using Body = std::remove_const_t<decltype(body)>;
            for (int i = 0; i < kThreadsEach; ++i) {
                auto* const call = new Body(body);
                const bool started = startDetachedThread(
                    [](void* argument) {
                        auto* const own = static_cast<Body*>(argument);
                        (*own)();
                        delete own;
                    },
                    call, kStack);
                if (!started) delete call;
            }
        });
    }
    for (std::thread& starter : starters) starter.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ran < kStarters * kThreadsEach && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran, kStarters * kThreadsEach);
    EXPECT_EQ(shared, 0);
}

#if defined(__linux__)
// Under a cap on the address space: no room for one stack fails the start, room for one but not
// for a whole mapping of them does not, and once the cap is gone starts work again.
TEST(ThreadStacksDeathTest, AStartGetsAStackWhileOneFitsAndFailsCleanlyWhenNone) {
    // The sanitizers' runtimes map memory of their own all along.
    if (kSanitizedBuild) GTEST_SKIP() << "needs a build without sanitizers";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t kMiB = 1024 * 1024;
    EXPECT_EXIT(
        {
            ::alarm(10);
            // Stack sizes no thread had yet: their stacks must be mapped first.
            capAddressSpace(1 * kMiB);
            const bool withoutRoom = runOnNewThread([] {}, 3 * kMiB);
            capAddressSpace(8 * kMiB);
            const bool roomForOne = runOnNewThread([] {}, 4 * kMiB);
            uncapAddressSpace();
            const bool uncapped = runOnNewThread([] {}, 3 * kMiB);
            std::_Exit((withoutRoom ? 1 : 0) | (roomForOne ? 0 : 2) | (uncapped ? 0 : 4));
        },
        testing::ExitedWithCode(0), "");
}
#endif
#endif

}  // namespace
}  // namespace portcheck
