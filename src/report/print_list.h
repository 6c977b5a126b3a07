// How the report prints a list on one line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace portcheck {

/// The items joined by ", ", with nothing after the last one, written at once: written item by
/// item, each item and separator would be a locked stream write, three for every port of a long
/// run, all after its last probe has ended.
inline void printJoined(std::ostream& out, const std::vector<std::string>& items) {
    std::size_t length = 0;
    for (const std::string& item : items) length += item.size() + 2;
    std::string line;
    line.reserve(length);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) line += ", ";
        line += items[i];
    }
    out << line;
}

}  // namespace portcheck
