#include "platform/ephemeral_ports.h"

#include "platform/win32.h"

namespace portcheck {
namespace {

// Windows Vista and later: 49152-65535 unless an administrator changed it with netsh, which no
// documented call reads back.
constexpr PortRange kWindowsDefault{49152, 65535};

// Under Wine the sockets are the host's: the host system picks their source ports from its own
// range (Linux's net.ipv4.ip_local_port_range of the wineserver's network namespace, which the
// tests keep the process's own). Wine shows the host's files under the \\?\unix\ prefix.
bool readWineHostRange(PortRange& range) {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
    const HANDLE file =
        CreateFileA("\\\\?\\unix\\proc\\sys\\net\\ipv4\\ip_local_port_range", GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char text[64] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    if (!read) return false;
    const std::optional<PortRange> parsed = parsePortRange(std::string_view(text, got));
    if (!parsed) return false;
    range = *parsed;
    return true;
}

PortRange readRange() {
    PortRange range = kWindowsDefault;
    if (readWineHostRange(range)) return range;
    return kWindowsDefault;
}

}  // namespace

PortRange ephemeralPorts() {
    static const PortRange range = readRange();
    return range;
}

}  // namespace portcheck
