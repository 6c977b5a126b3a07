// How the report prints a list on one line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace portcheck {

/// The items joined by ", ", with nothing after the last one, written at once: written item by
/// item, the lists of a 65,535-port run cost some 200,000 locked stream writes after the last
/// probe had ended.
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
