#include "app/driver.h"

#include <string>
#include <vector>

#include "app/banner.h"
#include "catalogue/targets.h"
#include "platform/console.h"
#include "platform/sockets.h"
#include "probe/dispatch.h"
#include "report/report.h"
#include "report/summary.h"

namespace portcheck {

DriverPlatform systemPlatform() {
    return {startSocketLibrary, stopSocketLibrary, setConsoleCursorVisible, pauseForKey,
            systemProbe()};
}

int runPortcheck(int argc, const char* const argv[], std::ostream& out,
                 const DriverPlatform& platform) {
    // Declared in this order so that they are discarded in the reverse one: the pending results
    // (waiting for any probe still running), then the closed ports, then the catalogue.
    const std::vector<TargetGroup> catalogue = buildCatalogue(argc, argv);
    const bool fromCommandLine = commandLineMode(argc);
    bool allOk = true;
    std::vector<std::string> closedPorts;

    platform.setConsoleCursorVisible(false);
    printBanner(out);

    const int startError = platform.startSocketLibrary();
    if (startError != 0) {
        out << "WSAStartup failed with error: " << startError << "\n";
        platform.setConsoleCursorVisible(true);
        platform.pauseForKey();
        return 1;
    }

    printCountLine(out, catalogue);
    PendingResults table = launchProbes(catalogue, platform.probe, platform.startThread);
    for (std::size_t g = 0; g < catalogue.size(); ++g) {
        reportGroup(out, catalogue[g], g, table, allOk, closedPorts);
    }
    platform.stopSocketLibrary();
    printSummary(out, allOk, fromCommandLine, closedPorts);

    platform.setConsoleCursorVisible(true);
    out << "\n\n";
    platform.pauseForKey();
    return 0;
}

}  // namespace portcheck
