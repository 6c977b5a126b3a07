// README.md and README.txt explain exactly the failure texts of the code's table: each one, and
// none that the code does not have.
#include "probe/failure_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "source_file.h"

namespace portcheck {
namespace {

std::set<std::string> codeTexts() {
    std::set<std::string> texts;
    for (const FailureText& failure : kFailureTexts) texts.insert(documentedForm(failure));
    return texts;
}

// README.md: every `span` in the first cell of the table under "## What the failure texts mean".
std::set<std::string> explainedInReadmeMd() {
    std::istringstream lines(readSource("README.md"));
    std::set<std::string> texts;
    bool inSection = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## What the failure texts mean";
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        for (std::size_t open = cell.find('`'); open != std::string::npos;) {
            const std::size_t close = cell.find('`', open + 1);
            texts.insert(cell.substr(open + 1, close - open - 1));
            open = cell.find('`', close + 1);
        }
    }
    return texts;
}

// README.txt: the lines of "What the failure texts mean" that start at the margin; each text's
// explanation below it is indented, and the section ends at the next underlined title.
std::set<std::string> explainedInReadmeTxt() {
    std::istringstream lines(readSource("windows/README.txt.in"));
    std::set<std::string> texts;
    bool inSection = false;
    std::string previous;
    for (std::string line; std::getline(lines, line); previous = line) {
        if (!line.empty() && line.find_first_not_of('-') == std::string::npos) {
            inSection = previous == "What the failure texts mean";
            texts.erase(previous);  // a title, not a text
            continue;
        }
        if (inSection && !line.empty() && line[0] != ' ') texts.insert(line);
    }
    return texts;
}

TEST(FailureTexts, BothReadmesExplainExactlyTheTextsOfTheCode) {
    const std::set<std::string> code = codeTexts();
    ASSERT_EQ(code.size(), kFailureTexts.size()) << "two entries of the table read the same";
    struct Readme {
        const char* name;
        std::set<std::string> explained;
    };
    for (const Readme& readme : {Readme{"README.md", explainedInReadmeMd()},
                                 Readme{"README.txt", explainedInReadmeTxt()}}) {
        for (const std::string& text : code) {
            EXPECT_EQ(readme.explained.count(text), 1U)
                << readme.name << " lacks \"" << text << '"';
        }
        for (const std::string& text : readme.explained) {
            EXPECT_EQ(code.count(text), 1U)
                << readme.name << " explains \"" << text << "\", which the code does not have";
        }
    }
}

}  // namespace
}  // namespace portcheck
