#include "catalogue/targets.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue_source.h"
#include "support/catalogue_file.h"

namespace portcheck {
namespace {

using Ports = std::vector<std::string>;

// The catalogue as catalogue.txt writes it, each host the value its setting has in this build.
std::vector<TargetGroup> catalogueFromItsFile() {
    std::map<std::string, std::string> hosts;
    std::istringstream settings{std::string(kCatalogueHostSettings)};
    for (std::string line; std::getline(settings, line);) {
        const std::size_t equals = line.find('=');
        hosts[line.substr(0, equals)] = line.substr(equals + 1);
    }
    std::vector<TargetGroup> catalogue;
    for (const CatalogueLine& line : readCatalogueFile(kCatalogueFileText)) {
        catalogue.push_back({line.name, hosts.at(line.setting), line.ports});
    }
    return catalogue;
}

void expectGroup(const TargetGroup& actual, const TargetGroup& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.host, expected.host);
    EXPECT_EQ(actual.ports, expected.ports);
}

TEST(BuildCatalogue, BuiltInTableWithoutArgumentsIsTheCatalogueFile) {
    const std::vector<TargetGroup> expected = catalogueFromItsFile();
    ASSERT_FALSE(expected.empty());
    const char* argv[] = {"portcheck"};
    const auto catalogue = buildCatalogue(1, argv);

    ASSERT_EQ(catalogue.size(), expected.size());
    std::size_t total = 0;
    for (std::size_t g = 0; g < expected.size(); ++g) {
        SCOPED_TRACE(expected[g].name);
        expectGroup(catalogue[g], expected[g]);
        total += expected[g].ports.size();
    }
    EXPECT_EQ(portCount(catalogue), total);
    EXPECT_FALSE(commandLineMode(1));
}

TEST(BuildCatalogue, EveryGroupHasAHostOfItsOwn) {
    const char* argv[] = {"portcheck"};
    const auto catalogue = buildCatalogue(1, argv);
    for (std::size_t a = 0; a < catalogue.size(); ++a) {
        for (std::size_t b = a + 1; b < catalogue.size(); ++b) {
            EXPECT_NE(catalogue[a].host, catalogue[b].host)
                << catalogue[a].name << " and " << catalogue[b].name;
        }
    }
}

struct CommandLineCase {
    const char* what;
    std::vector<const char*> arguments;
    Ports expectedPorts;
};

void PrintTo(const CommandLineCase& param, std::ostream* out) {
    *out << param.what;
}

class CommandLineCatalogue : public testing::TestWithParam<CommandLineCase> {};

// The first group of the file, with the arguments as its ports.
TEST_P(CommandLineCatalogue, EveryArgumentIsOnePortTextAsTyped) {
    const auto& param = GetParam();
    std::vector<const char*> argv{"portcheck"};
    argv.insert(argv.end(), param.arguments.begin(), param.arguments.end());
    const int argc = static_cast<int>(argv.size());

    const auto catalogue = buildCatalogue(argc, argv.data());

    ASSERT_EQ(catalogue.size(), 1u);
    const TargetGroup first = catalogueFromItsFile().front();
    expectGroup(catalogue[0], {first.name, first.host, param.expectedPorts});
    EXPECT_TRUE(commandLineMode(argc));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineCatalogue,
    testing::Values(CommandLineCase{"OnePort", {"443"}, {"443"}},
                    CommandLineCase{"RepeatedPort", {"80", "80"}, {"80", "80"}},
                    CommandLineCase{"EmptyText", {""}, {""}},
                    CommandLineCase{"TextWithSpaces", {" 80 443 "}, {" 80 443 "}},
                    CommandLineCase{"LeadingZero", {"0443"}, {"0443"}},
                    CommandLineCase{"LettersAndOutOfRange", {"abc", "70000"}, {"abc", "70000"}}),
    [](const testing::TestParamInfo<CommandLineCase>& param) { return param.param.what; });

TEST(BuildCatalogue, ArgumentCountZeroGivesTheFirstGroupWithoutPorts) {
    const char* argv[] = {nullptr};
    const auto catalogue = buildCatalogue(0, argv);

    ASSERT_EQ(catalogue.size(), 1u);
    const TargetGroup first = catalogueFromItsFile().front();
    expectGroup(catalogue[0], {first.name, first.host, {}});
    EXPECT_TRUE(commandLineMode(0));
}

}  // namespace
}  // namespace portcheck
