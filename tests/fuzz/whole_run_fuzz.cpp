// The whole run with a scripted platform, the argument list taken from the input: up to 64
// arguments of any bytes 1-255, split at the input's zero bytes. Each port's probe result is
// drawn from its text. Properties:
// - the count line counts every port: every argument, or the catalogue's 14 without any;
// - every port has its line, in order, and its group's verdict follows its last one;
// - the `Closed Ports:` line lists exactly the failed ones, as typed;
// - the run ends with exit code 0.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "catalogue/targets.h"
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

portcheck::DriverPlatform scriptedPlatform() {
    return {
        [] { return 0; },
        [] {},
        [](bool) {},
        [] {},
        [](const std::string&, const std::string& port, std::int32_t, portcheck::ResourceWait&) {
            return outcomeFor(port);
        },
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
