// The text of a file of the checkout, for the tests that check sources against each other.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace portcheck {

/// The whole file at `path`, relative to the checkout; empty when it cannot be read.
inline std::string readSource(const std::string& path) {
    std::ifstream file(std::string(PORTCHECK_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace portcheck
