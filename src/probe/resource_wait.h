// What a probe does when a step cannot have what it needs: a descriptor, a local port, memory.
#pragma once

#include <chrono>
#include <cstdint>

namespace portcheck {

/// Winsock codes with which the system refuses a step for want of a resource, not for anything
/// about the target: WSA_NOT_ENOUGH_MEMORY (8), WSAEMFILE (10024, also ENFILE), WSAEADDRINUSE and
/// WSAEADDRNOTAVAIL (10048, 10049: no local port left for a connect; Linux says EADDRNOTAVAIL,
/// Windows WSAENOBUFS or WSAEADDRINUSE) and WSAENOBUFS (10055, also ENOMEM).
constexpr bool isShortage(std::int32_t code) {
    return code == 8 || code == 10024 || code == 10048 || code == 10049 || code == 10055;
}

/// Given to every probe by what runs it.
class ResourceWait {
public:
    /// Called by a probe whose step failed with a shortage code, before the step is tried again.
    /// Blocks until another probe of the run has ended or, while none is in flight, a short
    /// interval has passed: true, try the step again. False when the shortage has lasted a whole
    /// time-out with nothing of the run in flight: the code is then the port's result.
    virtual bool awaitResource() = 0;
    /// Called by a probe whose step had its resource, after a wait or at the first try: the
    /// resource can be had again. (Said only after a wait, a shortage that ended while probes were
    /// let in one by one left the bound to grow by one a probe that ended: a time-out a doubling.)
    virtual void resourceHad() = 0;
    /// Called by a probe before (true) and after (false) a step that waits without a processor:
    /// the resolver, a handshake, anything that waits for another thread or the network. Only
    /// as many probes as there are processors run otherwise, so a probe that waits without
    /// saying so holds back the queued ones.
    virtual void blocks(bool /*waits*/) {}
    /// How long such a step may wait before it comes back to blocks(): a wait that has a time
    /// limit of its own waits in pieces of this length.
    virtual std::chrono::milliseconds longestBlock() { return std::chrono::milliseconds::max(); }

protected:
    ~ResourceWait() = default;
};

/// Runs `step`, one that waits without a processor, between blocks(true) and blocks(false).
template <class Step>
decltype(auto) whileBlocked(ResourceWait& resources, Step&& step) {
    struct Unblock {
        ResourceWait& resources;
        ~Unblock() { resources.blocks(false); }
    };
    resources.blocks(true);
    const Unblock unblock{resources};
    return step();
}

}  // namespace portcheck
