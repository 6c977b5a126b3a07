#include "probe/dispatch.h"

#include "platform/process.h"
#include "probe/check_port.h"

namespace portcheck {
namespace {

// A probe's deepest call is the resolver; a small stack lets thousands of probes wait at once
// for little memory. Sanitizers need far more stack, so they keep the system's default.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kProbeStackBytes = 0;
#else
constexpr std::size_t kProbeStackBytes = 128 * 1024;
#endif

TaskPool& probePool() {
    static TaskPool pool(maxConcurrentSockets(), kProbeStackBytes);
    return pool;
}

}  // namespace

PendingResults launchProbes(const std::vector<TargetGroup>& catalogue) {
    return launchProbes(
        catalogue, [](const std::string& host, const std::string& port, std::int32_t timeoutMs) {
            return checkPort(host, port, timeoutMs);
        });
}

PendingResults launchProbes(const std::vector<TargetGroup>& catalogue, const ProbeFunction& probe) {
    PendingResults table(catalogue.size());
    for (std::size_t g = 0; g < catalogue.size(); ++g) {
        table[g].reserve(catalogue[g].ports.size());
        for (const std::string& port : catalogue[g].ports) {
            table[g].push_back(probePool().run([probe, host = catalogue[g].host, port] {
                return probe(host, port, kProbeTimeoutMs);
            }));
        }
    }
    return table;
}

CheckResult takeResult(PendingResults& table, std::size_t g, std::size_t i) {
    PendingResult handle = std::move(table.at(g).at(i));
    return handle.get();
}

}  // namespace portcheck
