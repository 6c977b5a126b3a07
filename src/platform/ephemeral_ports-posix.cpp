#include "platform/ephemeral_ports.h"

#include <cstdio>

namespace portcheck {
namespace {

// Linux's default, taken where the file cannot be read.
constexpr PortRange kLinuxDefault{32768, 60999};

PortRange readRange() {
    // Per network namespace: the file shows the range of the namespace of the process reading it.
    std::FILE* file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    if (file == nullptr) return kLinuxDefault;
    char text[64] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
    static_cast<void>(std::fclose(file));  // read-only: nothing is lost when closing fails
    return parsePortRange(std::string_view(text, got)).value_or(kLinuxDefault);
}

}  // namespace

PortRange ephemeralPorts() {
    static const PortRange range = readRange();
    return range;
}

}  // namespace portcheck
