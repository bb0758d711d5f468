// What a kind's recent answers say, as a value: its record of answers, read on clock readings the
// test chooses, the line's decision of a call by it, and the table of kinds.

#include "../../platform/core/source/http/AnswerRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Record = Vexa::Http::AnswerRecord<Clock>;
using Records = Vexa::Http::AnswerRecords<Clock>;
using Vexa::Http::Reach;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kAge = seconds(10);

// A record fed answers at the times given (ms from the test's start), read back at others.
struct Fed {
    Record record;
    const Clock::time_point start = Clock::now();
    void Add(int ms, int atMs) { record.Answered(milliseconds(ms), start + milliseconds(atMs)); }
    Record::Reading At(int atMs) const { return record.Read(start + milliseconds(atMs), kAge); }
};

// A floor (the fastest answer), the typical one (the lower median) and the slowest once two answers
// count, and one answer alone as the slowest; each answer counts for the age after it came and while
// it is among the last 32.
TEST(AnswerRecord, ReadsItsLastAnswersEachForTheAge) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> answers;  // {ms, at ms}
        int readAtMs;
        int fastest, typical, slowest;  // ms
    };
    const std::vector<Row> rows = {
        {"no answer", {}, 0, 0, 0, 0},
        {"one answer alone", {{300, 0}}, 0, 0, 0, 300},
        {"two answers", {{300, 0}, {400, 1000}}, 1000, 300, 300, 400},
        {"a faster answer lowers the floor at once", {{300, 0}, {400, 1}, {20, 2}}, 2, 20, 300, 400},
        {"four answers", {{300, 0}, {400, 1}, {20, 2}, {350, 3}}, 3, 20, 300, 400},
        {"the fastest counts until its age", {{20, 0}, {300, 1}, {400, 2}}, 10000, 20, 300, 400},
        {"then the next fastest", {{20, 0}, {300, 1}, {400, 2}}, 10001, 300, 300, 400},
        {"every answer aged but one", {{20, 0}, {300, 1}, {400, 2}}, 10002, 0, 0, 400},
        {"every answer aged", {{20, 0}, {300, 1}, {400, 2}}, 10003, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fed fed;
        for (const auto& [ms, at] : row.answers) fed.Add(ms, at);
        const Record::Reading reading = fed.At(row.readAtMs);
        EXPECT_EQ(reading.fastest, milliseconds(row.fastest));
        EXPECT_EQ(reading.typical, milliseconds(row.typical));
        EXPECT_EQ(reading.slowest, milliseconds(row.slowest));
    }

    Fed kept;
    kept.Add(900, 0);
    kept.Add(5, 1);
    for (int i = 0; i < 30; ++i) kept.Add(5, 2 + i);
    EXPECT_EQ(kept.At(100).slowest, milliseconds(900)) << "among the last 32";
    kept.Add(6, 40);
    EXPECT_EQ(kept.At(100).slowest, milliseconds(6)) << "pushed out by a 33rd";
}

