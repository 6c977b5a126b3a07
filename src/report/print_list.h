// How the report prints a list on one line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace portcheck {

/// The items joined by ", ", with nothing after the last one.
inline void printJoined(std::ostream& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) out << (i == 0 ? "" : ", ") << items[i];
}

}  // namespace portcheck
