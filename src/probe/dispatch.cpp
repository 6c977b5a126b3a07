#include "probe/dispatch.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "platform/memory_limit.h"
#include "platform/process.h"
#include "probe/socket_error_text.h"

namespace portcheck {
namespace {

// A probe's deepest call is the resolver; a small stack lets thousands of probes wait at once
// for little memory.
constexpr std::size_t kProbeStackBytes = std::size_t{128} * 1024;

// WSA_NOT_ENOUGH_MEMORY, the code Winsock itself gives when it runs out of memory.
constexpr std::int32_t kNotEnoughMemory = 8;

TaskPool& probePool() {
    // Never destroyed: at exit the process ends its workers itself, where the pool's destructor
    // would wait for each one.
    // Under a cap on the address space or a memory limit, only as many probes as have room for
    // their threads run at once, and the rest wait for a free thread: threads that took the last
    // of it left the probes no heap, and a probe that cannot allocate ends the process (or the
    // kernel ends it, out of memory, before it has written a word).
    static TaskPool* const pool = new TaskPool(
        std::max<std::size_t>(
            1, std::min({maxConcurrentSockets(), threadsThatFit(threadStackBytes(kProbeStackBytes)),
                         probesThatFitInMemory()})),
        threadStackBytes(kProbeStackBytes));
    return *pool;
}

}  // namespace

PendingResults launchProbes(const std::vector<TargetGroup>& catalogue) {
    return launchProbes(catalogue, systemProbe());
}

PendingResults launchProbes(const std::vector<TargetGroup>& catalogue, const ProbeFunction& probe) {
    // One copy of the probe for all tasks, and each task's own host and port.
    const auto shared = std::make_shared<const ProbeFunction>(probe);
    const auto task = [&shared](const std::string& host, const std::string& port) {
        return [shared, host, port] { return (*shared)(host, port, kProbeTimeoutMs); };
    };
    std::vector<decltype(task(std::string(), std::string()))> tasks;
    tasks.reserve(portCount(catalogue));
    for (const TargetGroup& group : catalogue) {
        for (const std::string& port : group.ports) tasks.push_back(task(group.host, port));
    }
    // Handed over at once: a sweep of many brief probes would otherwise wake a worker for each.
    std::vector<PendingResult> pending = probePool().runAll(std::move(tasks));

    PendingResults table(catalogue.size());
    auto next = pending.begin();
    for (std::size_t g = 0; g < catalogue.size(); ++g) {
        table[g].reserve(catalogue[g].ports.size());
        for (std::size_t i = 0; i < catalogue[g].ports.size(); ++i) {
            table[g].push_back(std::move(*next++));
        }
    }
    return table;
}

CheckResult takeResult(PendingResults& table, std::size_t g, std::size_t i) {
    PendingResult handle = std::move(table.at(g).at(i));
    try {
        return handle.get();
    } catch (const std::bad_alloc&) {
        // A probe that ran out of memory is that port's failure, not the end of the report.
        return CheckResult{false, describeSocketError(kNotEnoughMemory)};
    }
}

}  // namespace portcheck
