#include "platform/threads.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace portcheck
