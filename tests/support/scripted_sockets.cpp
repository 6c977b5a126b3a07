#include "support/scripted_sockets.h"

#include <thread>

namespace portcheck {

// Entries are handed out as pointers into `addresses`, so next() and open() can find the script.
const ScriptedAddress& ScriptedSockets::script(AddressEntry entry) const {
    return *static_cast<const ScriptedAddress*>(entry);
}

void ScriptedSockets::record(const std::string& call) {
    if (released_) usedAfterRelease = true;
    calls.push_back(call);
}

int ScriptedSockets::resolve(const std::string& host, const std::string& port,
                             AddressEntry* first) {
    record("resolve " + host + " " + port);
    if (resolveResult != 0) return resolveResult;
    resolved_ = true;
    *first = addresses.empty() ? nullptr : &addresses.front();
    return 0;
}

AddressEntry ScriptedSockets::next(AddressEntry entry) {
    record("next");
    const auto* current = &script(entry);
    const auto index = static_cast<std::size_t>(current - addresses.data());
    return index + 1 < addresses.size() ? &addresses[index + 1] : nullptr;
}

void ScriptedSockets::release(AddressEntry first) {
    record("release");
    releasedLists.push_back(first == nullptr ? -1
                                             : static_cast<int>(&script(first) - addresses.data()));
    released_ = true;
}

SocketHandle ScriptedSockets::open(AddressEntry entry) {
    const auto index = static_cast<std::size_t>(&script(entry) - addresses.data());
    record("open " + std::to_string(index));
    if (script(entry).socketError != 0) {
        lastError_ = script(entry).socketError;
        return kInvalidSocket;
    }
    const SocketHandle socket = nextSocket_++;
    closeCounts[socket] = 0;
    socketAddress_[socket] = index;
    return socket;
}

int ScriptedSockets::connect(SocketHandle socket, AddressEntry /*entry*/, std::int32_t timeoutMs) {
    record("connect");
    connectTimeouts.push_back(timeoutMs);
    const int code = addresses[socketAddress_.at(socket)].connectError;
    if (code == 0) return 0;
    lastError_ = code;
    return -1;
}

int ScriptedSockets::lastError() {
    return lastError_;
}

ConnectOutcome ScriptedSockets::waitForConnect(SocketHandle socket, std::int32_t timeoutMs) {
    const auto& address = addresses[socketAddress_.at(socket)];
    if (timeoutMs == 0) {  // a look: only an outcome that comes at once is there
        record("look");
        if (address.waitTakes > std::chrono::milliseconds(0)) return {ConnectWait::timedOut};
        return {address.wait, address.waitError};
    }
    record("wait");
    waitTimeouts.push_back(timeoutMs);
    std::this_thread::sleep_for(address.waitTakes);
    return {address.wait, address.waitError};
}

void ScriptedSockets::close(SocketHandle socket) {
    record("close");
    ++closeCounts[socket];
}

void ScriptedSockets::closeWithReset(SocketHandle socket) {
    ++resets[socket];
    close(socket);
}

bool ScriptedSockets::waitForPeerToClose(SocketHandle /*socket*/, std::int32_t timeoutMs) {
    record("wait for the peer to close");
    waitTimeouts.push_back(timeoutMs);
    return true;
}

TcpEndpoint ScriptedSockets::endpointOf(AddressEntry entry) {
    return script(entry).target;
}

std::optional<TcpEndpoint> ScriptedSockets::localEndpoint(SocketHandle socket) {
    const auto& local = addresses[socketAddress_.at(socket)].local;
    if (!local) lastError_ = 10055;
    return local;
}

TcpTableAnswer ScriptedSockets::askTable(const TcpEndpoint& target, const TcpEndpoint& from) {
    record(from == TcpEndpoint{} ? "ask listeners" : "ask table");
    for (const auto& address : addresses) {
        if (address.target == target) return address.table;
    }
    return {};
}

int ScriptedSockets::addressesTried() const {
    int tried = 0;
    for (const auto& call : calls) tried += call.rfind("open ", 0) == 0 ? 1 : 0;
    return tried;
}

}  // namespace portcheck
