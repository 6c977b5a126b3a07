#include "platform/listeners.h"

#include <cstring>

// clang-format off
#include "platform/win32.h"
#include <iphlpapi.h>
// clang-format on

namespace portcheck {
namespace {

// One of the IP helper's listener tables, grown until it fits. False when it cannot be had.
bool listenerTable(ULONG family, std::vector<unsigned char>& table) {
    DWORD size = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size,
                                                 FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return true;
        if (result != ERROR_INSUFFICIENT_BUFFER) return false;
        table.resize(size);  // listeners may come between the calls: ask again
    }
    return false;
}

std::uint16_t portOf(DWORD networkOrder) {
    return ntohs(static_cast<u_short>(networkOrder & 0xffff));
}

}  // namespace

std::optional<std::vector<ListeningSocket>> listeningSockets() {
    std::vector<unsigned char> v4;
    std::vector<unsigned char> v6;
    if (!listenerTable(AF_INET, v4) || !listenerTable(AF_INET6, v6)) return std::nullopt;
    std::vector<ListeningSocket> found;
    if (!v4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            ListeningSocket listener;
            std::memcpy(listener.address.data(), &table->table[i].dwLocalAddr, 4);
            listener.port = portOf(table->table[i].dwLocalPort);
            found.push_back(listener);
        }
    }
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            found.push_back(
                ipv6Endpoint(table->table[i].ucLocalAddr, portOf(table->table[i].dwLocalPort)));
        }
    }
    return found;
}

}  // namespace portcheck
