#include "probe/socket_error_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace portcheck {
namespace {

TEST(DescribeSocketError, FixedTextsAndDecimalForm) {
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {10013, "access denied - local firewall/policy"},
        {10051, "network unreachable"},
        {10060, "timeout - probably blocked by firewall"},
        {10061, "connection refused - port closed or rejected"},
        {10065, "host unreachable"},
        {10014, "error 10014"},
        {10035, "error 10035"},
        {10062, "error 10062"},
        {0, "error 0"},
        {-1, "error -1"},
        {std::numeric_limits<std::int32_t>::min(), "error -2147483648"},
        {std::numeric_limits<std::int32_t>::max(), "error 2147483647"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeSocketError(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace portcheck
