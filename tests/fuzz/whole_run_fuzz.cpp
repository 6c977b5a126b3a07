// The whole run with a scripted platform, the argument list taken from the input: up to 64
// arguments of any bytes 1-255, split at the input's zero bytes. Each port's probe result is
// drawn from its text. Properties:
// - the count line counts every port: every argument, or the catalogue's 14 without any;
// - every port has its line, in order, and its group's verdict follows its last one;
// - the `Closed Ports:` line lists exactly the failed ones, as typed;
// - the run ends with exit code 0.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/driver.h"
#include "catalogue/targets.h"
#include "platform/threads.h"
#include "property.h"
#include "support/count_line.h"

namespace {

// The probe's outcome for a port text: OK, refused or timed out, taken from the text itself.
portcheck::CheckResult outcomeFor(const std::string& port) {
    unsigned sum = 0;
    for (const char c : port) sum += static_cast<unsigned char>(c);
    switch (sum % 3) {
        case 0:
            return {true, ""};
        case 1:
            return {false, "connection refused - port closed or rejected"};
        default:
            return {false, "timeout - probably blocked by firewall"};
    }
}

// The run's workers, on threads of the harness's own that wait between inputs for the next
// input's workers: started anew for every input, threads made the fuzzer six times slower. An
// input ends only once its workers, and the threads still starting, have: a thread still
// starting holds its start record where the leak check does not look.
struct Workers {
    std::mutex mutex;
    std::condition_variable handedOver;  // a waiting thread: an entry is there to run
    std::condition_variable ended;       // the input: nothing runs or starts
    std::deque<std::pair<void (*)(void*), void*>> entries;
    std::size_t running = 0;   // handed over and not yet returned
    std::size_t starting = 0;  // threads not yet at the queue
    std::size_t idle = 0;      // threads waiting for an entry
};

Workers& workers() {
    static auto* const all = new Workers;  // never destroyed: its threads wait on it at exit
    return *all;
}

void serveWorkers(void*) {
    Workers& all = workers();
    std::unique_lock lock(all.mutex);
    if (--all.starting == 0 && all.running == 0) all.ended.notify_all();
    for (;;) {
        ++all.idle;
        all.handedOver.wait(lock, [&all] { return !all.entries.empty(); });
        --all.idle;
        const auto [entry, argument] = all.entries.front();
        all.entries.pop_front();
        lock.unlock();
        entry(argument);
        lock.lock();
        if (--all.running == 0 && all.starting == 0) all.ended.notify_all();
    }
}

bool startWorker(void (*entry)(void*), void* argument, std::size_t stackBytes) {
    Workers& all = workers();
    std::unique_lock lock(all.mutex);
    all.entries.emplace_back(entry, argument);
    ++all.running;
    if (all.idle >= all.entries.size()) {
        all.handedOver.notify_one();
        return true;
    }
    ++all.starting;
    lock.unlock();
    bool started = false;
    try {
        started = portcheck::startDetachedThread(serveWorkers, nullptr, stackBytes);
    } catch (...) {
    }
    lock.lock();
    if (started) return true;
    --all.starting;
    // The pool hands over the same entry for every worker: any one not yet taken is this one.
    const auto left = std::find(all.entries.begin(), all.entries.end(), std::pair{entry, argument});
    if (left == all.entries.end()) return true;  // a waiting thread took it meanwhile
    all.entries.erase(left);
    if (--all.running == 0 && all.starting == 0) all.ended.notify_all();
    return false;
}

void awaitWorkers() {
    Workers& all = workers();
    std::unique_lock lock(all.mutex);
    all.ended.wait(lock, [&all] { return all.running == 0 && all.starting == 0; });
}

portcheck::DriverPlatform scriptedPlatform() {
    return {
        [] { return 0; },
        [] {},
        [](bool) {},
        [] {},
        [](const std::string&, const std::string& port, std::int32_t, portcheck::ResourceWait&) {
            return outcomeFor(port);
        },
        startWorker,
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using portcheck::require;
    std::vector<std::string> arguments;
    if (size > 0) {
        arguments.emplace_back();
        for (std::size_t i = 0; i < size && arguments.size() <= 64; ++i) {
            if (data[i] == 0) {
                arguments.emplace_back();
            } else {
                arguments.back() += static_cast<char>(data[i]);
            }
        }
        if (arguments.size() > 64) arguments.resize(64);
    }
    std::vector<const char*> argv = {"portcheck"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());

    std::ostringstream out;
    const int exitCode = portcheck::runPortcheck(static_cast<int>(argv.size()), argv.data(), out,
                                                 scriptedPlatform());
    awaitWorkers();
    const std::string report = out.str();
    require(exitCode == 0, "the run ends with exit code 0");

    // What was asked for: the arguments on the first group's host, or the built-in catalogue.
    const char* const plain[] = {"portcheck"};
    std::vector<portcheck::TargetGroup> groups = portcheck::buildCatalogue(1, plain);
    if (!arguments.empty()) groups = {{groups.front().name, groups.front().host, arguments}};
    std::size_t ports = 0;
    for (const auto& group : groups) ports += group.ports.size();

    std::size_t at = report.find(portcheck::expectedCountLine(ports));
    require(at != std::string::npos, "the count line counts every port");
    std::string closed;
    for (const auto& group : groups) {
        bool allOk = true;
        for (const std::string& port : group.ports) {
            const portcheck::CheckResult result = outcomeFor(port);
            const std::string line = "    Port " + port + "  ->  " +
                                     (result.ok ? "OK" : "FAILED (" + result.message + ")") + "\n";
            at = report.find(line, at);
            require(at != std::string::npos, "every port has its line, in order");
            at += line.size();
            if (!result.ok) {
                allOk = false;
                closed += (closed.empty() ? "" : ", ") + group.host + ":" + port;
            }
        }
        const std::string verdict = "\n  " + group.name + (allOk ? " OK\n" : " ERROR!\n");
        require(report.compare(at, verdict.size(), verdict) == 0,
                "the group's verdict follows its last port line");
    }
    // The run's last line, after the last verdict (an argument may hold any text, that one too).
    const std::string end =
        closed.empty() ? "Everything ok!\n\n\n" : "\n\nClosed Ports: " + closed + "\n\n";
    require(report.size() >= at + end.size() && report.ends_with(end),
            closed.empty() ? "a run without a failure says so"
                           : "the Closed Ports line lists exactly the failed ports, as typed");
    return 0;
}
