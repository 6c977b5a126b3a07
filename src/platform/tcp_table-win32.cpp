#include "platform/tcp_table.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// Every row of the IPv4 and the IPv6 table, listeners and connections.
void readRows(Snapshot& snapshot) {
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
                {tcpEndpoint(reinterpret_cast<const unsigned char*>(&row.dwLocalAddr), 4,
                             portOf(row.dwLocalPort)),
                 tcpEndpoint(reinterpret_cast<const unsigned char*>(&row.dwRemoteAddr), 4,
                             portOf(row.dwRemotePort)),
                 row.dwState == MIB_TCP_STATE_LISTEN});
        }
    }
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW& row = table->table[i];
            snapshot.rows.push_back({tcpEndpoint(row.LocalAddr.s6_addr, 16, portOf(row.dwLocalPort)),
                                     tcpEndpoint(row.RemoteAddr.s6_addr, 16, portOf(row.dwRemotePort)),
                                     row.State == MIB_TCP_STATE_LISTEN});
        }
    }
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
// that grows with the table: with a read per completed handshake, 500 open loopback ports took
// over 61 s (docs/measurements.md, 2026-12-21).
class SharedReads {
public:
    std::shared_ptr<const Snapshot> fresh() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t wanted = started_ + 1;
        while (finished_ < wanted) {
            if (reading_) {
                done_.wait(lock);
                continue;
            }
            reading_ = true;
            const std::uint64_t mine = ++started_;
            lock.unlock();
            std::shared_ptr<Snapshot> snapshot;
            try {
                snapshot = std::make_shared<Snapshot>();
                readRows(*snapshot);
            } catch (...) {
                lock.lock();
                reading_ = false;
                done_.notify_all();  // a waiter reads again
                throw;
            }
            lock.lock();
            latest_ = std::move(snapshot);
            finished_ = mine;
            reading_ = false;
            done_.notify_all();
        }
        return latest_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool reading_ = false;
    std::uint64_t started_ = 0;   // reads begun
    std::uint64_t finished_ = 0;  // the read whose rows latest_ holds
    std::shared_ptr<const Snapshot> latest_;
};

}  // namespace

TcpTableAnswer askTcpTable(const TcpEndpoint& target, const TcpEndpoint& from) {
    static SharedReads reads;
    const std::shared_ptr<const Snapshot> snapshot = reads.fresh();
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
