#include "platform/listeners.h"

#include <cstring>
#include <vector>

// clang-format off
#include "platform/win32.h"
#include <iphlpapi.h>
// clang-format on

namespace portcheck {
namespace {

// One of the IP helper's TCP tables, grown until it fits. False when it cannot be had. Windows
// has no lookup of one pair: the table of the class asked for is read whole.
bool tcpTable(ULONG family, TCP_TABLE_CLASS kind, std::vector<unsigned char>& table) {
    DWORD size = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD result = GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size,
                                                 FALSE, family, kind, 0);
        if (result == NO_ERROR) return true;
        if (result != ERROR_INSUFFICIENT_BUFFER) return false;
        table.resize(size);  // sockets may come between the calls: ask again
    }
    return false;
}

std::uint16_t portOf(DWORD networkOrder) {
    return ntohs(static_cast<u_short>(networkOrder & 0xffff));
}

TcpEndpoint ipv4Endpoint(DWORD address, DWORD port) {
    TcpEndpoint endpoint;
    std::memcpy(endpoint.address.data(), &address, 4);
    endpoint.port = portOf(port);
    return endpoint;
}

bool operator==(const TcpEndpoint& a, const TcpEndpoint& b) {
    return a.ipv6 == b.ipv6 && a.address == b.address && a.port == b.port;
}

struct TableRow {
    TcpEndpoint local;
    TcpEndpoint remote;
    DWORD state = 0;
};

// Every row of the IPv4 and the IPv6 table of one class, or false.
bool rowsOf(TCP_TABLE_CLASS kind, std::vector<TableRow>& rows) {
    std::vector<unsigned char> v4;
    std::vector<unsigned char> v6;
    if (!tcpTable(AF_INET, kind, v4) || !tcpTable(AF_INET6, kind, v6)) return false;
    if (!v4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            rows.push_back({ipv4Endpoint(row.dwLocalAddr, row.dwLocalPort),
                            ipv4Endpoint(row.dwRemoteAddr, row.dwRemotePort), row.dwState});
        }
    }
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
            rows.push_back({ipv6Endpoint(row.ucLocalAddr, portOf(row.dwLocalPort)),
                            ipv6Endpoint(row.ucRemoteAddr, portOf(row.dwRemotePort)), row.dwState});
        }
    }
    return true;
}

// Whether a listener on `listener` takes connections to `target`: on its address, or on the
// wildcard of its family; the IPv6 wildcard is taken to take IPv4 too, as the table does not
// say whether it is V6ONLY (Windows' default), and a false refusal of a dual-stack server would
// be the worse mistake.
bool takes(const TcpEndpoint& listener, const TcpEndpoint& target) {
    if (listener.port != target.port) return false;
    if (listener.ipv6 == target.ipv6 && listener.address == target.address) return true;
    const bool wildcard = listener.address == decltype(listener.address){};
    return wildcard && (listener.ipv6 || !target.ipv6);
}

}  // namespace

std::optional<TcpSocketFor> tcpSocketFor(const TcpEndpoint& local, const TcpEndpoint& remote) {
    std::vector<TableRow> rows;
    if (remote.address != decltype(remote.address){}) {
        if (!rowsOf(TCP_TABLE_OWNER_PID_CONNECTIONS, rows)) return std::nullopt;
        for (const TableRow& row : rows) {
            if (row.local == local && row.remote == remote) {
                return row.state == MIB_TCP_STATE_ESTAB ? TcpSocketFor::established
                                                        : TcpSocketFor::closing;
            }
        }
        rows.clear();
    }
    if (!rowsOf(TCP_TABLE_OWNER_PID_LISTENER, rows)) return std::nullopt;
    for (const TableRow& row : rows) {
        if (takes(row.local, local)) return TcpSocketFor::listening;
    }
    return TcpSocketFor::nothing;
}

}  // namespace portcheck
