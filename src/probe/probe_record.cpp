#include "probe/probe_record.h"

#include <algorithm>

namespace portcheck {

ProbeRecord::Entry ProbeRecord::enter(const TcpEndpoint& target) {
    Shard& shard = shardOf(target);
    const std::lock_guard lock(shard.mutex);
    shard.probes.emplace_back().target = target;
    return std::prev(shard.probes.end());
}

void ProbeRecord::noteLocal(Entry probe, const TcpEndpoint& local) {
    Shard& shard = shardOf(probe->target);
    {
        const std::lock_guard lock(shard.mutex);
        probe->local = local;
    }
    shard.noted.notify_all();
}

bool ProbeRecord::metAProbe(Entry probe, const TcpEndpoint& local) {
    noteLocal(probe, local);
    Shard& theirs = shardOf(local);
    std::unique_lock lock(theirs.mutex);
    const auto towardsUs = [&](const Probe& other) {
        return &other != &*probe && other.target == local;
    };
    theirs.noted.wait(lock, [&] {
        return probe->met ||
               std::none_of(theirs.probes.begin(), theirs.probes.end(),
                            [&](const Probe& other) { return towardsUs(other) && !other.local; });
    });
    if (probe->met) return true;
    for (Probe& other : theirs.probes) {
        if (towardsUs(other) && other.local == probe->target) {
            other.met = true;
            lock.unlock();
            // It waits in the shard of its local endpoint, our target; taken once, so that it is
            // either still to look at `met` or already waiting there.
            Shard& ours = shardOf(probe->target);
            { const std::lock_guard wake(ours.mutex); }
            ours.noted.notify_all();
            return true;
        }
    }
    return false;
}

void ProbeRecord::leave(Entry probe) {
    Shard& shard = shardOf(probe->target);
    {
        const std::lock_guard lock(shard.mutex);
        shard.probes.erase(probe);
    }
    shard.noted.notify_all();
}

ProbeRecord& runRecord() {
    // Never destroyed: a probe may still run while the process exits.
    static ProbeRecord* const record = new ProbeRecord;
    return *record;
}

}  // namespace portcheck
