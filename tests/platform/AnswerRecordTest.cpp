// What a kind's recent answers say, as a value: its record of answers and cuts, read on clock
// readings the test chooses, and the reach of a call judged by it; the table of kinds.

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

// A record fed outcomes at the times given (ms from the test's start), read back at others.
struct Fed {
    Record record;
    const Clock::time_point start = Clock::now();
    // `ms` > 0: an answer that took ms; < 0: a cut with -ms left.
    void Add(int ms, int atMs) {
        if (ms < 0) {
            record.Cut(milliseconds(-ms), start + milliseconds(atMs));
        } else {
            record.Answered(milliseconds(ms), start + milliseconds(atMs));
        }
    }
    Record::Reading At(int atMs) const { return record.Read(start + milliseconds(atMs), kAge); }
};

// A floor (the fastest answer), the typical one (the lower median) and the slowest once two answers
// count (what a cut holds back counts without them); each outcome counts for the age after it came and while it is among the last 32; a cut
// holds back calls with no more time than it had until an answer comes that it was half again as
// long as, unless the answer just before it was one (the kind answers now quickly, now slowly).
TEST(AnswerRecord, ReadsItsLastOutcomesEachForTheAge) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> outcomes;  // {ms, at ms}
        int readAtMs;
        int fastest, typical, slowest, heldBack;  // ms
    };
    const std::vector<Row> rows = {
        {"no outcome", {}, 0, 0, 0, 0, 0},
        {"one answer alone", {{300, 0}}, 0, 0, 0, 0, 0},
        {"two answers", {{300, 0}, {400, 1000}}, 1000, 300, 300, 400, 0},
        {"a faster answer lowers the floor at once", {{300, 0}, {400, 1}, {20, 2}}, 2, 20, 300, 400, 0},
        {"four answers", {{300, 0}, {400, 1}, {20, 2}, {350, 3}}, 3, 20, 300, 400, 0},
        {"the fastest counts until its age", {{20, 0}, {300, 1}, {400, 2}}, 10000, 20, 300, 400, 0},
        {"then the next fastest", {{20, 0}, {300, 1}, {400, 2}}, 10001, 300, 300, 400, 0},
        {"every answer aged but one", {{20, 0}, {300, 1}, {400, 2}}, 10002, 0, 0, 0, 0},
        {"cuts are not answers", {{300, 0}, {-200, 1}, {-250, 2}}, 3, 0, 0, 0, 250},
        {"a cut holds back", {{100, 0}, {400, 1}, {-200, 2}, {-160, 3}}, 4, 100, 100, 400, 200},
        {"an answer it was not half again as long as", {{100, 0}, {400, 1}, {-200, 2}, {134, 3}}, 4, 100, 134, 400, 200},
        {"an answer it was half again as long as", {{100, 0}, {400, 1}, {-200, 2}, {133, 3}}, 4, 100, 133, 400, 0},
        {"one before the one before the cut does not count", {{133, 0}, {400, 1}, {-200, 2}}, 3, 133, 133, 400, 200},
        {"one just before the cut: quick or slow", {{400, 0}, {133, 1}, {-200, 2}}, 3, 133, 133, 400, 0},
        {"an aged cut", {{-200, 0}, {100, 5000}, {400, 5001}}, 10001, 100, 100, 400, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fed fed;
        for (const auto& [ms, at] : row.outcomes) fed.Add(ms, at);
        const Record::Reading reading = fed.At(row.readAtMs);
        EXPECT_EQ(reading.fastest, milliseconds(row.fastest));
        EXPECT_EQ(reading.typical, milliseconds(row.typical));
        EXPECT_EQ(reading.slowest, milliseconds(row.slowest));
        EXPECT_EQ(reading.heldBack, milliseconds(row.heldBack));
    }

    Fed kept;
    kept.Add(900, 0);
    kept.Add(5, 1);
    for (int i = 0; i < 30; ++i) kept.Add(5, 2 + i);
    EXPECT_EQ(kept.At(100).slowest, milliseconds(900)) << "among the last 32";
    kept.Add(6, 40);
    EXPECT_EQ(kept.At(100).slowest, milliseconds(6)) << "pushed out by a 33rd";
}

