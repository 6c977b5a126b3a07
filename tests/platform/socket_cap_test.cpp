#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/process.h"
#include "support/windows_host.h"

namespace portcheck {
namespace {

#ifdef _WIN32
// The most different ports a Windows command line (32,767 characters, the program's name and
// the blanks between arguments included) can name: the shortest port texts first.
std::size_t longestWindowsPortList() {
    constexpr std::size_t kCommandLineLimit = 32767;
    std::size_t length = std::string("portcheck.exe").size();
    std::size_t ports = 0;
    for (int port = 1; port <= 65535; ++port) {
        const std::size_t more = 1 + std::to_string(port).size();
        if (length + more > kCommandLineLimit) break;
        length += more;
        ++ports;
    }
    return ports;
}

TEST(MaxConcurrentSockets, TheLongestCommandLineInOneTimeOutOnWindowsAndLessUnderWine) {
    // On Windows: every port of the longest command line at once, within half the default
    // dynamic port range (16,384 ports for the whole computer).
    EXPECT_EQ(longestWindowsPortList(), 6772u);
    if (onRealWindows()) {
        EXPECT_GE(maxConcurrentSockets(), longestWindowsPortList());
        EXPECT_LE(maxConcurrentSockets(), 16384u / 2);
    } else {
        // Wine's threads hold 4 descriptors each in the process and in the wineserver.
        EXPECT_EQ(maxConcurrentSockets(), 2048u);
    }
}
#else
TEST(MaxConcurrentSockets, RunsUnderWineOnlyInTheWindowsBuild) {
    EXPECT_FALSE(runsUnderWine());
    EXPECT_FALSE(onRealWindows());
}
#endif

}  // namespace
}  // namespace portcheck
