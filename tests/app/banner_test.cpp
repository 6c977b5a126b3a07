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

TEST(PrintBanner, CentresEachValueInTheFrame) {
    struct Case {
        const char* what;
        std::string web;
        std::string hotline;
        std::string webLine;
        std::string hotlineLine;
    };
    const std::string longWeb = "https://support.example.com/firewall-help";
    const std::string longHotline = "+49 (0) 1234 5678-9000";
    const Case cases[] = {
        // 25 characters leave 2 free; "Hotline: " plus 10 digits is 19 and leaves 8.
        {"even free space is split equally", "https://www.example.com/a", "0123456789",
         "   ## https://www.example.com/a ##\n", "   ##    Hotline: 0123456789    ##\n"},
        // 12 characters leave 15 free: seven before, eight after. "Hotline: +49 12345" is 18
        // and leaves 9: four before, five after.
        {"odd free space puts the extra space after the text", "www.quirn.de", "+49 12345",
         "   ##       www.quirn.de        ##\n", "   ##    Hotline: +49 12345     ##\n"},
        {"text filling the field exactly has no padding", "abcdefghijklmnopqrstuvwxyz0",
         "012345678901234567", "   ##abcdefghijklmnopqrstuvwxyz0##\n",
         "   ##Hotline: 012345678901234567##\n"},
        {"over-long values are printed whole", longWeb, longHotline, "   ##" + longWeb + "##\n",
         "   ##Hotline: " + longHotline + "##\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bannerFor(c.web, c.hotline),
                  std::string(kFrame) + kTitle + c.webLine + c.hotlineLine + kFrame + "\n")
            << c.what;
    }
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