// A call's reach by its kind's reading (floor and typical answer 100 ms, slowest 200 ms; then a cut
// having had 250 ms held back): it cannot be done with less than the floor left; AMPLE with half
// again the slowest; LIKELY with half again the floor and more than a cut held back; else TIGHT.
// Once it has waited more than half its time, it cannot be done with less than half again the
// typical answer left, and, finding a connection free (alone), unless LIKELY or AMPLE. A kind
// without a floor cannot tell, but that a call with no more than a cut held back is TIGHT.
TEST(AnswerRecord, ACallsReachByItsKindsAnswers) {
    Fed fed;
    fed.Add(100, 0);
    fed.Add(200, 1);
    const Record::Reading reading = fed.At(2);
    Fed cut = fed;
    cut.Add(-250, 2);
    const Record::Reading held = cut.At(3);
    Fed slower = fed;
    slower.Add(300, 2);
    slower.Add(400, 3);
    const Record::Reading typicallySlower = slower.At(4);  // typical 200 ms
    const Record::Reading none;
    Fed unanswered;
    unanswered.Add(200, 0);
    unanswered.Add(-250, 1);
    const Record::Reading noFloor = unanswered.At(2);
    const auto ns = [](int ms, int less = 0) { return milliseconds(ms) - std::chrono::nanoseconds(less); };
    struct Row {
        Clock::duration left;
        bool waitedMost;
        const Record::Reading* by;
        Reach reach;
        bool alone = false;
    };
    const Row rows[] = {
        {ns(100, 1), false, &reading, Reach::CANNOT},
        {ns(100), false, &reading, Reach::TIGHT},
        {ns(100), true, &reading, Reach::CANNOT},
        {ns(150, 1), false, &reading, Reach::TIGHT},
        {ns(150), false, &reading, Reach::LIKELY},
        {ns(150), true, &reading, Reach::LIKELY},
        {ns(300, 1), false, &reading, Reach::LIKELY},
        {ns(300), false, &reading, Reach::AMPLE},
        {ns(250), false, &held, Reach::TIGHT},
        {ns(250), true, &held, Reach::TIGHT},
        {ns(250), true, &held, Reach::CANNOT, true},
        {ns(250), false, &held, Reach::CANNOT, true},
        {ns(250, -1), false, &held, Reach::LIKELY, true},
        {ns(120), false, &reading, Reach::TIGHT, true},
        {ns(250, -1), true, &held, Reach::LIKELY, true},
        {ns(300, 1), true, &typicallySlower, Reach::CANNOT},
        {ns(300, 1), false, &typicallySlower, Reach::LIKELY},
        {ns(300), true, &typicallySlower, Reach::LIKELY},
        {ns(250, 1), false, &held, Reach::TIGHT},
        {ns(300), false, &held, Reach::AMPLE},
        {ns(5000), false, &none, Reach::UNKNOWN},
        {ns(250), true, &noFloor, Reach::TIGHT, true},
        {ns(250, -1), true, &noFloor, Reach::UNKNOWN, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Record::ReachOf(*row.by, row.left, row.waitedMost, row.alone), row.reach)
            << std::chrono::duration_cast<std::chrono::nanoseconds>(row.left).count() << " ns left"
            << (row.waitedMost ? ", after waiting most of its time" : "") << (row.alone ? ", alone" : "");
}

// What an attempt of a kind says as it is handed a connection, and what it says when it declines:
// the time it had and the reading it declined by; its deadline passed declines, but not for its
// kind's answers. Without a deadline, or of a kind the table does not hold, it cannot tell.
TEST(AnswerRecord, AnAttemptsReachAndWhyItDeclined) {
    Records records(8, kAge);
    const Clock::time_point now = Clock::now();
    records.Answered(7, milliseconds(100), now);
    records.Answered(7, milliseconds(200), now);
    const auto attempt = [&](int startedMsAgo, int leftMs) {
        Vexa::Http::KindReach<Clock> reach;
        reach.records = &records;
        reach.kind = 7;
        reach.start = now - milliseconds(startedMsAgo);
        reach.deadline = now + milliseconds(leftMs);
        return reach;
    };
    auto floor = attempt(950, 50);
    EXPECT_EQ(floor(now), Reach::CANNOT);
    EXPECT_TRUE(floor.Declined());
    EXPECT_FALSE(floor.HeldBack());
    EXPECT_EQ(floor.left, milliseconds(50));
    EXPECT_EQ(floor.reading.fastest, milliseconds(100));

    auto heldBack = attempt(880, 120);
    EXPECT_EQ(heldBack(now), Reach::CANNOT);
    EXPECT_TRUE(heldBack.HeldBack());
    EXPECT_EQ(heldBack.reading.typical, milliseconds(100));
    auto early = attempt(100, 120);
    EXPECT_EQ(early(now), Reach::TIGHT) << "it has waited less than half its time";
    EXPECT_FALSE(early.Declined());

    // Asked alone with no more time than a cut of its kind had, though it waited less than half
    // its time; handed a connection in the line, it is sent.
    records.Answered(9, milliseconds(100), now);
    records.Answered(9, milliseconds(200), now);
    records.Cut(9, milliseconds(250), now);
    auto behindACut = attempt(100, 200);
    behindACut.kind = 9;
    EXPECT_EQ(behindACut(now, true), Reach::CANNOT);
    EXPECT_TRUE(behindACut.BehindACut());
    EXPECT_FALSE(behindACut.HeldBack());
    EXPECT_EQ(behindACut.reading.heldBack, milliseconds(250));
    EXPECT_FALSE(heldBack.BehindACut());
    EXPECT_FALSE(floor.BehindACut());
    auto inLine = attempt(100, 200);
    inLine.kind = 9;
    EXPECT_EQ(inLine(now), Reach::TIGHT);
    // Having waited most of its time, with time enough for its kind's typical answer (100 ms) but
    // no more than the cut had: the cut is what held it back, and what it says.
    auto waitedBehindACut = attempt(880, 200);
    waitedBehindACut.kind = 9;
    EXPECT_EQ(waitedBehindACut(now, true), Reach::CANNOT);
    EXPECT_TRUE(waitedBehindACut.BehindACut());
    EXPECT_FALSE(waitedBehindACut.HeldBack());
    EXPECT_TRUE(waitedBehindACut.waitedMost);

    auto passed = attempt(1000, 0);
    EXPECT_EQ(passed(now), Reach::CANNOT);
    EXPECT_FALSE(passed.Declined());
    auto otherKind = attempt(0, 1000);
    otherKind.kind = 8;
    EXPECT_EQ(otherKind(now), Reach::UNKNOWN);
    auto unbounded = attempt(0, 0);
    unbounded.deadline = Clock::time_point::max();
    EXPECT_EQ(unbounded(now), Reach::UNKNOWN);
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