// The line's decision by a kind's reading (floor 100 ms, typical 200 ms, slowest 400 ms), the time
// left and the time waited: every verdict, and each bound on both sides (a nanosecond short of it,
// and at it). Declining below the floor, or below half again the typical answer after waiting more
// than half its time; never, alone, having waited no more than half its time, however little is
// left. A kind without a floor, after a cut that had 300 ms: no more than that left is not counted
// on, and declines having waited more than half its time while the kind has no answer counted. A
// kind with one answer (100 ms): half again that left is time to spare, however long it waited.
TEST(AnswerRecord, DecidesByItsKindsAnswersTheTimeLeftAndTheTimeWaited) {
    Fed fed;
    for (const int ms : {100, 200, 400}) fed.Add(ms, 0);
    const Record::Reading reading = fed.At(1);
    ASSERT_EQ(reading.typical, milliseconds(200));
    const auto ns = [](int ms, int less = 0) { return Clock::duration(milliseconds(ms)) - std::chrono::nanoseconds(less); };
    using Vexa::Http::Verdict;
    struct Row {
        const char* name;
        Clock::duration left, waited;
        bool alone;
        Verdict why;
        int measureMs;
        const Record::Reading* by = nullptr;  // null: the reading above
    };
    const Record::Reading none;
    Record::Reading cutCold;  // no answer, a cut that had 300 ms
    cutCold.cut = milliseconds(300);
    Record::Reading cutAnswered = cutCold;  // one answer, then a cut that had 300 ms
    cutAnswered.answers = 1;
    Record::Reading once;  // one answer, of 100 ms
    once.slowest = milliseconds(100);
    once.answers = 1;
    const Row rows[] = {
        {"its deadline passed", ns(0), ns(1000), false, Verdict::PASSED, 0},
        {"a kind without a floor", ns(1), ns(5000), false, Verdict::UNTOLD, 0, &none},
        {"no floor, the time a cut had", ns(300), ns(0), false, Verdict::TIGHT, 300, &cutCold},
        {"no floor, alone, the time a cut had, having waited half its time", ns(300), ns(300), true, Verdict::TIGHT,
         300, &cutCold},
        {"no floor, the time a cut had, having waited more", ns(300), ns(300, -1), false, Verdict::UNDER_CUT, 300,
         &cutCold},
        {"no floor, alone, the time a cut had, having waited more", ns(300), ns(900), true, Verdict::UNDER_CUT, 300,
         &cutCold},
        {"no floor, more than a cut had", ns(300, -1), ns(900), false, Verdict::UNTOLD, 0, &cutCold},
        {"one answer, the time a cut had, having waited more", ns(300), ns(900), false, Verdict::TIGHT, 300,
         &cutAnswered},
        {"one answer, half again it", ns(150), ns(0), false, Verdict::AMPLE, 100, &once},
        {"one answer, half again it, having waited most of its time", ns(150), ns(900), false, Verdict::AMPLE, 100,
         &once},
        {"one answer, a hair short of half again it", ns(150, 1), ns(0), false, Verdict::UNTOLD, 0, &once},
        {"a hair short of the floor", ns(100, 1), ns(0), false, Verdict::UNDER_FLOOR, 100},
        {"the floor", ns(100), ns(0), false, Verdict::TIGHT, 100},
        {"a hair short of half again the floor", ns(150, 1), ns(0), false, Verdict::TIGHT, 100},
        {"half again the floor", ns(150), ns(0), false, Verdict::LIKELY, 100},
        {"a hair short of half again the slowest", ns(600, 1), ns(0), false, Verdict::LIKELY, 100},
        {"half again the slowest", ns(600), ns(0), false, Verdict::AMPLE, 400},
        {"alone, short of the floor, having waited half its time", ns(50), ns(50), true, Verdict::TIGHT, 100},
        {"alone, short of the floor, having waited more", ns(50), ns(50, -1), true, Verdict::UNDER_FLOOR, 100},
        {"half its time waited, short of half again the typical", ns(299), ns(299), false, Verdict::LIKELY, 100},
        {"more waited, a hair short of half again the typical", ns(300, 1), ns(300), true, Verdict::UNDER_TYPICAL, 200},
        {"more waited, half again the typical", ns(300), ns(300, -1), true, Verdict::LIKELY, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto decided = Record::Decide(row.by != nullptr ? *row.by : reading, row.left, row.waited, row.alone);
        EXPECT_EQ(decided.why, row.why);
        EXPECT_EQ(decided.left, row.left);
        EXPECT_EQ(decided.measure, milliseconds(row.measureMs));
        const bool declines = row.why == Verdict::PASSED || row.why == Verdict::UNDER_FLOOR ||
                              row.why == Verdict::UNDER_TYPICAL || row.why == Verdict::UNDER_CUT;
        EXPECT_EQ(decided.AsReach() == Reach::CANNOT, declines);
    }
}

// A cut is a bound below its kind's answers, apart from them: the most time any cut had since the
// kind's last answer, which lifts it; it counts for the age after the newest cut, and an older one
// no longer raises it. It gives no floor, nor moves one.
TEST(AnswerRecord, ACutBoundsItsKindFromBelowUntilItsNextAnswer) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> cuts;     // {ms it had, at ms}
        std::vector<std::pair<int, int>> answers;  // {ms, at ms}, after the cuts
        std::vector<std::pair<int, int>> after;    // cuts after the answers
        int readAtMs;
        int cut, fastest;  // ms
    };
    const std::vector<Row> rows = {
        {"none", {}, {}, {}, 0, 0, 0},
        {"one cut", {{300, 0}}, {}, {}, 1, 300, 0},
        {"the most any cut had", {{300, 0}, {100, 2}}, {}, {}, 3, 300, 0},
        {"lifted by an answer", {{300, 0}}, {{50, 1}}, {}, 2, 0, 0},
        {"a cut after the answer", {{300, 0}}, {{50, 1}}, {{20, 2}}, 3, 20, 0},
        {"beside a floor", {}, {{50, 0}, {60, 1}}, {{200, 2}}, 3, 200, 50},
        {"until its age", {{300, 0}, {100, 2}}, {}, {}, 10002, 300, 0},
        {"then none", {{300, 0}}, {}, {}, 10001, 0, 0},
        {"an aged cut raises no later one", {{300, 0}, {100, 10001}}, {}, {}, 10002, 100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fed fed;
        const auto cut = [&fed](int ms, int at) { fed.record.Cut(milliseconds(ms), fed.start + milliseconds(at), kAge); };
        for (const auto& [ms, at] : row.cuts) cut(ms, at);
        for (const auto& [ms, at] : row.answers) fed.Add(ms, at);
        for (const auto& [ms, at] : row.after) cut(ms, at);
        const Record::Reading reading = fed.At(row.readAtMs);
        EXPECT_EQ(reading.cut, milliseconds(row.cut));
        EXPECT_EQ(reading.fastest, milliseconds(row.fastest));
    }
    Records records(8, kAge);
    const Clock::time_point now = Clock::now();
    records.Cut(7, milliseconds(30), now);
    EXPECT_EQ(records.Read(7, now).cut, milliseconds(30));
    EXPECT_EQ(records.Read(8, now).cut, milliseconds(0));
}

