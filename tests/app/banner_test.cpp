#include "app/banner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace portcheck {
namespace {

std::string bannerFor(std::string_view web, std::string_view hotline) {
    std::ostringstream out;
    printBanner(out, web, hotline);
    return out.str();
}

constexpr char kFrame[] = "   ###############################\n";
constexpr char kTitle[] = "   ##  quirn AG SSL/TLS tester  ##\n";

TEST(PrintBanner, EvenFreeSpaceIsSplitEqually) {
    // 25 characters leave 2 free; "Hotline: " plus 10 digits is 19 and leaves 8.
    EXPECT_EQ(bannerFor("https://www.example.com/a", "0123456789"),
              std::string(kFrame) + kTitle +
                  "   ## https://www.example.com/a ##\n"
                  "   ##    Hotline: 0123456789    ##\n" +
                  kFrame + "\n");
}

TEST(PrintBanner, OddFreeSpacePutsTheExtraSpaceAfterTheText) {
    // 12 characters leave 15 free: seven before, eight after. "Hotline: +49 12345" is 18 and
    // leaves 9: four before, five after.
    EXPECT_EQ(bannerFor("www.quirn.de", "+49 12345"), std::string(kFrame) + kTitle +
                                                          "   ##       www.quirn.de        ##\n"
                                                          "   ##    Hotline: +49 12345     ##\n" +
                                                          kFrame + "\n");
}

TEST(PrintBanner, TextFillingTheFieldExactlyHasNoPadding) {
    EXPECT_EQ(bannerFor("abcdefghijklmnopqrstuvwxyz0", "012345678901234567"),
              std::string(kFrame) + kTitle +
                  "   ##abcdefghijklmnopqrstuvwxyz0##\n"
                  "   ##Hotline: 012345678901234567##\n" +
                  kFrame + "\n");
}

TEST(PrintBanner, OverLongValuesArePrintedWhole) {
    const std::string web = "https://support.example.com/firewall-help";
    const std::string hotline = "+49 (0) 1234 5678-9000";
    EXPECT_EQ(bannerFor(web, hotline), std::string(kFrame) + kTitle + "   ##" + web + "##\n" +
                                           "   ##Hotline: " + hotline + "##\n" + kFrame + "\n");
}

TEST(PrintBanner, BuiltInValuesLineUp) {
    std::ostringstream out;
    printBanner(out);
    std::istringstream lines(out.str());
    std::string line;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.size(), 34u) << line;
        EXPECT_EQ(line.substr(0, 5), "   ##") << line;
        EXPECT_EQ(line.substr(32), "##") << line;
    }
}

}  // namespace
}  // namespace portcheck
