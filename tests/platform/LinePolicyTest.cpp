// Whom the connection line serves, as a value: the line's policy, driven without threads on clock
// readings the test chooses.

#include "../../platform/core/source/http/LinePolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Vexa::Http::LineState;
using Vexa::Http::Reach;
using Vexa::Http::SentAway;
using Policy = Vexa::Http::LinePolicy<Clock>;
using std::chrono::milliseconds;

// How a caller of the tests waits.
struct Caller {
    Reach reach = Reach::UNKNOWN;
    bool asks = false;    // says whether it would be done in time (`reach`)
    int limitMs = 1000;   // its deadline, from its joining; 0: none
    int placeMs = -1;     // a returning caller's earlier place; -1: the time it joins
};

// A line of callers numbered from 1, with times in ms from the test's start.
class LineUnderPolicy {
public:
    explicit LineUnderPolicy(bool lastInFirstOut = true, int targetMs = 0, int intervalMs = 0)
        : m_policy(Policy::Settings{lastInFirstOut, milliseconds(targetMs), milliseconds(intervalMs)}) {}

    // Caller `id` joins at `atMs`.
    void Join(int id, int atMs, Caller caller = Caller()) {
        m_callers.push_back({id, caller.reach, Policy::Seat()});
        Entry& entry = m_callers.back();
        entry.seat.joined = At(atMs);
        entry.seat.place = caller.placeMs >= 0 ? At(caller.placeMs) : At(atMs);
        if (caller.limitMs > 0) entry.seat.deadline = At(atMs + caller.limitMs);
        if (caller.asks) {
            entry.seat.reach = [](const void* context, Clock::time_point, bool) {
                return *static_cast<const Reach*>(context);
            };
            entry.seat.reachContext = &entry.reach;
        }
        m_policy.Join(entry.seat);
    }
    void Asks(int id, int atMs, Reach reach) {
        Caller caller;
        caller.asks = true;
        caller.reach = reach;
        Join(id, atMs, caller);
    }

    // Whom an item handed over at `atMs` goes to (0: nobody); those sent away on the way are in
    // SentAwaySince().
    int Pick(int atMs) {
        m_sent.clear();
        Policy::Seat* const chosen = m_policy.Pick(At(atMs), [this](Policy::Seat& seat, SentAway why, Clock::duration stood) {
            m_sent.push_back({IdOf(&seat), why == SentAway::SHED ? "shed" : "declined"});
            if (why == SentAway::SHED) m_stood = stood;
        });
        return chosen != nullptr ? IdOf(chosen) : 0;
    }
    std::vector<std::pair<int, std::string>> Sent() const { return m_sent; }
    Clock::duration Stood() const { return m_stood; }
    Policy& Of() { return m_policy; }

private:
    struct Entry {
        int id;
        Reach reach;
        Policy::Seat seat;
    };
    Clock::time_point At(int ms) const { return m_start + milliseconds(ms); }
    int IdOf(const Policy::Seat* seat) const {
        for (const Entry& entry : m_callers)
            if (&entry.seat == seat) return entry.id;
        return -1;
    }

    const Clock::time_point m_start = Clock::now();
    Policy m_policy;
    std::deque<Entry> m_callers;  // addresses stay put as callers join
    std::vector<std::pair<int, std::string>> m_sent;
    Clock::duration m_stood{};
};

using Sent = std::vector<std::pair<int, std::string>>;

// Arrival order while the line drains; once a deadline passed in it, the newest first; arrival
// order again once it has emptied. A deadline passing in an empty line leaves it draining, and a
// line told to keep arrival order keeps it while it stands.
TEST(LinePolicy, DrainsInArrivalOrderStandsNewestFirstAndDrainsOnceEmpty) {
    LineUnderPolicy line;
    for (int id = 1; id <= 4; ++id) line.Join(id, id);
    EXPECT_EQ(line.Pick(10), 1);
    EXPECT_EQ(line.Of().State(), LineState::DRAINING);
    line.Of().Overdue();
    EXPECT_EQ(line.Of().State(), LineState::STANDING);
    EXPECT_EQ(line.Pick(11), 4);
    EXPECT_EQ(line.Pick(12), 3);
    EXPECT_EQ(line.Pick(13), 2);
    EXPECT_EQ(line.Of().State(), LineState::DRAINING);
    EXPECT_EQ(line.Pick(14), 0);
    line.Of().Overdue();
    EXPECT_EQ(line.Of().State(), LineState::DRAINING) << "an empty line stood";
    line.Join(5, 20);
    line.Join(6, 21);
    EXPECT_EQ(line.Pick(22), 5);

    LineUnderPolicy inOrder(false);
    for (int id = 1; id <= 3; ++id) inOrder.Join(id, id);
    inOrder.Of().Overdue();
    EXPECT_EQ(inOrder.Pick(10), 1);
    EXPECT_EQ(inOrder.Pick(11), 2);
}

