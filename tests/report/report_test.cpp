#include "report/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "report/summary.h"
#include "support/count_line.h"
#include "report/texts.h"

namespace portcheck {
namespace {

constexpr char kSeparator[] = "  ---------------------------------------------------------\n";
constexpr char kRefused[] = "connection refused - port closed or rejected";

// A table whose probes answer at once with the given results, so the report can be checked
// line by line.
PendingResults readyTable(const std::vector<std::vector<CheckResult>>& results) {
    std::vector<TargetGroup> catalogue;
    for (std::size_t g = 0; g < results.size(); ++g) {
        catalogue.push_back({"group", std::to_string(g), {}});
        for (std::size_t i = 0; i < results[g].size(); ++i) {
            catalogue.back().ports.push_back(std::to_string(i));
        }
    }
    return launchProbes(catalogue,
                        [results](const std::string& g, const std::string& i, std::int32_t) {
                            return results[std::stoul(g)][std::stoul(i)];
                        });
}

const CheckResult kOk{true, ""};
CheckResult failed(const std::string& message) {
    return {false, message};
}

TEST(PrintCountLine, CountsEveryPortAndShowsTheTimeoutInSeconds) {
    const struct {
        std::vector<TargetGroup> catalogue;
        std::size_t ports;
    } cases[] = {
        {{{"A", "h", {"1", "2", "3", "4", "5"}}, {"B", "h", {"1", "2", "3"}}, {"C", "h", {"1"}}}, 9},
        {{{"A", "h", {"443"}}}, 1},
        {{{"A", "h", {}}}, 0},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        printCountLine(out, c.catalogue);
        EXPECT_EQ(out.str(), expectedCountLine(c.ports));
    }
}

TEST(ReportGroup, AllPortsOk) {
    const TargetGroup group{"VosnaHostAlt", "192.0.2.7", {"22698", "37659"}};
    PendingResults table = readyTable({{}, {kOk, kOk}});
    bool allOk = true;
    std::vector<std::string> closedPorts;
    std::ostringstream out;

    reportGroup(out, group, 1, table, allOk, closedPorts);

    EXPECT_EQ(out.str(), std::string(kSeparator) + "  VosnaHostAlt (192.0.2.7)\n" + kSeparator +
                             "    Port 22698  ->  OK\n"
                             "    Port 37659  ->  OK\n"
                             "\n"
                             "  VosnaHostAlt OK\n"
                             "\n");
    EXPECT_TRUE(allOk);
    EXPECT_TRUE(closedPorts.empty());
}

TEST(ReportGroup, FailedGroupListsEveryRequiredPortAndRecordsOnlyTheFailedOnes) {
    const TargetGroup group{"VosnaHostNew", "host.test", {"80", "0443", "80", "9"}};
    PendingResults table = readyTable({{failed(kRefused), kOk, failed(kRefused),
                                        failed("timeout - probably blocked by firewall")}});
    bool allOk = true;
    std::vector<std::string> closedPorts{"earlier:1"};
    std::ostringstream out;

    reportGroup(out, group, 0, table, allOk, closedPorts);

    EXPECT_EQ(out.str(), std::string(kSeparator) + "  VosnaHostNew (host.test)\n" + kSeparator +
                             "    Port 80  ->  FAILED (" + kRefused + ")\n" +
                             "    Port 0443  ->  OK\n" + "    Port 80  ->  FAILED (" + kRefused +
                             ")\n" +
                             "    Port 9  ->  FAILED (timeout - probably blocked by firewall)\n"
                             "\n"
                             "  VosnaHostNew ERROR!\n"
                             "  Required ports: 80, 0443, 80, 9\n"
                             "\n");
    EXPECT_FALSE(allOk);
    EXPECT_EQ(closedPorts, (std::vector<std::string>{"earlier:1", "host.test:80", "host.test:80",
                                                     "host.test:9"}));
    EXPECT_FALSE(table[0][3].valid()) << "every result is taken";
}

TEST(ReportGroup, GroupWithoutPortsIsOk) {
    PendingResults table = readyTable({{}});
    bool allOk = true;
    std::vector<std::string> closedPorts;
    std::ostringstream out;

    reportGroup(out, {"VosnaHostNew", "h", {}}, 0, table, allOk, closedPorts);

    EXPECT_EQ(out.str(), std::string(kSeparator) + "  VosnaHostNew (h)\n" + kSeparator +
                             "\n  VosnaHostNew OK\n\n");
    EXPECT_TRUE(allOk);
}

TEST(PrintSummary, VerdictsAndClosedPorts) {
    const std::string hotline(kHotlineNumber);
    const std::string advisory =
        "Some of the required ports are blocked by the firewall, please contact your network "
        "administrator!\nFor further information call " +
        hotline +
        " (Quirn Hotline).\n"
        "\nEinige der erforderlichen Ports sind von der Firewall blockiert, bitte wenden Sie sich "
        "an Ihren Netzwerkadministrator!\nUm weitere Informationen zu erhalten, kontaktieren Sie "
        "bitte die Quirn-Hotline unter " +
        hotline + ".\n";
    const struct {
        const char* what;
        bool allOk;
        bool commandLineMode;
        std::vector<std::string> closedPorts;
        std::string expected;
    } cases[] = {
        {"all ok, built-in", true, false, {}, "\nEverything ok!\n"},
        {"all ok, command line", true, true, {}, "\nEverything ok!\n"},
        {"built-in failure",
         false,
         false,
         {"192.0.2.1:9"},
         "\n" + advisory + "\n\nClosed Ports: 192.0.2.1:9"},
        {"command-line failures",
         false,
         true,
         {"h:1", "h:2", "h:1"},
         "\n\n\nClosed Ports: h:1, h:2, h:1"},
        {"same port on two hosts",
         false,
         false,
         {"a:9445", "b:9445"},
         "\n" + advisory + "\n\nClosed Ports: a:9445, b:9445"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        printSummary(out, c.allOk, c.commandLineMode, c.closedPorts);
        EXPECT_EQ(out.str(), kSeparator + c.expected) << c.what;
    }
}

}  // namespace
}  // namespace portcheck
