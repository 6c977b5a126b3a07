#include "app/driver.h"

#include <string>
#include <vector>

#include "app/banner.h"
#include "app/targets.h"
#include "platform/console.h"
#include "platform/socket_library.h"

namespace portcheck {

DriverPlatform systemPlatform() {
    return {startSocketLibrary, stopSocketLibrary, setConsoleCursorVisible, pauseForKey};
}

int runPortcheck(int argc, const char* const argv[], std::ostream& out,
                 const DriverPlatform& platform) {
    const std::vector<TargetGroup> catalogue = buildCatalogue(argc, argv);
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

    platform.stopSocketLibrary();

    platform.setConsoleCursorVisible(true);
    out << "\n\n";
    platform.pauseForKey();
    return 0;
}

}  // namespace portcheck
