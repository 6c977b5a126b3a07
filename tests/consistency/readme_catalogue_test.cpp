// README.md and README.txt agree with the catalogue file and kProbeTimeoutMs: the sample run, the
// port count and every place that names the time-out or the number of ports. A difference is
// reported with its file and line, and with what the line should read.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/targets.h"
#include "probe/dispatch.h"
#include "report/report.h"
#include "source_file.h"
#include "support/catalogue_file.h"
#include "support/count_line.h"

namespace portcheck {
namespace {

struct Line {
    int number;
    std::string text;
};

std::vector<Line> numberedLines(const std::string& text) {
    std::vector<Line> lines;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) lines.push_back({++number, line});
    return lines;
}

// The catalogue as a build with the default settings has it, which is what the READMEs show.
std::vector<TargetGroup> defaultCatalogue() {
    std::vector<TargetGroup> catalogue;
    for (const CatalogueLine& line : readCatalogueFile(readSource("src/catalogue/catalogue.txt"))) {
        catalogue.push_back({line.name, line.defaultHost, line.ports});
    }
    return catalogue;
}

// README.md's sample run: the lines of the ```text block under "## A sample run".
std::vector<Line> readmeSampleRun() {
    std::vector<Line> sample;
    bool inSection = false;
    bool inBlock = false;
    for (const Line& line : numberedLines(readSource("README.md"))) {
        if (line.text.rfind("## ", 0) == 0) inSection = line.text == "## A sample run";
        if (!inSection) continue;
        if (line.text.rfind("```", 0) == 0) {
            if (inBlock) break;
            inBlock = true;
        } else if (inBlock) {
            sample.push_back(line);
        }
    }
    return sample;
}

// What the sample run says of each port: "    Port P  ->  STATUS" under the group "  NAME (...)".
using Statuses = std::map<std::pair<std::string, std::string>, CheckResult>;
Statuses statusesOf(const std::vector<Line>& sample) {
    static const std::regex header(R"(  (\S+) \(.*\))");
    static const std::regex port(R"(    Port (.*)  ->  (OK|FAILED \((.*)\)))");
    Statuses statuses;
    std::string group;
    std::smatch match;
    for (const Line& line : sample) {
        if (std::regex_match(line.text, match, header)) group = match[1];
        if (std::regex_match(line.text, match, port)) {
            statuses[{group, match[1]}] = {match[2] == "OK", match[3]};
        }
    }
    return statuses;
}

// The sample run's lines from the count line to the last group block, as the report prints them
// for the catalogue, each port with the status the sample gives it (OK where it has none).
std::vector<std::string> expectedReport(const std::vector<TargetGroup>& catalogue,
                                        const Statuses& statuses,
                                        std::vector<std::string>& closedPorts) {
    std::ostringstream out;
    printCountLine(out, catalogue);
    PendingResults table = launchProbes(
        catalogue,
        [&](const std::string& host, const std::string& port, std::int32_t, ResourceWait&) {
            for (const TargetGroup& group : catalogue) {
                const auto found = statuses.find({group.name, port});
                if (group.host == host && found != statuses.end()) return found->second;
            }
            return CheckResult{true, ""};
        });
    bool allOk = true;
    for (std::size_t g = 0; g < catalogue.size(); ++g) {
        reportGroup(out, catalogue[g], g, table, allOk, closedPorts);
    }
    std::vector<std::string> lines;
    for (const Line& line : numberedLines(out.str())) lines.push_back(line.text);
    return lines;
}

// The differences between the README's lines and the expected ones, a line each, from the
// longest common sequence of both.
std::vector<std::string> differences(const std::string& file, const std::vector<Line>& actual,
                                     const std::vector<std::string>& expected) {
    const std::size_t n = actual.size();
    const std::size_t m = expected.size();
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            common[i][j] = actual[i].text == expected[j]
                               ? common[i + 1][j + 1] + 1
                               : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::vector<std::string> found;
    std::size_t i = 0;
    std::size_t j = 0;
    const auto at = [&](std::size_t k) {
        const int number = k < n ? actual[k].number : (n > 0 ? actual[n - 1].number + 1 : 0);
        return file + ":" + std::to_string(number) + ": ";
    };
    while (i < n || j < m) {
        if (i < n && j < m && actual[i].text == expected[j]) {
            ++i;
            ++j;
        } else if (i < n && j < m && common[i + 1][j + 1] == common[i][j]) {
            found.push_back(at(i) + "the sample run reads \"" + actual[i].text +
                            "\", the catalogue gives \"" + expected[j] + "\"");
            ++i;
            ++j;
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            found.push_back(at(i) + "the sample run lacks \"" + expected[j] +
                            "\" before this line, which the catalogue has");
            ++j;
        } else {
            found.push_back(at(i) + "the sample run has \"" + actual[i].text +
                            "\", which the catalogue does not");
            ++i;
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

TEST(ReadmeCatalogue, SampleRunShowsTheCatalogueAndTheTimeout) {
    const std::vector<Line> sample = readmeSampleRun();
    ASSERT_FALSE(sample.empty()) << "README.md has no ```text block under \"## A sample run\"";

    // The count line up to the end block's separator: a separator with an empty line after it.
    std::size_t first = 0;
    while (first < sample.size() && sample[first].text.rfind("Testing ", 0) != 0) ++first;
    ASSERT_LT(first, sample.size()) << "README.md's sample run has no count line";
    std::size_t end = first;
    while (end + 1 < sample.size() &&
           !(sample[end].text.find("-----") != std::string::npos && sample[end + 1].text.empty())) {
        ++end;
    }
    const std::vector<Line> report(sample.begin() + static_cast<std::ptrdiff_t>(first),
                                   sample.begin() + static_cast<std::ptrdiff_t>(end));

    const std::vector<TargetGroup> catalogue = defaultCatalogue();
    std::vector<std::string> closedPorts;
    const std::vector<std::string> expected =
        expectedReport(catalogue, statusesOf(report), closedPorts);
    for (const std::string& difference : differences("README.md", report, expected)) {
        ADD_FAILURE() << difference;
    }

    const std::string closedLine = "Closed Ports: " + joined(closedPorts);
    bool closedShown = false;
    for (const Line& line : sample) {
        if (line.text.rfind("Closed Ports:", 0) != 0) continue;
        closedShown = true;
        EXPECT_EQ(line.text, closedLine) << "README.md:" << line.number;
    }
    EXPECT_EQ(closedShown, !closedPorts.empty()) << "README.md's sample run: the closed ports";
}

// "catalogue of three target groups (14 ports)"
TEST(ReadmeCatalogue, ReadmeCountsTheCataloguesGroupsAndPorts) {
    const std::vector<TargetGroup> catalogue = defaultCatalogue();
    const std::map<std::string, std::size_t> words = {
        {"one", 1},   {"two", 2},   {"three", 3}, {"four", 4}, {"five", 5},    {"six", 6},
        {"seven", 7}, {"eight", 8}, {"nine", 9},  {"ten", 10}, {"eleven", 11}, {"twelve", 12}};
    const std::regex counts(R"(catalogue of (\w+) target groups? \((\d+) ports?\))");
    bool seen = false;
    for (const Line& line : numberedLines(readSource("README.md"))) {
        std::smatch match;
        if (!std::regex_search(line.text, match, counts)) continue;
        seen = true;
        const auto groups = words.find(match[1]);
        EXPECT_TRUE(groups != words.end() && groups->second == catalogue.size())
            << "README.md:" << line.number << ": \"" << match[0] << "\", the catalogue has "
            << catalogue.size() << " groups";
        EXPECT_EQ(match[2], std::to_string(portCount(catalogue)))
            << "README.md:" << line.number << ": \"" << match[0] << "\", the catalogue has "
            << portCount(catalogue) << " ports";
    }
    EXPECT_TRUE(seen) << "README.md no longer says \"catalogue of N target groups (M ports)\"";
}

// README.md's build settings: a row "| `SETTING` | default | group NAME ..." for each group.
TEST(ReadmeCatalogue, BuildSettingsListEveryGroupsHostSetting) {
    std::map<std::string, std::string> rows;  // "SETTING default NAME", by setting
    const std::regex row(R"(\| `(PORTCHECK_\w+)` \| (\S+) \| group (\w+))");
    for (const Line& line : numberedLines(readSource("README.md"))) {
        std::smatch match;
        if (!std::regex_search(line.text, match, row)) continue;
        rows[match[1]] = "README.md:" + std::to_string(line.number) + ": " + match[1].str() + " " +
                         match[2].str() + " " + match[3].str();
    }
    for (const CatalogueLine& line : readCatalogueFile(readSource("src/catalogue/catalogue.txt"))) {
        const std::string expected = line.setting + " " + line.defaultHost + " " + line.name;
        const auto found = rows.find(line.setting);
        if (found == rows.end()) {
            ADD_FAILURE() << "README.md's build settings lack \"| `" << line.setting << "` | "
                          << line.defaultHost << " | group " << line.name << " |\"";
            continue;
        }
        const std::string& shown = found->second;
        EXPECT_EQ(shown.substr(shown.find(": ") + 2), expected) << shown;
        rows.erase(found);
    }
    for (const auto& [setting, shown] : rows) {
        ADD_FAILURE() << shown << ": a host setting that the catalogue does not have";
    }
}

// Where the READMEs name the time-out or the number of ports. In a phrase {T} stands for the
// time-out in seconds, {2T} for twice it, {N} for the catalogue's ports and {NT} for their
// time-outs one after another, in seconds. Each phrase must be found, with every mark as the
// catalogue file and kProbeTimeoutMs give it.
TEST(ReadmeCatalogue, ReadmesNameTheTimeoutAndThePortCount) {
    const struct {
        const char* path;
        const char* phrase;
    } places[] = {
        {"README.md", "a {T}-second time-out"},
        {"README.md", "one time-out ({T} s)"},
        {"README.md", "within {T} s:"},
        {"README.md", "its whole {T} s"},
        {"README.md", "{N} time-outs ({NT} s)"},
        {"README.md", "one {T} s try per port"},
        {"windows/README.txt.in", "allows each {T} seconds"},
        {"windows/README.txt.in", "at most about {T} seconds"},
        {"windows/README.txt.in", "The {T} seconds apply"},
        {"windows/README.txt.in", "can take {2T} seconds"},
        {"windows/README.txt.in", "No answer within {T} seconds"},
        {"windows/README.txt.in", "timeout, after {T} seconds"},
        {"README.md", "time-out, after {T} s"},
    };
    const std::size_t ports = portCount(defaultCatalogue());
    const std::map<std::string, std::string> values = {
        {"{T}", secondsText(kProbeTimeoutMs)},
        {"{2T}", secondsText(2 * kProbeTimeoutMs)},
        {"{N}", std::to_string(ports)},
        {"{NT}", secondsText(static_cast<std::int32_t>(ports) * kProbeTimeoutMs)},
    };
    const auto escaped = [](const std::string& text) {
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    const std::regex mark(R"(\{(?:T|2T|N|NT)\})");
    for (const auto& place : places) {
        // The phrase as a pattern with a number in place of each mark, and as it should read.
        const std::string phrase = place.phrase;
        std::string pattern;
        std::string expected;
        std::vector<std::string> marks;
        std::size_t at = 0;
        for (std::sregex_iterator found(phrase.begin(), phrase.end(), mark), last; found != last;
             ++found) {
            const auto position = static_cast<std::size_t>(found->position());
            const std::string literal = phrase.substr(at, position - at);
            pattern += escaped(literal) + R"(([0-9]+(?:\.[0-9]+)?))";
            expected += literal + values.at(found->str());
            marks.push_back(found->str());
            at = position + static_cast<std::size_t>(found->length());
        }
        pattern += escaped(phrase.substr(at));
        expected += phrase.substr(at);
        const std::regex named(pattern);
        bool seen = false;
        for (const Line& line : numberedLines(readSource(place.path))) {
            for (std::sregex_iterator match(line.text.begin(), line.text.end(), named), last;
                 match != last; ++match) {
                seen = true;
                bool right = true;
                for (std::size_t k = 0; k < marks.size(); ++k) {
                    right = right && (*match)[k + 1] == values.at(marks[k]);
                }
                EXPECT_TRUE(right) << place.path << ":" << line.number << ": \"" << match->str()
                                   << "\" should read \"" << expected << "\" (kProbeTimeoutMs "
                                   << kProbeTimeoutMs << ", " << ports << " ports)";
            }
        }
        EXPECT_TRUE(seen) << place.path << " no longer says \"" << expected
                          << "\"; where it names the time-out or the port count now, put that "
                             "in this table";
    }
}

// A count line anywhere in either README shows the time-out as the program prints it.
TEST(ReadmeCatalogue, EveryCountLineShowsTheTimeout) {
    const std::regex countLine(R"(Testing \d+ connections \(timeout ([0-9.]+) s\))");
    for (const auto& [file, path] :
         {std::pair{"README.md", "README.md"}, std::pair{"README.txt", "windows/README.txt.in"}}) {
        for (const Line& line : numberedLines(readSource(path))) {
            std::smatch match;
            if (std::regex_search(line.text, match, countLine)) {
                EXPECT_EQ(match[1], expectedTimeoutSeconds()) << file << ":" << line.number;
            }
        }
    }
}

}  // namespace
}  // namespace portcheck
