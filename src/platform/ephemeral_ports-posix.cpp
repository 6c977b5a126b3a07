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
    unsigned first = 0;
    unsigned last = 0;
    const int read = std::fscanf(file, "%u %u", &first, &last);
    std::fclose(file);
    if (read != 2 || first == 0 || first > last || last > 65535) return kLinuxDefault;
    return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)};
}

}  // namespace

PortRange ephemeralPorts() {
    static const PortRange range = readRange();
    return range;
}

}  // namespace portcheck
