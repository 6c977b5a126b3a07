#include "probe/meeting_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/winsock_codes.h"

namespace portcheck {
namespace {

// Every answer the table can give: each holder, and each kind of error (a shortage, a system
// that cannot be asked, any other code), or not asked yet.
std::vector<std::optional<TcpTableAnswer>> everyTableAnswer() {
    std::vector<std::optional<TcpTableAnswer>> all = {std::nullopt};
    for (const TcpHolder holder : {TcpHolder::nothing, TcpHolder::listener, TcpHolder::halfAccepted,
                                   TcpHolder::transparent, TcpHolder::connection}) {
        all.push_back(TcpTableAnswer{0, holder});
    }
    for (const int error : {kWsaeMfile, kWsaeNoBufs, kWsaNotEnoughMemory, kWsaeProtoNoSupport,
                            kWsaeAfNoSupport, kWsaeOpNotSupp, kWsaeInval, 74, 122}) {
        all.push_back(TcpTableAnswer{error, TcpHolder::nothing});
    }
    return all;
}

std::vector<MeetingFacts> everyState() {
    std::vector<MeetingFacts> all;
    for (const bool itself : {false, true}) {
        for (const bool thisMachine : {false, true}) {
            for (const bool lowerEnd : {false, true}) {
                for (const std::optional<bool> ofThisRun :
                     {std::optional<bool>{}, std::optional<bool>{false},
                      std::optional<bool>{true}}) {
                    for (const bool before : {false, true}) {
                        for (const auto& table : everyTableAnswer()) {
                            for (const bool late : {false, true}) {
                                all.push_back({itself, thisMachine, lowerEnd, ofThisRun, before,
                                               table, late});
                            }
                        }
                    }
                }
            }
        }
    }
    return all;
}

std::string text(const MeetingFacts& f) {
    std::string out =
        std::string(f.itself ? "itself " : "") + (f.thisMachine ? "this-machine " : "elsewhere ") +
        (f.lowerEnd ? "lower " : "higher ") +
        "run=" + (f.probeOfThisRun ? (*f.probeOfThisRun ? "met" : "none") : "unasked") +
        (f.listenedBefore ? " listened-before" : "") + " table=";
    if (!f.table) return out + "unasked";
    return out + std::to_string(f.table->error) + "/" +
           std::to_string(static_cast<int>(f.table->holder)) + (f.lateAnswer ? " late" : "");
}

const char* text(Meeting meeting) {
    switch (meeting) {
        case Meeting::server:
            return "server";
        case Meeting::metHere:
            return "met here";
        case Meeting::closeFirst:
            return "met, closes first";
        case Meeting::closeSecond:
            return "met, closes second";
        case Meeting::unanswered:
            return "unanswered";
    }
    return "?";
}

// The rule, read as a table: the first row whose fields all match (unset: any) gives the
// verdict; rows without one are states that need the next fact. kMetElsewhere: a meeting with
// another program's socket, closed first by the lower end, second by the higher.
struct Row {
    std::optional<bool> itself;
    std::optional<bool> thisMachine;
    std::optional<std::optional<bool>> ofThisRun;
    std::optional<bool> listenedBefore;
    std::optional<int> tableError;  // kTableUnasked: the table not asked yet
    std::optional<TcpHolder> holder;
    std::optional<Meeting> verdict;  // nullopt: the next fact is needed
    const char* why;
    std::optional<bool> lateAnswer{};
};

constexpr Meeting kMetElsewhere = Meeting::closeFirst;
const std::optional<std::optional<bool>> kUnasked = std::optional<bool>{};
constexpr int kTableUnasked = -1;
constexpr int kFine = 0;

const Row kRows[] = {
    {true, {}, {}, {}, {}, {}, Meeting::metHere, "the socket met itself"},
    {{}, false, {}, {}, {}, {}, Meeting::server, "no socket of this machine can be met elsewhere"},
    {{}, {}, kUnasked, {}, {}, {}, std::nullopt, "the record is asked next"},
    {{}, {}, std::optional<bool>{true}, {}, {}, {}, Meeting::metHere, "met a probe of this run"},
    {{}, {}, {}, true, {}, {}, Meeting::server, "a server that stopped listening once it accepted"},
    {{}, {}, {}, {}, kTableUnasked, {}, std::nullopt, "the table is asked next"},
    {{}, {}, {}, {}, int{kWsaeMfile}, {}, Meeting::unanswered, "no descriptor"},
    {{}, {}, {}, {}, int{kWsaeNoBufs}, {}, Meeting::unanswered, "no buffers"},
    {{}, {}, {}, {}, int{kWsaNotEnoughMemory}, {}, Meeting::unanswered, "no memory"},
    {{}, {}, {}, {}, int{kWsaeProtoNoSupport}, {}, Meeting::server, "no sock_diag"},
    {{}, {}, {}, {}, int{kWsaeAfNoSupport}, {}, Meeting::server, "no netlink"},
    {{}, {}, {}, {}, int{kWsaeOpNotSupp}, {}, Meeting::server, "cannot be asked"},
    {{}, {}, {}, {}, int{kWsaeInval}, {}, kMetElsewhere, "refused answer"},
    {{}, {}, {}, {}, int{74}, {}, kMetElsewhere, "garbled answer"},
    {{}, {}, {}, {}, int{122}, {}, kMetElsewhere, "a table never whole"},
    {{},
     {},
     {},
     {},
     {},
     TcpHolder::nothing,
     kMetElsewhere,
     "answered too late to rule out a met probe that gave up waiting and reset",
     true},
    {{}, {}, {}, {}, {}, TcpHolder::nothing, Meeting::server, "the other end is elsewhere"},
    {{}, {}, {}, {}, {}, TcpHolder::listener, Meeting::server, "a listener takes the target"},
    {{}, {}, {}, {}, {}, TcpHolder::halfAccepted, Meeting::server, "a listener's connection"},
    {{}, {}, {}, {}, {}, TcpHolder::transparent, Meeting::server, "a tproxy server's socket"},
    {{}, {}, {}, {}, {}, TcpHolder::connection, kMetElsewhere, "a connection there"},
};

bool matches(const Row& row, const MeetingFacts& f) {
    const int error = f.table ? f.table->error : kTableUnasked;
    return (!row.itself || *row.itself == f.itself) &&
           (!row.thisMachine || *row.thisMachine == f.thisMachine) &&
           (!row.ofThisRun || *row.ofThisRun == f.probeOfThisRun) &&
           (!row.listenedBefore || *row.listenedBefore == f.listenedBefore) &&
           (!row.tableError || *row.tableError == error) &&
           (!row.holder || (error == kFine && *row.holder == f.table->holder)) &&
           (!row.lateAnswer || *row.lateAnswer == f.lateAnswer);
}

TEST(DecideMeeting, GivesEveryStateOfTheFactsTheVerdictOfItsRow) {
    for (const MeetingFacts& facts : everyState()) {
        const Row* row = nullptr;
        for (const Row& candidate : kRows) {
            if (matches(candidate, facts)) {
                row = &candidate;
                break;
            }
        }
        ASSERT_NE(row, nullptr) << "no row for " << text(facts);
        const std::optional<MeetingVerdict> verdict = decideMeeting(facts);
        ASSERT_EQ(verdict.has_value(), row->verdict.has_value()) << text(facts) << ": " << row->why;
        if (!verdict) continue;
        const Meeting expected = *row->verdict != kMetElsewhere ? *row->verdict
                                 : facts.lowerEnd               ? Meeting::closeFirst
                                                                : Meeting::closeSecond;
        EXPECT_EQ(verdict->meeting, expected)
            << text(facts) << ": " << row->why << ", got " << text(verdict->meeting);
        const bool shortage = verdict->meeting == Meeting::unanswered;
        EXPECT_EQ(verdict->error, shortage ? facts.table->error : 0) << text(facts);
    }
}

// The facts are asked in order, and no fact asked after a verdict could change it: where the
// facts asked so far give a verdict, every way the rest can turn out gives the same.
TEST(DecideMeeting, NoFactLeftUnaskedChangesAVerdict) {
    for (const MeetingFacts& facts : everyState()) {
        if (!facts.probeOfThisRun || !facts.table) continue;  // every fact asked
        MeetingFacts runAsked = facts;
        runAsked.table.reset();
        MeetingFacts noneAsked = runAsked;
        noneAsked.probeOfThisRun.reset();
        const std::optional<MeetingVerdict> whole = decideMeeting(facts);
        ASSERT_TRUE(whole) << text(facts);
        for (const MeetingFacts& sofar : {noneAsked, runAsked}) {
            const std::optional<MeetingVerdict> early = decideMeeting(sofar);
            if (early) {
                EXPECT_EQ(early->meeting, whole->meeting) << text(facts);
            }
        }
    }
}

}  // namespace
}  // namespace portcheck
