// catalogue.txt read on its own, apart from the build's reading of it, for the tests that check
// the built-in table and the READMEs against it.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace portcheck {

/// One group line of catalogue.txt: name, host setting, the setting's default, ports.
struct CatalogueLine {
    std::string name;
    std::string setting;
    std::string defaultHost;
    std::vector<std::string> ports;
};

/// The group lines of catalogue.txt's text, in order; blank lines and "#" comments skipped.
inline std::vector<CatalogueLine> readCatalogueFile(std::string_view text) {
    std::vector<CatalogueLine> groups;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        CatalogueLine group;
        if (!(fields >> group.name) || group.name.front() == '#') continue;
        fields >> group.setting >> group.defaultHost;
        for (std::string port; fields >> port;) group.ports.push_back(port);
        groups.push_back(group);
    }
    return groups;
}

}  // namespace portcheck
