// The Windows build checks every code of winsock_codes.h against Winsock's own name for it. That
// check is compiled only there; this test, run natively, sees that it names every code.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "source_file.h"

namespace portcheck {
namespace {

TEST(WinsockCodes, TheWindowsBuildChecksEveryCodeAgainstWinsocksName) {
    const std::string codes = readSource("src/platform/winsock_codes.h");
    const std::string layer = readSource("tests/platform/winsock_codes_win32_test.cpp");
    const std::regex constant(R"(inline constexpr int (k\w+) = )");
    int seen = 0;
    for (std::sregex_iterator match(codes.begin(), codes.end(), constant), end; match != end;
         ++match, ++seen) {
        const std::string name = (*match)[1];
        EXPECT_NE(layer.find("{" + name + ", "), std::string::npos)
            << name << " is not in winsock_codes_win32_test.cpp's table of Winsock names";
    }
    EXPECT_GT(seen, 0) << "no codes found in winsock_codes.h";
}

}  // namespace
}  // namespace portcheck
