#include "platform/tcp_table.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/winsock_codes.h"

// clang-format off
#include "platform/win32.h"
#include <iphlpapi.h>
// clang-format on

namespace portcheck {
namespace {

// A table of the IP helper (Microsoft's pages for GetTcpTable and GetTcp6Table), grown until it
// fits; 0 or why it cannot be had, as a Winsock code. Windows has no lookup of one pair: the
// table is read whole. The basic tables are asked for, not the ones with each socket's process:
// Wine finds a socket's process by looking through every process's descriptors.
template <class Read>
int readTable(Read read, std::vector<unsigned char>& table) {
    ULONG size = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const ULONG result =
            read(table.empty() ? nullptr : reinterpret_cast<void*>(table.data()), &size);
        if (result == NO_ERROR) return 0;
        if (result != ERROR_INSUFFICIENT_BUFFER) {
            if (result == ERROR_OUTOFMEMORY || result == ERROR_NOT_ENOUGH_MEMORY) {
                return kWsaNotEnoughMemory;
            }
            return result == ERROR_NOT_SUPPORTED ? kWsaeOpNotSupp : static_cast<int>(result);
        }
        table.resize(size);  // sockets may come between the calls: ask again
    }
    return ERROR_INSUFFICIENT_BUFFER;
}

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

template <class Row>
TableRow rowOf(const Row& row, const unsigned char* local, const unsigned char* remote,
               std::size_t size, DWORD state) {
    return {tcpEndpoint(local, size, portOf(row.dwLocalPort)),
            tcpEndpoint(remote, size, portOf(row.dwRemotePort)), state == MIB_TCP_STATE_LISTEN};
}

// Every row of the IPv4 and the IPv6 table, listeners and connections; never throws.
void readRows(Snapshot& snapshot) try {
    std::vector<unsigned char> v4;
    std::vector<unsigned char> v6;
    snapshot.error = readTable(
        [](void* table, ULONG* size) {
            return GetTcpTable(static_cast<MIB_TCPTABLE*>(table), size, FALSE);
        },
        v4);
    if (snapshot.error == 0) {
        snapshot.error = readTable(
            [](void* table, ULONG* size) {
                return GetTcp6Table(static_cast<MIB_TCP6TABLE*>(table), size, FALSE);
            },
            v6);
    }
    if (snapshot.error != 0) return;
    if (!v4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW& row = table->table[i];
            snapshot.rows.push_back(
                rowOf(row, reinterpret_cast<const unsigned char*>(&row.dwLocalAddr),
                      reinterpret_cast<const unsigned char*>(&row.dwRemoteAddr), 4, row.dwState));
        }
    }
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW& row = table->table[i];
            snapshot.rows.push_back(rowOf(row, row.LocalAddr.s6_addr, row.RemoteAddr.s6_addr, 16,
                                          static_cast<DWORD>(row.State)));
        }
    }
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
