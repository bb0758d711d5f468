// The line the HTTP client's transfers wait in for a handle, driven without timing: callers join it
// one at a time (each only once the one before is seen waiting), so their arrival order is known,
// and the line's clock is the test's, which it moves forward at once so that a deadline passes
// exactly before a hand-over. Every wait of the test is bounded, so that a lost hand-over fails
// within seconds with a message instead of hanging the run.

#include "../../platform/core/source/http/WaitingLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Blocks operator new handed this thread (this test program replaces it).
thread_local std::size_t t_allocations = 0;

void* Allocate(std::size_t size) {
    ++t_allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// Kept out of line: inlined into operator delete, some optimisation levels read std::free as
// paired with operator new and warn.
__attribute__((noinline)) void Release(void* block) noexcept { std::free(block); }

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace {

using Clock = std::chrono::steady_clock;

// Steady time that the test can move forward at once.
struct TestClock {
    using duration = Clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<TestClock>;
    static constexpr bool is_steady = true;

    static time_point now() { return time_point(Clock::now().time_since_epoch() + duration(s_ahead.load())); }
    static void Advance(duration by) { s_ahead += by.count(); }

    static inline std::atomic<rep> s_ahead{0};
};

using Line = Vexa::Http::WaitingLine<int, TestClock>;
using Grant = Line::Grant;
using Reach = Line::Reach;

// How long any wait of the test may take before it counts as a lost hand-over.
constexpr std::chrono::seconds kGiveUp{5};

// Whether `count` callers came to wait in the line in time.
bool AwaitWaiting(const Line& line, std::size_t count) {
    const auto until = Clock::now() + kGiveUp;
    while (line.Waiting() != count) {
        if (Clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// The callers' threads; on every way out (a failed assertion included) whoever still waits is
// told its wait is no longer wanted, so that every thread ends and is joined.
class Callers {
public:
    Callers(Line& line, std::vector<std::atomic<bool>>& unwanted) : m_line(line), m_unwanted(unwanted) {}
    Callers(const Callers&) = delete;
    Callers& operator=(const Callers&) = delete;
    ~Callers() {
        for (std::atomic<bool>& flag : m_unwanted) flag = true;
        m_line.Wake();
        for (std::thread& thread : m_threads) thread.join();
    }
    void Start(std::function<void()> work) { m_threads.emplace_back(std::move(work)); }

private:
    Line& m_line;
    std::vector<std::atomic<bool>>& m_unwanted;
    std::vector<std::thread> m_threads;
};

struct LineRow {
    const char* name;
    // Callers 1..waiters join the line behind the holder of its one item.
    int waiters;
    // The holder could not make its item and gives the room back.
    bool holderGivesRoom;
    // No longer wanted, then woken, before the holder gives back: they leave their places.
    std::set<int> leaveWhenWoken;
    // No longer wanted just before the holder gives back, without a wake-up: the hand-over may
    // reach one of them first.
    std::set<int> leaveUnwoken;
    // Their deadline passes while they wait (before the holder gives back): they leave their places.
    std::set<int> leaveAtDeadline;
    // Their deadline passes on the test's clock just before the holder gives back, without a
    // wake-up: the hand-over reaches one of them as its deadline has passed.
    std::set<int> lateWhenHanded;
    // No longer wanted for one look only (an abort, then processing enabled again), just before
    // the holder gives back; they wait without a deadline.
    std::set<int> unwantedForAMoment;
    // Who is served, in order; the holder joins again right after giving back, as waiters + 1.
    std::vector<int> served;
    // What the first one served gets.
    Grant firstGrant;
    // They decline what they are handed once the test's clock has been moved on (as an attempt
    // declines a connection that comes with too little time left).
    std::set<int> decline = {};
};

void PrintTo(const LineRow& row, std::ostream* os) { *os << row.name; }

class WaitingLineOrder : public testing::TestWithParam<LineRow> {};

TEST_P(WaitingLineOrder, ServesInArrivalOrderAndPassesOnWhatALeaverWasHanded) {
    const LineRow& row = GetParam();
    Line line(1);
    int item = -1;
    ASSERT_EQ(line.Acquire(item, [] { return false; }), Grant::ROOM);
    item = 0;

    std::vector<std::atomic<bool>> unwanted(static_cast<std::size_t>(row.waiters) + 2);
    std::vector<Grant> grants(unwanted.size(), Grant::NONE);
    std::atomic<int> answered{0};
    std::mutex servedMutex;
    std::vector<int> served;
    // A deadline passes for the callers of leaveAtDeadline once every caller has had time to join,
    // and for those of lateWhenHanded when the clock is moved on by kGiveUp before the give-back;
    // for the others it is the test's own bound past that, so a caller never handed anything ends
    // too.
    const auto start = TestClock::now();
    const auto serve = [&](int caller) {
        const bool momentary = row.unwantedForAMoment.count(caller) > 0;
        auto deadline = start + 2 * kGiveUp;
        if (row.leaveAtDeadline.count(caller) > 0) deadline = start + std::chrono::seconds(1);
        if (row.lateWhenHanded.count(caller) > 0) deadline = start + kGiveUp;
        if (momentary) deadline = TestClock::time_point::max();
        int mine = -1;
        const auto isUnwanted = [&] { return momentary ? unwanted[caller].exchange(false) : unwanted[caller].load(); };
        const auto takesUntilMovedOn = [&](TestClock::time_point now) { return now < start + kGiveUp; };
        const Grant grant = row.decline.count(caller) > 0
                                ? line.Acquire(mine, isUnwanted, deadline, takesUntilMovedOn)
                                : line.Acquire(mine, isUnwanted, deadline);
        grants[caller] = grant;
        ++answered;
        if (grant == Grant::NONE || grant == Grant::EXPIRED) return;
        {
            std::lock_guard<std::mutex> lock(servedMutex);
            served.push_back(caller);
        }
        if (grant == Grant::ROOM) mine = caller;  // made its own
        line.GiveBack(mine);
    };

    {
        Callers callers(line, unwanted);
        for (int caller = 1; caller <= row.waiters; ++caller) {
            ASSERT_TRUE(AwaitWaiting(line, static_cast<std::size_t>(caller) - 1))
                << "caller " << caller - 1 << " did not come to wait";
            callers.Start([&serve, caller] { serve(caller); });
        }
        ASSERT_TRUE(AwaitWaiting(line, static_cast<std::size_t>(row.waiters)));
        if (!row.leaveWhenWoken.empty()) {
            for (const int caller : row.leaveWhenWoken) unwanted[caller] = true;
            line.Wake();
        }
        ASSERT_TRUE(AwaitWaiting(line, row.waiters - row.leaveWhenWoken.size() - row.leaveAtDeadline.size()))
            << "the callers that were to leave are still in the line";
        for (const int caller : row.leaveUnwoken) unwanted[caller] = true;
        for (const int caller : row.unwantedForAMoment) unwanted[caller] = true;
        TestClock::Advance(kGiveUp);

        if (row.holderGivesRoom) {
            line.GiveBackRoom();
        } else {
            line.GiveBack(item);
        }
        serve(row.waiters + 1);
        // Every caller has its answer before the others are told they are no longer wanted (one
        // declined may not have woken yet).
        const auto until = Clock::now() + kGiveUp;
        while (answered.load() < row.waiters + 1 && Clock::now() < until) std::this_thread::yield();
    }

    EXPECT_EQ(served, row.served);
    for (int caller = 1; caller <= row.waiters + 1; ++caller) {
        Grant expected = Grant::ITEM;  // served (ROOM for the first in a row that gives room)
        const auto in = [caller](const std::set<int>& callers) { return callers.count(caller) > 0; };
        // One no longer wanted says so, whether or not its time ran out too.
        if (in(row.leaveAtDeadline) || in(row.lateWhenHanded) || in(row.decline)) expected = Grant::EXPIRED;
        if (in(row.leaveWhenWoken) || in(row.leaveUnwoken) || in(row.unwantedForAMoment)) expected = Grant::NONE;
        if (expected == Grant::ITEM && grants[caller] == Grant::EXPIRED) {
            ADD_FAILURE() << "caller " << caller << " waited until its deadline: a hand-over was lost";
        } else if (expected == Grant::ITEM) {
            EXPECT_TRUE(grants[caller] == Grant::ITEM || grants[caller] == Grant::ROOM) << "caller " << caller;
        } else {
            EXPECT_EQ(grants[caller], expected) << "caller " << caller;
        }
    }
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(grants[served.front()], row.firstGrant);
    // Exactly the one item is left, idle: nothing was lost or made twice on the way.
    EXPECT_EQ(line.Waiting(), 0u);
    std::size_t idle = 0;
    line.DropIdle([&idle](int) { ++idle; });
    EXPECT_EQ(idle, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingLineOrder,
    testing::Values(
        LineRow{"ArrivalOrder", 16, false, {}, {}, {}, {}, {},
                {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, Grant::ITEM},
        LineRow{"OneInTheMiddleLeaves", 8, false, {4}, {}, {}, {}, {}, {1, 2, 3, 5, 6, 7, 8, 9}, Grant::ITEM},
        LineRow{"EveryoneLeaves", 4, false, {1, 2, 3, 4}, {}, {}, {}, {}, {5}, Grant::ITEM},
        LineRow{"ItemHandedToLeaversIsPassedOn", 8, false, {}, {1, 5}, {}, {}, {}, {2, 3, 4, 6, 7, 8, 9},
                Grant::ITEM},
        LineRow{"RoomPassesOn", 4, true, {}, {}, {}, {}, {}, {1, 2, 3, 4, 5}, Grant::ROOM},
        LineRow{"RoomHandedToALeaverIsPassedOn", 4, true, {3}, {1}, {}, {}, {}, {2, 4, 5}, Grant::ROOM},
        LineRow{"RoomFreedWhenEveryoneLeft", 2, true, {1}, {2}, {}, {}, {}, {3}, Grant::ROOM},
        LineRow{"ADeadlinePassesInTheMiddle", 6, false, {}, {}, {3}, {}, {}, {1, 2, 4, 5, 6, 7}, Grant::ITEM},
        LineRow{"ADeadlinePassesBehindALeaverHandedTheItem", 6, false, {}, {1}, {2}, {}, {}, {3, 4, 5, 6, 7},
                Grant::ITEM},
        LineRow{"ItemHandedToLateWaitersIsPassedOn", 6, false, {}, {}, {}, {1, 3}, {}, {2, 4, 5, 6, 7},
                Grant::ITEM},
        LineRow{"RoomHandedToALateWaiterIsPassedOn", 4, true, {}, {}, {}, {1}, {}, {2, 3, 4, 5}, Grant::ROOM},
        LineRow{"LateWaiterBehindALeaverHandedTheItem", 4, false, {}, {1}, {}, {2}, {}, {3, 4, 5}, Grant::ITEM},
        LineRow{"ItemHandedToAWaiterUnwantedForAMomentIsPassedOn", 4, false, {}, {}, {}, {}, {1}, {2, 3, 4, 5},
                Grant::ITEM},
        LineRow{"ALateWaiterNoLongerWantedAnswersNone", 4, false, {}, {1}, {}, {1}, {}, {2, 3, 4, 5}, Grant::ITEM},
        LineRow{"ItemDeclinedIsPassedOn", 6, false, {}, {}, {}, {}, {}, {2, 4, 5, 6, 7}, Grant::ITEM, {1, 3}},
        LineRow{"RoomDeclinedIsPassedOn", 4, true, {}, {}, {}, {}, {}, {2, 3, 4, 5}, Grant::ROOM, {1}},
        LineRow{"ItemDeclinedByAllIsIdle", 3, false, {}, {}, {}, {}, {}, {4}, Grant::ITEM, {1, 2, 3}},
        LineRow{"RoomDeclinedByAllIsFreed", 2, true, {}, {}, {}, {}, {}, {3}, Grant::ROOM, {1, 2}},
        LineRow{"ADeclinerNoLongerWantedAnswersNone", 4, false, {}, {1}, {}, {}, {}, {2, 3, 4, 5}, Grant::ITEM, {1}}),
    [](const testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });

// The line's policy, step by step on the test's clock: callers join one at a time (each once the
// one before is seen waiting), and the test gives the one item back when it chooses; whoever gets
// it keeps it, so the line never finds an item free. On every way out whoever still waits is told
// it is no longer wanted.
class PolicyLine {
public:
    explicit PolicyLine(Line::Settings settings) : m_line(1, settings) {
        int room = 0;
        EXPECT_EQ(m_line.Acquire(room, [] { return false; }), Grant::ROOM);
        m_start = TestClock::now();
    }
    ~PolicyLine() {
        m_unwanted = true;
        m_line.Wake();
        for (std::thread& thread : m_threads) thread.join();
    }
    TestClock::time_point Start() const { return m_start; }

    // A caller joins the line; `place` as a retry gives it (the default: its time of joining). Its
    // deadline is far off unless `waitsFor` says otherwise (one without is never sent away).
    void Join(int caller, TestClock::time_point place = {},
              TestClock::duration waitsFor = std::chrono::hours(1)) {
        Join(caller, place, waitsFor, nullptr);
    }
    // A caller joins that answers `reach` whenever it is asked whether it would be done in time.
    void JoinReaching(int caller, Reach reach) { Join(caller, {}, std::chrono::hours(1), &reach); }
    // A caller joins that has waited since `submitted` (an asynchronous call): its place and its
    // joining.
    void JoinSubmitted(int caller, TestClock::time_point submitted) {
        Join(caller, submitted, std::chrono::hours(1), nullptr, submitted);
    }

    // Its deadline counts from its joining (for a caller that has waited since its submission,
    // from then).
    void Join(int caller, TestClock::time_point place, TestClock::duration waitsFor, const Reach* reach,
              TestClock::time_point joined = {}) {
        const std::size_t before = m_line.Waiting();
        const bool reaches = reach != nullptr;
        const Reach answer = reaches ? *reach : Reach::UNKNOWN;
        m_threads.emplace_back([this, caller, place, joined, waitsFor, reaches, answer] {
            int mine = -1;
            Line::Ticket ticket;
            ticket.place = place;
            ticket.joined = joined;
            const auto unwanted = [this] { return m_unwanted.load(); };
            const auto deadline = (joined != TestClock::time_point() ? joined : TestClock::now()) + waitsFor;
            const Grant grant = reaches ? m_line.Acquire(mine, unwanted, deadline, ticket,
                                                         [answer](TestClock::time_point, bool) { return answer; })
                                        : m_line.Acquire(mine, unwanted, deadline, ticket);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back({caller, grant, ticket.stood});
        });
        ASSERT_TRUE(AwaitWaiting(m_line, before + 1)) << "caller " << caller << " did not come to wait";
    }

    // Gives the item back; answers who got it (0: nobody, it is idle), once every caller the line
    // let go has its answer.
    int GiveBack() {
        const std::size_t answered = Answers().size();
        const std::size_t waiting = m_line.Waiting();
        m_line.GiveBack(0);
        // The line takes whoever it lets go out of it before GiveBack returns.
        const std::size_t expected = answered + (waiting - m_line.Waiting());
        const auto until = Clock::now() + kGiveUp;
        while (Answers().size() < expected && Clock::now() < until) std::this_thread::yield();
        const std::vector<Answer> all = Answers();
        int served = 0;
        for (std::size_t i = answered; i < all.size(); ++i)
            if (all[i].grant == Grant::ITEM) served = all[i].caller;
        return served;
    }

    struct Answer {
        int caller;
        Grant grant;
        TestClock::duration stood;
    };
    std::vector<Answer> Answers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }
    Grant GrantOf(int caller) const {
        for (const Answer& answer : Answers())
            if (answer.caller == caller) return answer.grant;
        return Grant::NONE;
    }
    std::size_t Waiting() const { return m_line.Waiting(); }
    // A caller joins whose deadline passes in the line, as it stands behind the others. The test's
    // clock is moved past that deadline only once the caller is seen waiting: a deadline of real
    // milliseconds could pass on a loaded machine before the test looked, and the caller would be
    // gone before it was seen to come.
    void JoinAndExpire(int caller) {
        const std::size_t before = m_line.Waiting();
        constexpr std::chrono::seconds waitsFor{10};
        Join(caller, {}, waitsFor);
        TestClock::Advance(waitsFor);
        m_line.Wake();
        ASSERT_TRUE(AwaitWaiting(m_line, before)) << "caller " << caller << " did not leave at its deadline";
        // The caller has left the line; its answer is written just after.
        const auto until = Clock::now() + kGiveUp;
        while (GrantOf(caller) == Grant::NONE && Clock::now() < until) std::this_thread::yield();
        ASSERT_EQ(GrantOf(caller), Grant::EXPIRED);
    }

private:
    Line m_line;
    TestClock::time_point m_start;
    std::atomic<bool> m_unwanted{false};
    mutable std::mutex m_mutex;
    std::vector<Answer> m_answers;
    std::vector<std::thread> m_threads;
};

Line::Settings NewestFirst(std::chrono::milliseconds target = {}, std::chrono::milliseconds interval = {}) {
    Line::Settings policy;
    policy.lastInFirstOut = true;
    policy.target = target;
    policy.interval = interval;
    return policy;
}

// In arrival order while the line drains, the newest first once it stands (a caller's deadline
// passed in it), and in arrival order again once it has emptied.
TEST(WaitingLinePolicy, ArrivalOrderWhileTheLineDrainsTheNewestOnceItStands) {
    PolicyLine line(NewestFirst());
    for (int caller = 1; caller <= 4; ++caller) line.Join(caller);
    EXPECT_EQ(line.GiveBack(), 1);
    line.JoinAndExpire(5);
    EXPECT_EQ(line.GiveBack(), 4);
    EXPECT_EQ(line.GiveBack(), 3);
    EXPECT_EQ(line.GiveBack(), 2);
    line.Join(6);
    line.Join(7);
    EXPECT_EQ(line.GiveBack(), 6);
    EXPECT_EQ(line.GiveBack(), 7);
}

// Once the line's shortest wait has stood above the target for the interval, every caller that
// waited longer than the target is sent away, told how long the line stood; before the interval is
// up, nobody is. The test clock runs on with real time, so the steps leave 400 ms on either side
// of the interval for a thread held back on a loaded machine.
TEST(WaitingLinePolicy, ALineThatStoodAboveItsTargetForTheIntervalSendsItsWaitersAway) {
    PolicyLine line(NewestFirst(std::chrono::milliseconds(10), std::chrono::milliseconds(1000)));
    for (int caller = 1; caller <= 4; ++caller) line.Join(caller);
    TestClock::Advance(std::chrono::milliseconds(50));
    EXPECT_EQ(line.GiveBack(), 1);  // above the target from here
    EXPECT_EQ(line.GiveBack(), 2);
    TestClock::Advance(std::chrono::milliseconds(600));
    EXPECT_EQ(line.GiveBack(), 3);
    TestClock::Advance(std::chrono::milliseconds(800));
    EXPECT_EQ(line.GiveBack(), 0);  // stood for 1.4 s: caller 4 is sent away, the item is idle
    EXPECT_EQ(line.GrantOf(4), Grant::SHED);
    for (const auto& answer : line.Answers()) {
        if (answer.caller != 4) continue;
        EXPECT_GE(answer.stood, std::chrono::milliseconds(1400));
        EXPECT_LT(answer.stood, std::chrono::milliseconds(1400) + kGiveUp);
    }
    EXPECT_EQ(line.Waiting(), 0u);
}

// A line whose shortest wait stays at or below the target is never sent away, however long it
// stays and however long its oldest caller waits.
TEST(WaitingLinePolicy, ALineWhoseShortestWaitStaysBelowTheTargetKeepsItsWaiters) {
    PolicyLine line(NewestFirst(std::chrono::milliseconds(200), std::chrono::milliseconds(300)));
    for (int caller = 1; caller <= 3; ++caller) line.Join(caller);
    TestClock::Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(line.GiveBack(), 1);
    for (int caller = 4; caller <= 5; ++caller) {
        TestClock::Advance(std::chrono::milliseconds(100));
        line.Join(caller);
        EXPECT_EQ(line.GiveBack(), caller - 2);
    }
    TestClock::Advance(std::chrono::milliseconds(100));
    EXPECT_EQ(line.GiveBack(), 4);
    EXPECT_EQ(line.GiveBack(), 5);
    for (const auto& answer : line.Answers()) EXPECT_EQ(answer.grant, Grant::ITEM) << "caller " << answer.caller;
}

// A caller that comes back with an earlier place (a retry) is served before the callers that came
// after its call: in place order in a draining line, and before every newcomer in a standing one.
TEST(WaitingLinePolicy, ARetryKeepsItsPlace) {
    PolicyLine line(NewestFirst());
    line.Join(1);
    line.Join(2);
    line.Join(3, line.Start() - std::chrono::seconds(1));
    EXPECT_EQ(line.GiveBack(), 3);
    line.Join(4, line.Start() - std::chrono::milliseconds(500));
    line.Join(5);
    line.JoinAndExpire(6);
    EXPECT_EQ(line.GiveBack(), 4);
    EXPECT_EQ(line.GiveBack(), 5);
    EXPECT_EQ(line.GiveBack(), 2);
    EXPECT_EQ(line.GiveBack(), 1);
}

// A call that has waited since its submission, before it joined (an asynchronous call), takes its
// submission as its place and is no retry: once the line stands it is served as a newcomer is, the
// newest first, while a retry still goes before every newcomer.
TEST(WaitingLinePolicy, ACallSubmittedBeforeItJoinedIsNoRetry) {
    PolicyLine line(NewestFirst());
    line.Join(1);
    line.JoinSubmitted(2, line.Start() - std::chrono::milliseconds(500));
    line.Join(3);
    line.JoinAndExpire(4);
    EXPECT_EQ(line.GiveBack(), 3);
    line.Join(5, line.Start() - std::chrono::seconds(1));
    EXPECT_EQ(line.GiveBack(), 5);
    EXPECT_EQ(line.GiveBack(), 1);
    EXPECT_EQ(line.GiveBack(), 2);
}

// Once the line stands, the oldest caller that would be done with time to spare is served before
// the newest, and those before it that would not be done in time are sent away on the way; with
// none such left, the newest again. While the line drains, arrival order.
TEST(WaitingLinePolicy, OnceItStandsTheOldestThatWouldBeDoneInTimeGoesFirst) {
    PolicyLine line(NewestFirst());
    line.JoinReaching(1, Reach::UNKNOWN);
    line.JoinReaching(2, Reach::CANNOT);
    line.JoinReaching(3, Reach::TIGHT);
    line.JoinReaching(4, Reach::AMPLE);
    line.JoinReaching(5, Reach::AMPLE);
    line.Join(6);
    EXPECT_EQ(line.GiveBack(), 1);
    line.JoinAndExpire(7);
    EXPECT_EQ(line.GiveBack(), 4);
    EXPECT_EQ(line.GrantOf(2), Grant::EXPIRED);
    EXPECT_EQ(line.GiveBack(), 5);
    EXPECT_EQ(line.GiveBack(), 6);
    EXPECT_EQ(line.GiveBack(), 3);
    EXPECT_EQ(line.Waiting(), 0u);
}

// While the line drains, the first in line that would not be done in time is sent away unsent and
// the item goes on to the next.
TEST(WaitingLinePolicy, ACallerThatWouldNotBeDoneInTimeIsSentAwayAndTheItemGoesOn) {
    PolicyLine line(NewestFirst());
    line.JoinReaching(1, Reach::CANNOT);
    line.JoinReaching(2, Reach::TIGHT);
    EXPECT_EQ(line.GiveBack(), 2);
    EXPECT_EQ(line.GrantOf(1), Grant::EXPIRED);
}

// An item or room found free is taken whatever the caller would answer if asked, unless the caller
// has waited since before it came (an asynchronous call since its submission): that one is asked as
// a waiter handed it would be, and one that declines takes nothing, leaving it free for the next.
TEST(WaitingLine, AnItemFoundFreeIsTakenWithoutAskingUnlessTheCallerWaitedBeforeItCame) {
    struct Case {
        const char* name;
        bool waitedBefore;
        Reach reach;
        Grant room, item;  // what it gets with room free, then with an item free
        bool asked;
    };
    const Case cases[] = {
        {"a caller that comes now, which would decline", false, Reach::CANNOT, Grant::ROOM, Grant::ITEM, false},
        {"a caller that waited before, which declines", true, Reach::CANNOT, Grant::EXPIRED, Grant::EXPIRED, true},
        {"a caller that waited before, which may be done", true, Reach::TIGHT, Grant::ROOM, Grant::ITEM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line(1);
        int item = 0;
        bool asked = false;
        const auto reach = [&asked, &c](TestClock::time_point, bool alone) {
            EXPECT_TRUE(alone) << "asked as one that finds it free";
            asked = true;
            return c.reach;
        };
        Line::Ticket ticket;
        if (c.waitedBefore) ticket.place = ticket.joined = TestClock::now() - std::chrono::milliseconds(300);
        const auto wanted = [] { return false; };
        // A caller that waited would answer EXPIRED, or the test would wait in vain, at this.
        const auto deadline = TestClock::now() + kGiveUp;
        EXPECT_EQ(line.Acquire(item, wanted, deadline, ticket, reach), c.room);
        if (c.room != Grant::ROOM) {
            ASSERT_EQ(line.Acquire(item, wanted, deadline), Grant::ROOM) << "the room was taken";
        }
        line.GiveBack(7);
        item = 0;
        EXPECT_EQ(line.Acquire(item, wanted, deadline, ticket, reach), c.item);
        if (c.item != Grant::ITEM) {
            ASSERT_EQ(line.Acquire(item, wanted, deadline), Grant::ITEM) << "the item was taken";
        }
        EXPECT_EQ(item, 7);
        EXPECT_EQ(asked, c.asked);
    }
}

// Giving an item back never allocates (it may be given back from a destructor), even when every
// item comes back to an empty line at once.
TEST(WaitingLine, GivingBackNeverAllocates) {
    Line line(4);
    int items[4] = {};
    for (int& item : items) ASSERT_EQ(line.Acquire(item, [] { return false; }), Grant::ROOM);
    const std::size_t before = t_allocations;
    for (const int item : items) line.GiveBack(item);
    EXPECT_EQ(t_allocations, before);
    std::size_t idle = 0;
    line.DropIdle([&idle](int) { ++idle; });
    EXPECT_EQ(idle, 4u);
}

}  // namespace
