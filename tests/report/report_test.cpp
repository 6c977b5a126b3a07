#include "report/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "report/summary.h"
#include "report/texts.h"
#include "support/count_line.h"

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
                        [results](const std::string& g, const std::string& i, std::int32_t,
                                  ResourceWait&) { return results[std::stoul(g)][std::stoul(i)]; });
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
        {{{"A", "h", {"1", "2", "3", "4", "5"}}, {"B", "h", {"1", "2", "3"}}, {"C", "h", {"1"}}},
         9},
        {{{"A", "h", {"443"}}}, 1},
        {{{"A", "h", {}}}, 0},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        printCountLine(out, c.catalogue);
        EXPECT_EQ(out.str(), expectedCountLine(c.ports));
    }
}

// Each case reports group g of a table whose probes answer with the given results, after
// earlier groups have recorded closedPorts "earlier:1".
TEST(ReportGroup, PrintsTheBlockAndRecordsOnlyTheFailedPorts) {
    const CheckResult timedOut = failed("timeout - probably blocked by firewall");
    const struct {
        const char* what;
        TargetGroup group;
        std::size_t g;
        std::vector<std::vector<CheckResult>> results;
        std::string block;  // between the header's second separator and the end
        std::vector<std::string> closed;
    } cases[] = {
        {"all ports OK",
         {"VosnaHostAlt", "192.0.2.7", {"22698", "37659"}},
         1,
         {{}, {kOk, kOk}},
         "    Port 22698  ->  OK\n"
         "    Port 37659  ->  OK\n"
         "\n"
         "  VosnaHostAlt OK\n"
         "\n",
         {}},
        {"a failed group lists every required port, repeated ones too",
         {"VosnaHostNew", "host.test", {"80", "0443", "80", "9"}},
         0,
         {{failed(kRefused), kOk, failed(kRefused), timedOut}},
         std::string("    Port 80  ->  FAILED (") + kRefused +
             ")\n"
             "    Port 0443  ->  OK\n"
             "    Port 80  ->  FAILED (" +
             kRefused +
             ")\n"
             "    Port 9  ->  FAILED (timeout - probably blocked by firewall)\n"
             "\n"
             "  VosnaHostNew ERROR!\n"
             "  Required ports: 80, 0443, 80, 9\n"
             "\n",
         {"host.test:80", "host.test:80", "host.test:9"}},
        {"a group without ports is OK",
         {"VosnaHostNew", "h", {}},
         0,
         {{}},
         "\n  VosnaHostNew OK\n\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PendingResults table = readyTable(c.results);
        bool allOk = true;
        std::vector<std::string> closedPorts{"earlier:1"};
        std::ostringstream out;

        reportGroup(out, c.group, c.g, table, allOk, closedPorts);

        EXPECT_EQ(out.str(), std::string(kSeparator) + "  " + c.group.name + " (" + c.group.host +
                                 ")\n" + kSeparator + c.block);
        EXPECT_EQ(allOk, c.closed.empty());
        std::vector<std::string> expectedClosed{"earlier:1"};
        expectedClosed.insert(expectedClosed.end(), c.closed.begin(), c.closed.end());
        EXPECT_EQ(closedPorts, expectedClosed);
        for (const PendingResult& slot : table[c.g])
            EXPECT_FALSE(slot.valid()) << "every result is taken";
    }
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
