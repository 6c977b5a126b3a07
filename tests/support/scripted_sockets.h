// A socket layer that plays a script instead of touching the network, and records every call,
// for the faults that real sockets cannot produce on demand.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace portcheck {

/// What happens to one address of the resolved list.
struct ScriptedAddress {
    int socketError = 0;       // non-zero: creating the socket fails with this code
    int connectError = 10035;  // 0: connect succeeds at once; otherwise its code
    ConnectWait wait = ConnectWait::timedOut;
    int waitError = 0;  // the error code the wait reports with its outcome
    // The endpoints and what the table shows; by default a host elsewhere, from a local port.
    TcpEndpoint target{false, {203, 0, 113, 9}, 443};
    std::optional<TcpEndpoint> local = TcpEndpoint{false, {192, 0, 2, 1}, 50000};
    TcpTableAnswer table{};
    std::chrono::milliseconds waitTakes{0};  // how long the wait for the connect takes
};

class ScriptedSockets final : public Sockets {
public:
    int resolveResult = 0;
    std::vector<ScriptedAddress> addresses;

    // What the probe did.
    std::vector<std::string> calls;
    std::vector<int> releasedLists;           // index of the first entry handed back
    std::map<SocketHandle, int> closeCounts;  // every socket created, and how often closed
    std::map<SocketHandle, int> resets;       // how often each was closed with a reset
    std::vector<std::int32_t> connectTimeouts;
    std::vector<std::int32_t> waitTimeouts;
    bool usedAfterRelease = false;

    int resolve(const std::string& host, const std::string& port, AddressEntry* first) override;
    AddressEntry next(AddressEntry entry) override;
    void release(AddressEntry first) override;
    SocketHandle open(AddressEntry entry) override;
    int connect(SocketHandle socket, AddressEntry entry, std::int32_t timeoutMs) override;
    int lastError() override;
    ConnectOutcome waitForConnect(SocketHandle socket, std::int32_t timeoutMs) override;
    void close(SocketHandle socket) override;
    void closeWithReset(SocketHandle socket) override;
    bool waitForPeerToClose(SocketHandle socket, std::int32_t timeoutMs) override;
    TcpEndpoint endpointOf(AddressEntry entry) override;
    std::optional<TcpEndpoint> localEndpoint(SocketHandle socket) override;
    TcpTableAnswer askTable(const TcpEndpoint& target, const TcpEndpoint& from) override;

    /// Number of addresses for which a socket was opened or tried.
    int addressesTried() const;

private:
    const ScriptedAddress& script(AddressEntry entry) const;
    void record(const std::string& call);

    bool resolved_ = false;
    bool released_ = false;
    int lastError_ = 0;
    SocketHandle nextSocket_ = 100;
    std::map<SocketHandle, std::size_t> socketAddress_;
};

}  // namespace portcheck
