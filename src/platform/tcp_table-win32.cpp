#include "platform/tcp_table.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/sized_read.h"
#include "platform/winsock_codes.h"

// clang-format off
#include "platform/win32.h"
#include <iphlpapi.h>
// clang-format on

namespace portcheck {
namespace {

std::uint16_t portOf(DWORD networkOrder) {
    return ntohs(static_cast<u_short>(networkOrder & 0xffff));
}

struct TableRow {
    TcpEndpoint local;
    TcpEndpoint remote;
    bool listening = false;
};

struct Snapshot {
    int error = 0;
    std::vector<TableRow> rows;
};

TableRow rowOf(const MIB_TCPROW& row) {
    return {tcpEndpoint(reinterpret_cast<const unsigned char*>(&row.dwLocalAddr), 4,
                        portOf(row.dwLocalPort)),
            tcpEndpoint(reinterpret_cast<const unsigned char*>(&row.dwRemoteAddr), 4,
                        portOf(row.dwRemotePort)),
            row.dwState == MIB_TCP_STATE_LISTEN};
}

TableRow rowOf(const MIB_TCP6ROW& row) {
    return {tcpEndpoint(row.LocalAddr.s6_addr, 16, portOf(row.dwLocalPort)),
            tcpEndpoint(row.RemoteAddr.s6_addr, 16, portOf(row.dwRemotePort)),
            row.State == MIB_TCP_STATE_LISTEN};
}

// Appends the rows of a table of the IP helper (Microsoft's pages for GetTcpTable and
// GetTcp6Table: sized by the caller's calls, sized_read.h); 0 or why it cannot be had, as a
// Winsock code. Windows has no lookup of one pair: the table is read whole. The basic tables
// are asked for, not the ones with each socket's process: Wine finds a socket's process by
// looking through every process's descriptors.
static_assert(kInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);

template <class Table>
int appendRows(ULONG(WINAPI* read)(Table*, PULONG, BOOL), std::vector<TableRow>& rows) {
    // Sized as the last read of this table: under Wine each call enumerates the whole table, one
    // that only asks for the size too, and under load each took a second or more.
    static std::atomic<std::size_t> lastSize{0};
    std::vector<unsigned char> bytes(lastSize.load());
    const std::uint32_t result =
        readSized(bytes, [read](unsigned char* buffer, std::uint32_t* size) {
            ULONG asked = *size;
            const ULONG status = read(reinterpret_cast<Table*>(buffer), &asked, FALSE);
            *size = static_cast<std::uint32_t>(asked);
            return static_cast<std::uint32_t>(status);
        });
    if (result == ERROR_OUTOFMEMORY || result == ERROR_NOT_ENOUGH_MEMORY)
        return kWsaNotEnoughMemory;
    if (result == ERROR_NOT_SUPPORTED) return kWsaeOpNotSupp;
    if (result != NO_ERROR) return static_cast<int>(result);
    lastSize.store(bytes.size());
    if (bytes.empty()) return 0;
    const auto* table = reinterpret_cast<const Table*>(bytes.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) rows.push_back(rowOf(table->table[i]));
    return 0;
}

// Every row of the IPv4 and the IPv6 table, listeners and connections; never throws.
void readRows(Snapshot& snapshot) try {
    snapshot.error = appendRows(GetTcpTable, snapshot.rows);
    if (snapshot.error == 0) snapshot.error = appendRows(GetTcp6Table, snapshot.rows);
} catch (const std::bad_alloc&) {
    snapshot.error = kWsaNotEnoughMemory;
}

// Whether a listener on `listener` takes connections to `target`: on its address, or on the
// wildcard of its family; the IPv6 wildcard is taken to take IPv4 too, as the table does not
// say whether it is V6ONLY (Windows' default).
bool takes(const TcpEndpoint& listener, const TcpEndpoint& target) {
    if (listener.port != target.port) return false;
    if (listener.ipv6 == target.ipv6 && listener.address == target.address) return true;
    const bool wildcard = listener.address == decltype(listener.address){};
    return wildcard && (listener.ipv6 || !target.ipv6);
}

// The table's reads, one at a time, shared: a caller takes the first read that began after it
// came, so callers that come while a read runs share the next one, and none reads a table older
// than its own question. Under Wine the reads are answered one after another, each costing time
// that grows with the table: a read per completed handshake made many open loopback ports take
// minutes (docs/measurements.md, 2026-12-21).
std::shared_ptr<const Snapshot> freshSnapshot() {
    struct Reads {
        std::mutex mutex;
        std::atomic<std::uint64_t> begun{0};
        std::shared_ptr<const Snapshot> latest;
    };
    static Reads* const reads = new Reads;  // never destroyed: a probe may ask while it exits
    const std::uint64_t seen = reads->begun.load();
    auto snapshot = std::make_shared<Snapshot>();
    const std::lock_guard lock(reads->mutex);
    if (reads->begun.load() == seen) {  // no read began since this caller came
        ++reads->begun;
        readRows(*snapshot);
        reads->latest = std::move(snapshot);
    }
    return reads->latest;
}

}  // namespace

TcpTableAnswer askTcpTable(const TcpEndpoint& target, const TcpEndpoint& from) {
    const std::shared_ptr<const Snapshot> snapshot = freshSnapshot();
    if (snapshot->error != 0) return {snapshot->error};
    TcpTableAnswer answer;
    for (const TableRow& row : snapshot->rows) {
        if (row.listening && takes(row.local, target)) return {0, TcpHolder::listener};
        if (!row.listening && from != TcpEndpoint{} && row.local == target && row.remote == from) {
            answer.holder = TcpHolder::connection;
        }
    }
    return answer;
}

}  // namespace portcheck
