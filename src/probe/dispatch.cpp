#include "probe/dispatch.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/threads.h"
#include "platform/winsock_codes.h"
#include "probe/socket_error_text.h"

namespace portcheck {
namespace {

// A probe's deepest call is the resolver; a small stack lets thousands of probes wait at once
// for little memory.
constexpr std::size_t kProbeStackBytes = std::size_t{128} * 1024;

// What one probe charges to a memory cgroup while it waits for a handshake (its touched stack,
// its task, kernel stack and socket), with room; and what the rest of the run keeps for itself,
// beside what the system charges late, after a read (a run of 10,000 dropped ports under 256 MiB
// was killed now and then with 8 MiB kept). Figures: docs/measurements.md.
constexpr std::size_t kProbeMemoryBytes = std::size_t{48} << 10;
constexpr std::size_t kRunReserveBytes = std::size_t{32} << 20;

// What a thread maps beside its stack: a guard page and the start's own pages.
constexpr std::size_t kThreadMappingBytes = std::size_t{16} << 10;

// The most probes in flight, whatever the system would give. Linux: each thread costs two of
// vm.max_map_count's mappings, often 65,530 in all. Windows: every connecting socket holds a port
// of the dynamic range, 16,384 for the whole computer by default: half of them covers the longest
// command line of different ports. Under Wine each thread costs descriptors in the process and in
// the wineserver, which a Windows program cannot count. Figures: docs/measurements.md.
std::size_t probesAtMost() {
#ifdef _WIN32
    return runsUnderWine() ? 2048 : 8192;
#else
    return 16384;
#endif
}

// How many more probes the memory that would end the process when used up still has room for.
// A memory cgroup kills instead of refusing, and a capped address space leaves a probe that took
// its last pages no heap: both are read as the flight grows, reclaimable cache counted as free.
std::size_t roomForProbes() {
    std::size_t room = SIZE_MAX;
    const auto fit = [&room](std::optional<std::size_t> left, std::size_t each) {
        if (!left) return;
        const std::size_t reserve = std::min(kRunReserveBytes, *left / 2);
        room = std::min(room, (*left - reserve) / each);
    };
    fit(memoryLeftBytes(), kProbeMemoryBytes);
    const std::size_t stack = threadStackBytes(kProbeStackBytes);
    fit(addressSpaceLeftBytes(), (stack != 0 ? stack : defaultStackBytes()) + kThreadMappingBytes);
    return room;
}

// The processors, as many threads as can run at once; no bound where the count is unknown.
std::size_t processors() {
    const unsigned count = std::thread::hardware_concurrency();
    return count != 0 ? count : SIZE_MAX;
}

TaskPool& probePool(const ThreadStarter& starter) {
    // Never destroyed: at exit the process ends its workers itself.
    static TaskPool* const pool =
        new TaskPool(probesAtMost(), threadStackBytes(kProbeStackBytes),
                     {std::chrono::milliseconds(100), std::chrono::milliseconds(10),
                      std::chrono::milliseconds(kProbeTimeoutMs)},
                     starter, roomForProbes, processors());
    return *pool;
}

}  // namespace

PendingResults launchProbes(const std::vector<TargetGroup>& catalogue, const ProbeFunction& probe,
                            const ThreadStarter& starter) {
    return launchProbes(probePool(starter), catalogue, probe);
}

PendingResults launchProbes(TaskPool& pool, const std::vector<TargetGroup>& catalogue,
                            const ProbeFunction& probe) {
    // One copy of the probe for all tasks, and each task's own host and port. A probe that runs
    // out of memory waits for memory as for any other resource and then runs again from its
    // start (at worst one address is tried twice: a probe allocates little between its
    // connects).
    const auto shared = std::make_shared<const ProbeFunction>(probe);
    // Handed over in batches that double in size: the workers start on the first while the rest
    // are made (65,535 ports took 9 ms to make), and a sweep of many brief probes wakes the workers
    // a few times, not for each probe.
    std::deque<std::shared_ptr<PoolTask>> tasks;
    std::size_t batch = 64;
    PendingResults table(catalogue.size());
    for (std::size_t g = 0; g < catalogue.size(); ++g) {
        table[g].reserve(catalogue[g].ports.size());
        for (const std::string& port : catalogue[g].ports) {
            auto task = std::make_shared<PoolTask>();
            task->work = [shared, host = catalogue[g].host, port](ResourceWait& resources) {
                for (;;) {
                    try {
                        return (*shared)(host, port, kProbeTimeoutMs, resources);
                    } catch (const std::bad_alloc&) {
                        if (!resources.awaitResource()) {
                            return CheckResult{false, describeSocketError(kWsaNotEnoughMemory)};
                        }
                    }
                }
            };
            table[g].emplace_back(pool, task);
            tasks.push_back(std::move(task));
            if (tasks.size() == batch) {
                pool.submit(std::exchange(tasks, {}));
                batch *= 2;
            }
        }
    }
    pool.submit(std::move(tasks));
    return table;
}

CheckResult takeResult(PendingResults& table, std::size_t g, std::size_t i) {
    PendingResult handle = std::move(table.at(g).at(i));
    return handle.get();
}

}  // namespace portcheck
