// The port texts refused before the system resolver sees them.
#include <gtest/gtest.h>

#include <string>

#include "platform/port_text.h"

namespace portcheck {
namespace {

TEST(PortText, NumbersThatTheResolverWouldWrapAreRefused) {
    // The resolver reads blanks, a sign and digits as a number and wraps it to 16 bits.
    for (const std::string port :
         {"65536", "70000", "+70000", " 70000", "\t70000", " 135536", "+65536", "-1", "-65456",
          "-4294967216", "99999999999999999999", "\n\v\f\r 65536"}) {
        EXPECT_TRUE(isNumericPortOutOfRange(port)) << '"' << port << '"';
        EXPECT_EQ(refusedBeforeResolving("127.0.0.1", port), 10109) << '"' << port << '"';
    }
}

TEST(PortText, PortsInRangeAndOtherTextsGoToTheResolver) {
    // Numbers in range are ports, whatever leads them; anything else is a service name or an
    // error for the resolver itself to find.
    for (const std::string port : {"0", "80", " 80", "+80", "-0", "0443", "65535", "000065535", "",
                                   " ", "+", "-", "abc", "80 ", "70000 ", "0x50", "+-80", "- 80"}) {
        EXPECT_FALSE(isNumericPortOutOfRange(port)) << '"' << port << '"';
        EXPECT_EQ(refusedBeforeResolving("127.0.0.1", port), 0) << '"' << port << '"';
    }
}

TEST(PortText, EmbeddedNulsAreRefused) {
    using namespace std::string_literals;
    EXPECT_EQ(refusedBeforeResolving("127.0.0.1",
                                     "80\0"s
                                     "1"),
              10109);
    EXPECT_EQ(refusedBeforeResolving("127.0.0.1\0"s
                                     "evil",
                                     "80"),
              11001);
}

}  // namespace
}  // namespace portcheck