// An attempt of a kind is decided by its kind's answers in the table, with the time it waited since
// its start; without a deadline, or of a kind the table does not hold, it cannot tell.
TEST(AnswerRecord, AnAttemptIsDecidedByItsOwnKind) {
    Records records(8, kAge);
    const Clock::time_point now = Clock::now();
    records.Answered(7, milliseconds(100), now);
    records.Answered(7, milliseconds(200), now);
    Vexa::Http::AttemptOfKind<Clock> attempt;
    attempt.records = &records;
    attempt.kind = 7;
    attempt.start = now - milliseconds(880);
    attempt.deadline = now + milliseconds(120);
    EXPECT_EQ(attempt.Decide(now, true).why, Vexa::Http::Verdict::UNDER_TYPICAL);
    attempt.start = now - milliseconds(100);
    EXPECT_EQ(attempt.Decide(now, true).why, Vexa::Http::Verdict::TIGHT) << "it has waited less than half its time";
    attempt.kind = 8;
    EXPECT_EQ(attempt.Decide(now, false).why, Vexa::Http::Verdict::UNTOLD);
    attempt.kind = 7;
    attempt.deadline = Clock::time_point::max();
    EXPECT_EQ(attempt.Decide(now, false).why, Vexa::Http::Verdict::UNTOLD);
}

// The table keeps at most the kinds it was made for: a new kind takes the place of the one whose
// last outcome is oldest, which then reads as having no floor; kind 0 is never kept.
TEST(AnswerRecord, AFullTableForgetsTheKindAnsweredLeastRecently) {
    Records records(4, kAge);
    ASSERT_EQ(records.Capacity(), 4u);
    const auto t0 = Clock::now();
    for (std::uint64_t kind = 1; kind <= 5; ++kind)
        for (int answer = 0; answer < 2; ++answer)
            records.Answered(kind, milliseconds(100 + kind), t0 + milliseconds(10 * kind + answer));
    const auto later = t0 + seconds(1);
    EXPECT_FALSE(records.Read(1, later).HasFloor());
    for (std::uint64_t kind = 2; kind <= 5; ++kind)
        EXPECT_EQ(records.Read(kind, later).fastest, milliseconds(100 + kind)) << "kind " << kind;
    records.Answered(0, milliseconds(1), later);
    records.Answered(0, milliseconds(1), later);
    EXPECT_FALSE(records.Read(0, later).HasFloor());
    EXPECT_EQ(Records(1, kAge).Capacity(), 4u);
    EXPECT_EQ(Records(300, kAge).Capacity(), 300u);
}

}  // namespace