// A returning caller goes before those who came after its call: in place order while the line
// drains, before every newcomer once it stands.
TEST(LinePolicy, AReturningCallerKeepsItsPlace) {
    LineUnderPolicy line;
    line.Join(1, 10);
    line.Join(2, 11);
    Caller retry;
    retry.placeMs = 5;
    line.Join(3, 12, retry);
    EXPECT_EQ(line.Pick(13), 3);
    retry.placeMs = 10;
    line.Join(4, 14, retry);  // after 1, whose place is as early
    line.Join(5, 15);
    line.Of().Overdue();
    EXPECT_EQ(line.Pick(16), 4);
    EXPECT_EQ(line.Pick(17), 5);
    EXPECT_EQ(line.Pick(18), 2);
}

// The line is in order of deadlines. While it drains: a caller without a deadline is due at its
// joining; one with a short deadline goes before one that came earlier with a longer one; a retry
// is due as if it had joined at its call's place. Once it stands and nobody would be done with
// time to spare: a retry first, then the first that cannot tell whether it would be done, then
// the last in order (the most time left).
TEST(LinePolicy, CallersAreServedInOrderOfTheirDeadlines) {
    Caller unbounded;
    unbounded.limitMs = 0;
    Caller scoped;
    scoped.limitMs = 200;
    Caller retry;
    retry.placeMs = 5;
    LineUnderPolicy line;
    line.Join(1, 0);              // due 1000
    line.Join(2, 10, scoped);     // due 210
    line.Join(3, 20);             // due 1020
    line.Join(4, 30, retry);      // due 1005
    line.Join(5, 40, unbounded);  // due 40
    for (const int id : {5, 2, 1, 4, 3}) EXPECT_EQ(line.Pick(50), id);

    for (int id = 1; id <= 3; ++id) line.Asks(id, 100 + id, Reach::UNKNOWN);
    line.Join(4, 104, retry);
    line.Of().Overdue();
    EXPECT_EQ(line.Pick(110), 4);
    EXPECT_EQ(line.Pick(111), 1) << "the first that cannot tell";
    line.Asks(5, 112, Reach::TIGHT);
    line.Asks(6, 113, Reach::TIGHT);
    EXPECT_EQ(line.Pick(114), 2) << "the first that cannot tell, before the last";
    EXPECT_EQ(line.Pick(115), 3);
    EXPECT_EQ(line.Pick(116), 6) << "none that cannot tell: the last in order";
    EXPECT_EQ(line.Pick(117), 5);
}

// Once it stands, the oldest caller with time to spare (AMPLE) goes first, those before it that
// cannot be done sent away on the way; with none such, the newest, not asked again. While it
// drains, a first in line that cannot be done is sent away and the item goes to the next.
TEST(LinePolicy, StandingServesTheOldestWithTimeToSpareAndSendsAwayThoseThatCannotBeDone) {
    LineUnderPolicy line;
    line.Asks(1, 1, Reach::CANNOT);
    line.Asks(2, 2, Reach::TIGHT);
    line.Asks(3, 3, Reach::TIGHT);
    EXPECT_EQ(line.Pick(4), 2);
    EXPECT_EQ(line.Sent(), (Sent{{1, "declined"}}));
    line.Asks(4, 5, Reach::CANNOT);
    line.Asks(5, 6, Reach::AMPLE);
    line.Asks(6, 7, Reach::AMPLE);
    line.Join(7, 8);
    line.Asks(8, 9, Reach::CANNOT);
    line.Of().Overdue();
    EXPECT_EQ(line.Pick(10), 5);
    EXPECT_EQ(line.Sent(), (Sent{{4, "declined"}}));
    EXPECT_EQ(line.Pick(11), 6);
    EXPECT_EQ(line.Pick(12), 7) << "with nobody AMPLE left, the newest that can be done";
    EXPECT_EQ(line.Sent(), (Sent{{8, "declined"}}));
    EXPECT_EQ(line.Pick(13), 3);
    EXPECT_EQ(line.Of().Waiting(), 0u);
}

