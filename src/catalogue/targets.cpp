#include "catalogue/targets.h"

#include "catalogue/host_addresses.h"

namespace portcheck {

std::vector<TargetGroup> buildCatalogue(int argc, const char* const argv[]) {
    if (!commandLineMode(argc)) {
        return {
            {"VosnaHostNew",
             std::string(kVosnaHostNewAddress),
             {"22698", "37659", "37675", "40100", "40200"}},
            {"VosnaHostAlt", std::string(kVosnaHostAltAddress), {"22698", "37659", "37675"}},
            {"merbServerIP",
             std::string(kMerbServerAddress),
             {"9445", "23443", "9990", "9991", "9440", "9514"}},
        };
    }
    // An argument count of zero (no program name either) gives the group without ports.
    TargetGroup group{"VosnaHostNew", std::string(kVosnaHostNewAddress), {}};
    if (argc > 1) group.ports.reserve(static_cast<std::size_t>(argc) - 1);
    for (int i = 1; i < argc; ++i) group.ports.emplace_back(argv[i]);
    std::vector<TargetGroup> catalogue;
    catalogue.push_back(std::move(group));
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
