// The target catalogue: which hosts and ports a run tests, from the built-in table or from the
// command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace portcheck {

/// One catalogue entry: a label, the host text handed to name resolution, and the port texts in
/// test and report order (kept exactly as given, never converted or checked).
struct TargetGroup {
    std::string name;
    std::string host;
    std::vector<std::string> ports;
};

/// The built-in table when only the program's name is given (argc == 1); otherwise one group on
/// the first built-in host whose ports are the arguments, each kept whole. Never fails.
std::vector<TargetGroup> buildCatalogue(int argc, const char* const argv[]);

/// True when the catalogue comes from the command line: an argument count other than one.
bool commandLineMode(int argc);

/// How many ports the catalogue holds, over all its groups: one probe, and one port line, each.
std::size_t portCount(const std::vector<TargetGroup>& catalogue);

}  // namespace portcheck
