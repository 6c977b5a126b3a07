// portcheck with some socket() and connect() calls refused for want of descriptors or local
// ports, and some thread starts refused or held up, for the end-to-end tests of the Windows
// build: under Wine the wineserver makes the sockets and Wine its own threads, where no preloaded
// library can refuse them, so the refusals come from inside the program. The environment says
// which, in the native preloaded libraries' terms (fault_schedule.h, counted from the start):
//   PORTCHECK_FAILING_SOCKETS   socket() calls refused with the Winsock code for the errno that
//                               PORTCHECK_SOCKET_ERRNO names (EMFILE, ENFILE: WSAEMFILE;
//                               ENOBUFS: WSAENOBUFS; EMFILE when unset);
//   PORTCHECK_FAILING_CONNECTS  connects refused with WSAENOBUFS, what Windows says when no local
//                               port is left (Microsoft's KB 196271, "When you try to connect from
//                               TCP ports greater than 5000 you receive the error WSAENOBUFS");
//   PORTCHECK_FAILING_THREAD_STARTS  the probes' thread starts refused;
//   PORTCHECK_SLOW_THREAD_STARTS     thread starts held up PORTCHECK_THREAD_START_DELAY_MS first
//                                    (20 when unset; "A-B": drawn from A to B for each).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/driver.h"
#include "fault_schedule.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "platform/winsock_codes.h"
#include "probe/check_port.h"

namespace portcheck {
namespace {

using portcheck_preload::FaultSchedule;

// The code a refused call left for lastError(), on the thread that made it; 0 after a call that
// went to the system.
thread_local int refused = 0;

class FaultySockets final : public Sockets {
public:
    explicit FaultySockets(Sockets& system) : system_(system) {}

    int resolve(const std::string& host, const std::string& port, AddressEntry* first) override {
        return system_.resolve(host, port, first);
    }
    AddressEntry next(AddressEntry entry) override { return system_.next(entry); }
    void release(AddressEntry first) override { system_.release(first); }
    SocketHandle open(AddressEntry entry) override {
        if (refuse(sockets_, socketCalls_, socketCode())) return kInvalidSocket;
        return system_.open(entry);
    }
    int connect(SocketHandle socket, AddressEntry entry, std::int32_t timeoutMs) override {
        if (refuse(connects_, connectCalls_, kWsaeNoBufs)) return -1;
        return system_.connect(socket, entry, timeoutMs);
    }
    int lastError() override { return refused != 0 ? refused : system_.lastError(); }
    ConnectOutcome waitForConnect(SocketHandle socket, std::int32_t timeoutMs) override {
        return system_.waitForConnect(socket, timeoutMs);
    }
    void close(SocketHandle socket) override { system_.close(socket); }
    void closeWithReset(SocketHandle socket) override { system_.closeWithReset(socket); }
    bool waitForPeerToClose(SocketHandle socket, std::int32_t timeoutMs) override {
        return system_.waitForPeerToClose(socket, timeoutMs);
    }
    TcpEndpoint endpointOf(AddressEntry entry) override { return system_.endpointOf(entry); }
    std::optional<TcpEndpoint> localEndpoint(SocketHandle socket) override {
        return system_.localEndpoint(socket);
    }
    TcpTableAnswer askTable(const TcpEndpoint& target, const TcpEndpoint& from) override {
        return system_.askTable(target, from);
    }

private:
    static int socketCode() {
        const char* name = std::getenv("PORTCHECK_SOCKET_ERRNO");
        return name != nullptr && std::strcmp(name, "ENOBUFS") == 0 ? kWsaeNoBufs : kWsaeMfile;
    }
    // Whether the next call of a kind is refused; sets what lastError() says either way.
    static bool refuse(FaultSchedule& schedule, std::atomic<unsigned long>& calls, int code) {
        refused = schedule.selects(++calls, portcheck_preload::sinceLoad()) ? code : 0;
        return refused != 0;
    }

    Sockets& system_;
    FaultSchedule sockets_{std::getenv("PORTCHECK_FAILING_SOCKETS")};
    FaultSchedule connects_{std::getenv("PORTCHECK_FAILING_CONNECTS")};
    std::atomic<unsigned long> socketCalls_{0};
    std::atomic<unsigned long> connectCalls_{0};
};

// Starts the probes' workers as the program does, but for the starts the schedules refuse or
// hold up.
bool startThread(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    static FaultSchedule failing(std::getenv("PORTCHECK_FAILING_THREAD_STARTS"));
    static FaultSchedule slow(std::getenv("PORTCHECK_SLOW_THREAD_STARTS"));
    static std::atomic<unsigned long> calls{0};
    const unsigned long call = ++calls;
    const auto now = portcheck_preload::sinceLoad();
    if (failing.selects(call, now)) return false;
    if (slow.selects(call, now)) std::this_thread::sleep_for(portcheck_preload::startDelay(slow));
    return startDetachedThread(entry, argument, stackBytes);
}

}  // namespace
}  // namespace portcheck

int main(int argc, char* argv[]) {
    portcheck_preload::loadedAt();
    portcheck::prepareProcess();
    static portcheck::FaultySockets sockets(portcheck::systemSockets());
    portcheck::DriverPlatform platform = portcheck::systemPlatform();
    platform.probe = [](const std::string& host, const std::string& port, std::int32_t timeoutMs,
                        portcheck::ResourceWait& resources) {
        return portcheck::checkPort(sockets, host, port, timeoutMs, resources);
    };
    platform.startThread = portcheck::startThread;
    return portcheck::runPortcheck(argc, argv, std::cout, platform);
}
