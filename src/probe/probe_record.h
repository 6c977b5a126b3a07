// The run's own record of its probes' address pairs, which tells a meeting of two probes of one
// run exactly: safe to use from many threads at once.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

#include "platform/sockets.h"

namespace portcheck {

class ProbeRecord {
public:
    struct Probe {
        TcpEndpoint target;
        std::optional<TcpEndpoint> local;  // once the system has set it
        std::atomic<bool> met = false;     // a probe that met it said so
    };
    using Entry = std::list<Probe>::iterator;

    /// Enters a probe towards `target`, before its connect sends the first SYN.
    Entry enter(const TcpEndpoint& target);
    /// The probe's local endpoint, as soon as the system has set it.
    void noteLocal(Entry probe, const TcpEndpoint& local);
    /// Called once the probe's handshake completed from `local`: true when it met a probe of this
    /// run, that is, a live probe targets `local` from the probe's own target. Waits while a
    /// probe targets `local` and its local endpoint is not noted yet.
    bool metAProbe(Entry probe, const TcpEndpoint& local);
    /// Takes the probe out, once its attempt has ended.
    void leave(Entry probe);

private:
    // The rule: a probe enters before its SYN leaves, so the other end of a meeting between two
    // probes of this run is entered before the meeting's handshake can complete. It notes its
    // local endpoint once it has one (at the latest when its own handshake completes, which in a
    // meeting it does), and leaves only when its attempt has ended. So a probe that waits in
    // metAProbe wakes up when each probe it waits for notes its endpoint or leaves; none of them
    // waits for it, as it noted its own endpoint before it waits.
    //
    // Probes are kept by target in shards with a lock each (a sweep of every port of this machine
    // queued for one lock: docs/measurements.md). A probe's `local` is guarded by its target's
    // shard; a probe looks for the probes towards its local endpoint, and waits for them, in that
    // endpoint's shard, where they are kept. `met` is set in the probe's own shard and read where
    // it waits, so it is atomic, and the one that sets it wakes that shard.
    struct Shard {
        std::mutex mutex;
        std::condition_variable noted;
        std::list<Probe> probes;
    };
    Shard& shardOf(const TcpEndpoint& target) {
        return shards_[(target.port + target.address[3]) % shards_.size()];
    }
    std::array<Shard, 64> shards_;
};

/// The record of the process's run.
ProbeRecord& runRecord();

}  // namespace portcheck
