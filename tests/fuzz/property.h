// How the fuzz targets state their properties: a property that does not hold ends the run with a
// message and abort(), which libFuzzer (and the replay of the saved inputs) reports as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace portcheck {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property does not hold: %s\n", property);
    std::abort();
}

}  // namespace portcheck
