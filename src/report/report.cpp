#include "report/report.h"

#include "report/print_list.h"
#include "report/texts.h"

namespace portcheck {

void printCountLine(std::ostream& out, const std::vector<TargetGroup>& catalogue) {
    std::size_t count = 0;
    for (const TargetGroup& group : catalogue) count += group.ports.size();
    const double timeoutSeconds = kProbeTimeoutMs / 1000.0;
    out << "Testing " << count << " connections (timeout " << timeoutSeconds << " s)...\n\n";
}

void reportGroup(std::ostream& out, const TargetGroup& group, std::size_t g, PendingResults& table,
                 bool& allOk, std::vector<std::string>& closedPorts) {
    bool groupOk = true;
    out << kSeparatorLine;
    out << "  " << group.name << " (" << group.host << ")\n";
    out << kSeparatorLine;
    for (std::size_t i = 0; i < group.ports.size(); ++i) {
        const CheckResult result = takeResult(table, g, i);
        out << "    Port " << group.ports[i] << "  ->  "
            << (result.ok ? "OK" : "FAILED (" + result.message + ")") << "\n";
        if (!result.ok) {
            groupOk = false;
            allOk = false;
            closedPorts.push_back(group.host + ":" + group.ports[i]);
        }
    }
    out << "\n";
    out << "  " << group.name << (groupOk ? " OK\n" : " ERROR!\n");
    if (!groupOk) {
        out << "  Required ports: ";
        printJoined(out, group.ports);
        out << "\n";
    }
    out << "\n";
}

}  // namespace portcheck
