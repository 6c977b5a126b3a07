// The outcome of one port test.
#pragma once

#include <string>

namespace portcheck {

/// `ok` is true exactly when `message` is empty; a failure's message says why, in short English.
struct CheckResult {
    bool ok = false;
    std::string message;
};

}  // namespace portcheck
