// The line the HTTP client's transfers wait in for a handle, driven without timing: callers join it
// one at a time (each only once the one before is seen waiting), so their arrival order is known.
// Every wait of the test is bounded, so that a lost hand-over fails within seconds with a message
// instead of hanging the run.

#include "../../platform/core/source/http/WaitingLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Line = Vexa::Http::WaitingLine<int>;
using Grant = Line::Grant;

using Clock = Line::Clock;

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
    // Who is served, in order; the holder joins again right after giving back, as waiters + 1.
    std::vector<int> served;
    // What the first one served gets.
    Grant firstGrant;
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
    std::mutex servedMutex;
    std::vector<int> served;
    // A deadline passes for the callers of leaveAtDeadline once every caller has had time to join;
    // for the others it is the test's own bound, so a caller never handed anything ends too.
    const auto start = Clock::now();
    const auto serve = [&](int caller) {
        const auto deadline = start + (row.leaveAtDeadline.count(caller) > 0 ? std::chrono::seconds(1) : kGiveUp);
        int mine = -1;
        const Grant grant = line.Acquire(mine, [&] { return unwanted[caller].load(); }, deadline);
        grants[caller] = grant;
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

        if (row.holderGivesRoom) {
            line.GiveBackRoom();
        } else {
            line.GiveBack(item);
        }
        serve(row.waiters + 1);
    }

    EXPECT_EQ(served, row.served);
    for (int caller = 1; caller <= row.waiters + 1; ++caller) {
        Grant expected = Grant::ITEM;  // served (ROOM for the first in a row that gives room)
        if (row.leaveWhenWoken.count(caller) + row.leaveUnwoken.count(caller) > 0) expected = Grant::NONE;
        if (row.leaveAtDeadline.count(caller) > 0) expected = Grant::EXPIRED;
        if (expected == Grant::ITEM && grants[caller] == Grant::EXPIRED) {
            ADD_FAILURE() << "caller " << caller << " waited " << kGiveUp.count() << " s: a hand-over was lost";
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
        LineRow{"ArrivalOrder", 16, false, {}, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                Grant::ITEM},
        LineRow{"OneInTheMiddleLeaves", 8, false, {4}, {}, {}, {1, 2, 3, 5, 6, 7, 8, 9}, Grant::ITEM},
        LineRow{"EveryoneLeaves", 4, false, {1, 2, 3, 4}, {}, {}, {5}, Grant::ITEM},
        LineRow{"ItemHandedToLeaversIsPassedOn", 8, false, {}, {1, 5}, {}, {2, 3, 4, 6, 7, 8, 9}, Grant::ITEM},
        LineRow{"RoomPassesOn", 4, true, {}, {}, {}, {1, 2, 3, 4, 5}, Grant::ROOM},
        LineRow{"RoomHandedToALeaverIsPassedOn", 4, true, {3}, {1}, {}, {2, 4, 5}, Grant::ROOM},
        LineRow{"RoomFreedWhenEveryoneLeft", 2, true, {1}, {2}, {}, {3}, Grant::ROOM},
        LineRow{"ADeadlinePassesInTheMiddle", 6, false, {}, {}, {3}, {1, 2, 4, 5, 6, 7}, Grant::ITEM},
        LineRow{"ADeadlinePassesBehindALeaverHandedTheItem", 6, false, {}, {1}, {2}, {3, 4, 5, 6, 7},
                Grant::ITEM}),
    [](const testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });

}  // namespace
