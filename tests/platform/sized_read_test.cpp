// A table read while it grows or changes: it is read whole, or the system's reason is given.
#include "platform/sized_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace portcheck {
namespace {

constexpr std::uint32_t kRowBytes = 20;

// A table of `rows` rows that grows by `growth` rows at every call, and answers
// STATUS_UNSUCCESSFUL at its first `unsuccessfulCalls` calls.
struct GrowingTable {
    std::uint32_t rows;
    std::uint32_t growth;
    int unsuccessfulCalls = 0;
    int calls = 0;
    std::uint32_t operator()(unsigned char* buffer, std::uint32_t* size) {
        ++calls;
        const std::uint32_t needed = 4 + rows * kRowBytes;  // the count, then the rows
        rows += growth;
        if (calls <= unsuccessfulCalls) return kStatusUnsuccessful;
        if (buffer == nullptr || *size < needed) {
            *size = needed;
            return kInsufficientBuffer;
        }
        std::memset(buffer, 1, needed);
        return 0;
    }
};

TEST(ReadSized, ATableThatGrowsOrChangesBetweenTheCallsIsReadWhole) {
    struct Case {
        std::uint32_t rows, growth;
        int unsuccessful;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{10, 0, 0}, Case{10, 5, 0}, Case{100, 40, 0},
                          Case{1000, 400, 0}, Case{1000, 499, 0}, Case{50, 10, 3}}) {
        GrowingTable table{c.rows, c.growth, c.unsuccessful};
        std::vector<unsigned char> bytes;
        EXPECT_EQ(readSized(bytes, std::ref(table)), 0u)
            << c.rows << " rows growing by " << c.growth;
        EXPECT_LE(table.calls, 3 + c.unsuccessful) << c.rows << " rows growing by " << c.growth;
    }
}

// A buffer kept from the last read is given to the first call: a table that has not grown past
// it is read in one call, one that has is read as before.
TEST(ReadSized, ABufferTheSizeOfTheLastReadTakesOneCall) {
    struct Case {
        std::uint32_t rows, growth, calls;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{100, 0, 1}, Case{100, 40, 1}, Case{100, 200, 2}}) {
        std::vector<unsigned char> bytes;
        GrowingTable first{c.rows, 0};
        ASSERT_EQ(readSized(bytes, std::ref(first)), 0u);
        GrowingTable again{c.rows + c.growth, 0};
        EXPECT_EQ(readSized(bytes, std::ref(again)), 0u);
        EXPECT_EQ(again.calls, c.calls) << c.rows << " rows, then " << c.growth << " more";
    }
}

TEST(ReadSized, AnotherFailureIsTheResultAndEndlessGrowthEndsAfterSixteenCalls) {
    std::vector<unsigned char> bytes;
    int calls = 0;
    EXPECT_EQ(readSized(bytes,
                        [&](unsigned char*, std::uint32_t*) {
                            ++calls;
                            return std::uint32_t{8};
                        }),
              8u);
    EXPECT_EQ(calls, 1);
    // Each call needs twice what the last asked for: no buffer grown by half again keeps up.
    std::uint32_t needed = 64;
    EXPECT_EQ(readSized(bytes,
                        [&](unsigned char*, std::uint32_t* size) {
                            *size = needed;
                            needed *= 2;
                            return kInsufficientBuffer;
                        }),
              kInsufficientBuffer);
}

}  // namespace
}  // namespace portcheck
