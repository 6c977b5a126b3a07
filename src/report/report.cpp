#include "report/report.h"

#include "report/print_list.h"
#include "report/texts.h"

namespace portcheck {

void printCountLine(std::ostream& out, const std::vector<TargetGroup>& catalogue) {
    const double timeoutSeconds = kProbeTimeoutMs / 1000.0;
    out << "Testing " << portCount(catalogue) << " connections (timeout " << timeoutSeconds
        << " s)...\n\n";
}

void reportGroup(std::ostream& out, const TargetGroup& group, std::size_t g, PendingResults& table,
                 bool& allOk, std::vector<std::string>& closedPorts) {
    bool groupOk = true;
    out << kSeparatorLine;
    out << "  " << group.name << " (" << group.host << ")\n";
    out << kSeparatorLine;
    std::string line;  // each port's line is written at once, into the same buffer
    for (std::size_t i = 0; i < group.ports.size(); ++i) {
        const CheckResult result = takeResult(table, g, i);
        line.assign("    Port ").append(group.ports[i]).append("  ->  ");
        if (result.ok) {
            line.append("OK");
        } else {
            line.append("FAILED (").append(result.message).append(")");
            groupOk = false;
            allOk = false;
            closedPorts.push_back(group.host + ":" + group.ports[i]);
        }
        out << line.append("\n");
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
