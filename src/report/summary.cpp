#include "report/summary.h"

#include "report/print_list.h"
#include "report/texts.h"

namespace portcheck {

void printSummary(std::ostream& out, bool allOk, bool commandLineMode,
                  const std::vector<std::string>& closedPorts) {
    out << kSeparatorLine;
    out << "\n";
    if (allOk) {
        out << "Everything ok!\n";
    } else if (!commandLineMode) {
        out << "Some of the required ports are blocked by the firewall, please contact your "
               "network administrator!\nFor further information call "
            << kHotlineNumber << " (Quirn Hotline).\n";
        out << "\nEinige der erforderlichen Ports sind von der Firewall blockiert, bitte wenden "
               "Sie sich an Ihren Netzwerkadministrator!\nUm weitere Informationen zu erhalten, "
               "kontaktieren Sie bitte die Quirn-Hotline unter "
            << kHotlineNumber << ".\n";
    }
    if (!closedPorts.empty()) {
        out << "\n\nClosed Ports: ";
        printJoined(out, closedPorts);
    }
}

}  // namespace portcheck
