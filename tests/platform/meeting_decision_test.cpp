#include "platform/meeting_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace portcheck {
namespace {

using Answer = std::optional<TcpSocketFor>;

// Every answer a lookup can give: the four states, and none (the system could not be asked).
const std::vector<Answer> kAnswers = {std::nullopt, TcpSocketFor::nothing, TcpSocketFor::listening,
                                      TcpSocketFor::established, TcpSocketFor::closing};

std::string text(const Answer& answer) {
    if (!answer) return "unknown";
    switch (*answer) {
        case TcpSocketFor::nothing:
            return "nothing";
        case TcpSocketFor::listening:
            return "listening";
        case TcpSocketFor::established:
            return "established";
        case TcpSocketFor::closing:
            return "closing";
    }
    return "?";
}

std::string text(const MeetingAnswers& a) {
    return std::string(a.itself ? "itself " : "") + (a.listenedBefore ? "listened-before " : "") +
           (a.ephemeralTarget ? "ephemeral " : "fixed ") + "listener=" + text(a.listener) +
           " reversed=" + text(a.reversed) + " own=" + text(a.own);
}

// A row matches where each of its fields is unset (any value) or equal.
struct Row {
    std::optional<bool> itself;
    std::optional<bool> listenedBefore;
    std::optional<bool> ephemeralTarget;
    std::optional<Answer> listener;
    std::optional<Answer> reversed;
    std::optional<Answer> own;
    bool meeting;
    const char* why;
};

constexpr Answer kUnknown = std::nullopt;
constexpr Answer kNothing = TcpSocketFor::nothing;
constexpr Answer kListening = TcpSocketFor::listening;
constexpr Answer kEstablished = TcpSocketFor::established;
constexpr Answer kClosing = TcpSocketFor::closing;

// The verdicts, first matching row first. Every combination of answers falls on a row.
const Row kRows[] = {
    {true, {}, {}, {}, {}, {}, true, "the socket met itself"},
    {{}, true, {}, {}, {}, {}, false, "a server that stopped listening once it had accepted"},
    {{}, {}, {}, kListening, {}, {}, false, "a listener takes the target"},
    {{}, {}, {}, kUnknown, {}, {}, false, "the system could not be asked: a server"},
    {{}, {}, {}, kEstablished, {}, {}, false, "an answer no listener question gives: a server"},
    {{}, {}, {}, kClosing, {}, {}, false, "an answer no listener question gives: a server"},
    {{}, {}, {}, kNothing, kEstablished, {}, true, "the other end is a connecting socket here"},
    {{}, {}, {}, kNothing, kClosing, {}, true, "the other end is here, closing"},
    {{}, {}, {}, kNothing, kListening, {}, false, "a listener took the target meanwhile"},
    {{}, {}, {}, kNothing, kUnknown, {}, false, "the system could not be asked: a server"},
    {{}, {}, {}, kNothing, kNothing, kEstablished, false, "behind a redirect or NAT"},
    {{}, {}, {}, kNothing, kNothing, kClosing, false, "a FIN came: no met socket sends one"},
    {{}, {}, {}, kNothing, kNothing, kListening, false, "an answer a pair never gives: a server"},
    {{}, {}, {}, kNothing, kNothing, kUnknown, false, "the system could not be asked: a server"},
    {{},
     {},
     true,
     kNothing,
     kNothing,
     kNothing,
     true,
     "reset, and a met socket could have the port"},
    {{}, {}, false, kNothing, kNothing, kNothing, false, "reset, outside the ephemeral range"},
};

bool matches(const Row& row, const MeetingAnswers& a) {
    return (!row.itself || *row.itself == a.itself) &&
           (!row.listenedBefore || *row.listenedBefore == a.listenedBefore) &&
           (!row.ephemeralTarget || *row.ephemeralTarget == a.ephemeralTarget) &&
           (!row.listener || *row.listener == a.listener) &&
           (!row.reversed || *row.reversed == a.reversed) && (!row.own || *row.own == a.own);
}

std::vector<MeetingAnswers> everyCombination() {
    std::vector<MeetingAnswers> all;
    for (const bool itself : {false, true}) {
        for (const bool before : {false, true}) {
            for (const bool ephemeral : {false, true}) {
                for (const Answer& listener : kAnswers) {
                    for (const Answer& reversed : kAnswers) {
                        for (const Answer& own : kAnswers) {
                            all.push_back({itself, before, ephemeral, listener, reversed, own});
                        }
                    }
                }
            }
        }
    }
    return all;
}

TEST(IsMeeting, GivesEachCombinationOfAnswersTheVerdictOfItsRow) {
    for (const MeetingAnswers& answers : everyCombination()) {
        const Row* row = nullptr;
        for (const Row& candidate : kRows) {
            if (matches(candidate, answers)) {
                row = &candidate;
                break;
            }
        }
        ASSERT_NE(row, nullptr) << "no row for " << text(answers);
        EXPECT_EQ(isMeeting(answers), row->meeting) << text(answers) << ": " << row->why;
    }
}

// Lookups are left unasked once the answers so far decide: no later answer may change that.
TEST(MeetingDecided, NoLaterAnswerChangesAVerdictOnceDecided) {
    for (const MeetingAnswers& answers : everyCombination()) {
        for (int asked = 0; asked <= 3; ++asked) {
            MeetingAnswers sofar = answers;
            if (asked < 3) sofar.own.reset();
            if (asked < 2) sofar.reversed.reset();
            if (asked < 1) sofar.listener.reset();
            if (!meetingDecided(sofar)) continue;
            EXPECT_EQ(isMeeting(sofar), isMeeting(answers))
                << text(answers) << " decided after " << asked << " answers";
        }
    }
}

}  // namespace
}  // namespace portcheck
