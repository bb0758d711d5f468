// The line the HTTP client's transfers wait in for a handle, driven without timing: callers join it
// one at a time (each only once the one before is seen waiting), so their arrival order is known.

#include "../../platform/core/source/http/WaitingLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Line = Vexa::Http::WaitingLine<int>;
using Grant = Line::Grant;

void AwaitWaiting(const Line& line, std::size_t count) {
    while (line.Waiting() != count) std::this_thread::yield();
}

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
    const auto serve = [&](int caller) {
        int mine = -1;
        const Grant grant = line.Acquire(mine, [&] { return unwanted[caller].load(); });
        grants[caller] = grant;
        if (grant == Grant::NONE) return;
        {
            std::lock_guard<std::mutex> lock(servedMutex);
            served.push_back(caller);
        }
        if (grant == Grant::ROOM) mine = caller;  // made its own
        line.GiveBack(mine);
    };

    std::vector<std::thread> callers;
    for (int caller = 1; caller <= row.waiters; ++caller) {
        AwaitWaiting(line, static_cast<std::size_t>(caller) - 1);
        callers.emplace_back(serve, caller);
    }
    AwaitWaiting(line, static_cast<std::size_t>(row.waiters));
    if (!row.leaveWhenWoken.empty()) {
        for (const int caller : row.leaveWhenWoken) unwanted[caller] = true;
        line.Wake();
    }
    AwaitWaiting(line, row.waiters - row.leaveWhenWoken.size());
    for (const int caller : row.leaveUnwoken) unwanted[caller] = true;

    if (row.holderGivesRoom) {
        line.GiveBackRoom();
    } else {
        line.GiveBack(item);
    }
    serve(row.waiters + 1);
    for (std::thread& caller : callers) caller.join();

    EXPECT_EQ(served, row.served);
    for (int caller = 1; caller <= row.waiters; ++caller) {
        const bool left = row.leaveWhenWoken.count(caller) + row.leaveUnwoken.count(caller) > 0;
        EXPECT_EQ(grants[caller] == Grant::NONE, left) << "caller " << caller;
    }
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(grants[served.front()], row.firstGrant);
    // Exactly the one item is left, idle: nothing was lost or made twice on the way.
    EXPECT_EQ(line.Waiting(), 0u);
    EXPECT_EQ(line.TakeIdle().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingLineOrder,
    testing::Values(
        LineRow{"ArrivalOrder", 16, false, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                Grant::ITEM},
        LineRow{"OneInTheMiddleLeaves", 8, false, {4}, {}, {1, 2, 3, 5, 6, 7, 8, 9}, Grant::ITEM},
        LineRow{"EveryoneLeaves", 4, false, {1, 2, 3, 4}, {}, {5}, Grant::ITEM},
        LineRow{"ItemHandedToLeaversIsPassedOn", 8, false, {}, {1, 5}, {2, 3, 4, 6, 7, 8, 9}, Grant::ITEM},
        LineRow{"RoomPassesOn", 4, true, {}, {}, {1, 2, 3, 4, 5}, Grant::ROOM},
        LineRow{"RoomHandedToALeaverIsPassedOn", 4, true, {3}, {1}, {2, 4, 5}, Grant::ROOM},
        LineRow{"RoomFreedWhenEveryoneLeft", 2, true, {1}, {2}, {3}, Grant::ROOM}),
    [](const testing::TestParamInfo<LineRow>& info) { return std::string(info.param.name); });

}  // namespace
