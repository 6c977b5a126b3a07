// The range of source ports the system gives a connecting socket that was not bound to a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace portcheck {

/// The lowest and highest ephemeral port, both included.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
};

/// The system's ephemeral port range as it stands when first asked (then kept for the process):
/// on Linux the network namespace's net.ipv4.ip_local_port_range, on Windows its documented
/// default dynamic range, under Wine the range of the system Wine runs on. Where it cannot be
/// read, the system's default.
PortRange ephemeralPorts();

/// The range in the text of Linux's ip_local_port_range: two decimal numbers, blanks before,
/// between and after, 1 <= first <= last <= 65535. Nothing for any other text.
std::optional<PortRange> parsePortRange(std::string_view text);

/// True when `port` lies in `range`.
constexpr bool inRange(const PortRange& range, std::uint16_t port) {
    return range.first <= port && port <= range.last;
}

}  // namespace portcheck
