#include "catalogue/targets.h"

#include "catalogue/built_in_table.h"

namespace portcheck {

std::vector<TargetGroup> buildCatalogue(int argc, const char* const argv[]) {
    std::vector<TargetGroup> catalogue = builtInTable();
    if (!commandLineMode(argc)) return catalogue;
    // The first group, its ports the arguments: none for an argument count of zero (no program
    // name either).
    catalogue.resize(1);
    TargetGroup& group = catalogue.front();
    group.ports.clear();
    if (argc > 1) group.ports.reserve(static_cast<std::size_t>(argc) - 1);
    for (int i = 1; i < argc; ++i) group.ports.emplace_back(argv[i]);
    return catalogue;
}

bool commandLineMode(int argc) {
    return argc != 1;
}

std::size_t portCount(const std::vector<TargetGroup>& catalogue) {
    std::size_t count = 0;
    for (const TargetGroup& group : catalogue) count += group.ports.size();
    return count;
}

}  // namespace portcheck
