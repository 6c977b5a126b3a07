#include "platform/threads.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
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

TEST(DetachedThreads, EachGetsAtLeastTheStackAskedFor) {
    for (const std::size_t asked : {std::size_t{0}, kStack, kStack + 4096, 4 * kStack}) {
        std::size_t bytes = 0;
        ASSERT_TRUE(runOnNewThread([&bytes] { bytes = ownStack().second; }, asked));
        EXPECT_GE(bytes, asked);
    }
}

#if defined(__linux__)
// Under a cap on the address space: no room for a stack fails the start, room for one does not,
// and once the cap is gone starts work again.
TEST(DetachedThreadsDeathTest, AStartWithoutRoomForItsStackFailsCleanly) {
    // The sanitizers' runtimes map memory of their own all along.
    if (kSanitizedBuild) GTEST_SKIP() << "needs a build without sanitizers";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t kMiB = 1024 * 1024;
    EXPECT_EXIT(
        {
            ::alarm(10);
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