// Once it stands and nobody has time to spare, the oldest caller that would be done if answered as
// quickly as the quickest of its like (LIKELY) goes first, not the newest, those that cannot be done
// sent away on the way; a caller with time to spare still goes before an older LIKELY one, and with
// neither left, the newest. (Serving the newest whenever nobody is AMPLE fails the first pick.)
TEST(LinePolicy, StandingWithNobodyToSpareServesTheOldestLikelyCaller) {
    LineUnderPolicy line;
    line.Asks(1, 1, Reach::TIGHT);
    line.Asks(2, 2, Reach::LIKELY);
    line.Asks(3, 3, Reach::CANNOT);
    line.Asks(4, 4, Reach::LIKELY);
    line.Asks(5, 5, Reach::TIGHT);
    line.Of().Overdue();
    EXPECT_EQ(line.Pick(10), 2);
    EXPECT_EQ(line.Sent(), (Sent{{3, "declined"}}));
    line.Asks(6, 11, Reach::LIKELY);
    line.Asks(7, 12, Reach::AMPLE);
    EXPECT_EQ(line.Pick(13), 7);
    EXPECT_EQ(line.Pick(14), 4);
    EXPECT_EQ(line.Pick(15), 6);
    EXPECT_EQ(line.Pick(16), 5) << "with nobody LIKELY left, the newest";
    EXPECT_EQ(line.Pick(17), 1);
    EXPECT_TRUE(line.Sent().empty());
}

// Once the shortest wait (the newest caller's) has stood above the target for the interval, every
// caller with a deadline is sent away, told how long the line stood; one without a deadline stays
// and is served, the newest first. A newcomer (a reading at or below the target) ends the
// shedding: the line stands. A reading at or below the target, or the line emptying, starts the
// interval again. (The callers' deadlines come 1 ms after their joining, so that the line's order
// is their arrival's.)
TEST(LinePolicy, ALineThatStoodTooLongShedsEveryCallerWithADeadlineAndNoOther) {
    Caller unbounded;
    unbounded.limitMs = 0;
    Caller bounded;
    bounded.limitMs = 1;
    LineUnderPolicy line(true, 10, 100);
    line.Join(1, 0, bounded);
    line.Join(2, 1, bounded);
    line.Join(3, 2, unbounded);
    line.Join(4, 3, bounded);
    line.Join(5, 4, unbounded);
    EXPECT_EQ(line.Pick(50), 1);  // above the target from here
    EXPECT_EQ(line.Pick(149), 2);
    EXPECT_TRUE(line.Sent().empty());
    EXPECT_EQ(line.Pick(150), 5);
    EXPECT_EQ(line.Sent(), (Sent{{4, "shed"}}));
    EXPECT_EQ(line.Stood(), milliseconds(100));
    EXPECT_EQ(line.Of().State(), LineState::SHEDDING);
    line.Join(6, 151, bounded);
    EXPECT_EQ(line.Pick(152), 6);
    EXPECT_TRUE(line.Sent().empty());
    EXPECT_EQ(line.Of().State(), LineState::STANDING);
    EXPECT_EQ(line.Pick(153), 3);
    EXPECT_EQ(line.Of().State(), LineState::DRAINING);

    LineUnderPolicy restarted(true, 10, 100);
    restarted.Join(1, 0, unbounded);
    restarted.Join(2, 1, bounded);
    restarted.Join(3, 2, bounded);
    EXPECT_EQ(restarted.Pick(50), 1);
    restarted.Join(4, 145, bounded);
    EXPECT_EQ(restarted.Pick(150), 2) << "a reading at or below the target restarts the interval";
    EXPECT_EQ(restarted.Pick(240), 3);
    EXPECT_EQ(restarted.Pick(245), 4);
    EXPECT_TRUE(restarted.Sent().empty());
    restarted.Join(5, 250, unbounded);
    restarted.Join(6, 251, bounded);
    EXPECT_EQ(restarted.Pick(300), 5) << "the interval went on across an empty line";
    EXPECT_EQ(restarted.Pick(399), 6);
    EXPECT_TRUE(restarted.Sent().empty());
}

// An attempt is blamed for a cut after sending on what took more than half its time.
TEST(LinePolicy, WhatTookMoreThanHalfTheTimeIsBlamed) {
    using Vexa::Http::TookMost;
    EXPECT_FALSE(TookMost(milliseconds(500), milliseconds(1000)));
    EXPECT_TRUE(TookMost(milliseconds(501), milliseconds(1000)));
    EXPECT_FALSE(TookMost(milliseconds(0), milliseconds(1)));
    EXPECT_TRUE(TookMost(milliseconds(1), milliseconds(1)));
}

}  // namespace
