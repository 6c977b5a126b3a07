// Reading a table that the system copies into the caller's buffer and sizes for it (the IP
// helper's GetTcpTable and GetTcp6Table), while the table may change between two calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace portcheck {

/// ERROR_INSUFFICIENT_BUFFER (winerror.h): the buffer is too small, and the size is set to the
/// one needed (Microsoft's page for GetTcpTable).
inline constexpr std::uint32_t kInsufficientBuffer = 122;
/// STATUS_UNSUCCESSFUL: the table changed while it was read, "calling the function again is
/// usually enough" (the same page).
inline constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001;

/// Calls read(buffer, size) until the table fits, at most 16 times, and returns its last
/// result: 0 with the table in `bytes` (empty for none), or why it failed. The first call is
/// given `bytes` as it comes: a buffer the size of the last read's fits at once a table that has
/// not grown past it. A table that did not fit gets a buffer of half again the size asked for:
/// one that grows between the calls then fits the next (under Wine a read took a second under
/// load, and with a buffer only as large as asked, 16 calls in a row did not fit).
template <class Read>
std::uint32_t readSized(std::vector<unsigned char>& bytes, Read read) {
    std::uint32_t result = kInsufficientBuffer;
    for (int call = 0; call < 16; ++call) {
        auto size = static_cast<std::uint32_t>(bytes.size());
        result = read(bytes.empty() ? nullptr : bytes.data(), &size);
        if (result == kInsufficientBuffer) {
            bytes.resize(std::max<std::size_t>(std::size_t{size} + size / 2, 64));
        } else if (result != kStatusUnsuccessful) {
            break;
        }
    }
    return result;
}

}  // namespace portcheck
