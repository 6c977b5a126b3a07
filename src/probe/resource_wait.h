// What a probe does when a step cannot have what it needs: a descriptor, a local port, memory.
#pragma once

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

protected:
    ~ResourceWait() = default;
};

}  // namespace portcheck
