// The built-in table, generated from catalogue.txt with the build's host settings; only the
// catalogue reads it.
#pragma once

#include <vector>

#include "catalogue/targets.h"

namespace portcheck {

/// Every group of catalogue.txt in its order, each host as its setting holds it; never empty.
std::vector<TargetGroup> builtInTable();

}  // namespace portcheck
