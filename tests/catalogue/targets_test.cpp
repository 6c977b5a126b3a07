#include "catalogue/targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/host_addresses.h"

namespace portcheck {
namespace {

using Ports = std::vector<std::string>;

TEST(BuildCatalogue, BuiltInTableWithoutArguments) {
    const char* argv[] = {"portcheck"};
    const auto catalogue = buildCatalogue(1, argv);

    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0].name, "VosnaHostNew");
    EXPECT_EQ(catalogue[0].host, kVosnaHostNewAddress);
    EXPECT_EQ(catalogue[0].ports, (Ports{"22698", "37659", "37675", "40100", "40200"}));
    EXPECT_EQ(catalogue[1].name, "VosnaHostAlt");
    EXPECT_EQ(catalogue[1].host, kVosnaHostAltAddress);
    EXPECT_EQ(catalogue[1].ports, (Ports{"22698", "37659", "37675"}));
    EXPECT_EQ(catalogue[2].name, "merbServerIP");
    EXPECT_EQ(catalogue[2].host, kMerbServerAddress);
    EXPECT_EQ(catalogue[2].ports, (Ports{"9445", "23443", "9990", "9991", "9440", "9514"}));

    std::size_t total = 0;
    for (const auto& group : catalogue) total += group.ports.size();
    EXPECT_EQ(total, 14u);
    EXPECT_FALSE(commandLineMode(1));
}

TEST(BuildCatalogue, DefaultHostsAreThreeDifferentAddresses) {
    EXPECT_NE(kVosnaHostNewAddress, kVosnaHostAltAddress);
    EXPECT_NE(kVosnaHostNewAddress, kMerbServerAddress);
    EXPECT_NE(kVosnaHostAltAddress, kMerbServerAddress);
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

TEST_P(CommandLineCatalogue, EveryArgumentIsOnePortTextAsTyped) {
    const auto& param = GetParam();
    std::vector<const char*> argv{"portcheck"};
    argv.insert(argv.end(), param.arguments.begin(), param.arguments.end());
    const int argc = static_cast<int>(argv.size());

    const auto catalogue = buildCatalogue(argc, argv.data());

    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].name, "VosnaHostNew");
    EXPECT_EQ(catalogue[0].host, kVosnaHostNewAddress);
    EXPECT_EQ(catalogue[0].ports, param.expectedPorts);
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

TEST(BuildCatalogue, ArgumentCountZeroGivesOneGroupWithoutPorts) {
    const char* argv[] = {nullptr};
    const auto catalogue = buildCatalogue(0, argv);

    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].name, "VosnaHostNew");
    EXPECT_EQ(catalogue[0].host, kVosnaHostNewAddress);
    EXPECT_TRUE(catalogue[0].ports.empty());
    EXPECT_TRUE(commandLineMode(0));
}

}  // namespace
}  // namespace portcheck
