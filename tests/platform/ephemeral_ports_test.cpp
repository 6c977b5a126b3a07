#include "platform/ephemeral_ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace portcheck {
namespace {

struct RangeCase {
    std::string text;
    std::optional<PortRange> expected;
};

TEST(ParsePortRange, TakesTheKernelsTextAndNothingElse) {
    const RangeCase cases[] = {
        {"32768\t60999\n", PortRange{32768, 60999}},  // as Linux writes it
        {"1 65535", PortRange{1, 65535}},
        {"  40000 40000  \r\n", PortRange{40000, 40000}},
        {"0 100", std::nullopt},            // port 0 is no port
        {"5000 4000", std::nullopt},        // reversed
        {"1024 65536", std::nullopt},       // past the last port
        {"1024 4294967296", std::nullopt},  // past unsigned
        {"1024", std::nullopt},
        {"1024 ", std::nullopt},
        {"", std::nullopt},
        {"-1 5", std::nullopt},
        {"+1 5", std::nullopt},
        {"1024x 2048", std::nullopt},
        {"1024 2048 4096", std::nullopt},
        {"1024 2048x", std::nullopt},
        {std::string("1024 2048\0", 10), std::nullopt},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        const std::optional<PortRange> parsed = parsePortRange(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->first, c.expected->first);
        EXPECT_EQ(parsed->last, c.expected->last);
    }
}

TEST(EphemeralPorts, IsAValidRange) {
    const PortRange range = ephemeralPorts();
    EXPECT_GE(range.first, 1);
    EXPECT_LE(range.first, range.last);
}

}  // namespace
}  // namespace portcheck
