#include "platform/listeners.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// clang-format off
#include "platform/win32.h"
#include <iphlpapi.h>
// clang-format on

namespace portcheck {
namespace {

// A table of the IP helper, grown until it fits. False when it cannot be had. Windows has no
// lookup of one pair: the table is read whole. The basic tables are asked for, not the ones
// with each socket's process: Wine finds a socket's process by looking through every process's
// descriptors, which made each read some milliseconds and 40 runs at once time out.
template <class Read>
bool readTable(Read read, std::vector<unsigned char>& table) {
    ULONG size = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const ULONG result =
            read(table.empty() ? nullptr : reinterpret_cast<void*>(table.data()), &size);
        if (result == NO_ERROR) return true;
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            table.resize(size);  // sockets may come between the calls: ask again
            continue;
        }
        // Wine 8 answers ERROR_OUTOFMEMORY now and then while connections come and go, with
        // the next read whole; a lasting shortage of memory fails every attempt.
        if (result != ERROR_OUTOFMEMORY && result != ERROR_NOT_ENOUGH_MEMORY) return false;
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

// Every row of the IPv4 and the IPv6 table, listeners and connections, or false.
bool allRows(std::vector<TableRow>& rows) {
    std::vector<unsigned char> v4;
    std::vector<unsigned char> v6;
    const bool read = readTable(
                          [](void* table, ULONG* size) {
                              return GetTcpTable(static_cast<MIB_TCPTABLE*>(table), size, FALSE);
                          },
                          v4) &&
                      readTable(
                          [](void* table, ULONG* size) {
                              return GetTcp6Table(static_cast<MIB_TCP6TABLE*>(table), size, FALSE);
                          },
                          v6);
    if (!read) return false;
    if (!v4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW& row = table->table[i];
            rows.push_back({ipv4Endpoint(row.dwLocalAddr, row.dwLocalPort),
                            ipv4Endpoint(row.dwRemoteAddr, row.dwRemotePort),
                            static_cast<DWORD>(row.dwState)});
        }
    }
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW& row = table->table[i];
            rows.push_back({ipv6Endpoint(row.LocalAddr.s6_addr, portOf(row.dwLocalPort)),
                            ipv6Endpoint(row.RemoteAddr.s6_addr, portOf(row.dwRemotePort)),
                            static_cast<DWORD>(row.State)});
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

struct Snapshot {
    bool read = false;
    std::vector<TableRow> rows;
};

// The table's reads, one at a time, shared: a caller takes the first read that began after it
// came, so callers that come while a read runs share the next one, and none reads a table older
// than its own question. Under Wine the reads are answered one after another, each costing time
// that grows with the table: with a read per completed handshake, open loopback ports were
// checked one after another (docs/measurements.md).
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
                snapshot->read = allRows(snapshot->rows);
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

SharedReads& sharedReads() {
    static SharedReads reads;
    return reads;
}

std::optional<TcpSocketFor> answerFrom(const Snapshot& snapshot, const TcpEndpoint& local,
                                       const TcpEndpoint& remote) {
    if (!snapshot.read) return std::nullopt;
    if (remote.address != decltype(remote.address){}) {
        for (const TableRow& row : snapshot.rows) {
            if (row.state != MIB_TCP_STATE_LISTEN && row.local == local && row.remote == remote) {
                return row.state == MIB_TCP_STATE_ESTAB ? TcpSocketFor::established
                                                        : TcpSocketFor::closing;
            }
        }
    }
    for (const TableRow& row : snapshot.rows) {
        if (row.state == MIB_TCP_STATE_LISTEN && takes(row.local, local)) {
            return TcpSocketFor::listening;
        }
    }
    return TcpSocketFor::nothing;
}

}  // namespace

std::optional<TcpSocketFor> tcpSocketFor(const TcpEndpoint& local, const TcpEndpoint& remote) {
    return answerFrom(*sharedReads().fresh(), local, remote);
}

void tcpSocketsFor(const TcpPair* pairs, std::size_t count, std::optional<TcpSocketFor>* answers,
                   const std::function<bool(std::size_t answered)>& /*enough*/) {
    // One read answers them all, so every answer is given.
    const std::shared_ptr<const Snapshot> snapshot = sharedReads().fresh();
    for (std::size_t i = 0; i < count; ++i) {
        answers[i] = answerFrom(*snapshot, pairs[i].local, pairs[i].remote);
    }
}

}  // namespace portcheck
