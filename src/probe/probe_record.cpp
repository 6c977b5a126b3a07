#include "probe/probe_record.h"

#include <algorithm>

namespace portcheck {

ProbeRecord::Entry ProbeRecord::enter(const TcpEndpoint& target) {
    const std::lock_guard lock(mutex_);
    return probes_.insert(probes_.end(), Probe{target, std::nullopt, false});
}

void ProbeRecord::noteLocal(Entry probe, const TcpEndpoint& local) {
    {
        const std::lock_guard lock(mutex_);
        probe->local = local;
    }
    noted_.notify_all();
}

bool ProbeRecord::metAProbe(Entry probe, const TcpEndpoint& local) {
    std::unique_lock lock(mutex_);
    probe->local = local;
    noted_.notify_all();
    const auto towardsUs = [&](const Probe& other) {
        return &other != &*probe && other.target == local;
    };
    noted_.wait(lock, [&] {
        return probe->met || std::none_of(probes_.begin(), probes_.end(), [&](const Probe& other) {
                   return towardsUs(other) && !other.local;
               });
    });
    if (probe->met) return true;
    for (Probe& other : probes_) {
        if (towardsUs(other) && other.local == probe->target) {
            other.met = true;
            noted_.notify_all();
            return true;
        }
    }
    return false;
}

void ProbeRecord::leave(Entry probe) {
    {
        const std::lock_guard lock(mutex_);
        probes_.erase(probe);
    }
    noted_.notify_all();
}

ProbeRecord& runRecord() {
    // Never destroyed: a probe may still run while the process exits.
    static ProbeRecord* const record = new ProbeRecord;
    return *record;
}

}  // namespace portcheck
