// The stall guard a paused transfer keeps itself, driven on readings of the network's clock that
// the test chooses.

#include "../../platform/core/source/http/StallWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace {

using Vexa::Http::StallWindow;
using std::chrono::milliseconds;

// A clock reading far from zero: the window only ever looks at differences.
constexpr milliseconds kOrigin{123456};

// Looks at the transfer every `stepMs` of network time for `forMs`, `moved(ms)` bytes moved by
// then; the time of the first look that finds it too slow, -1 when none does.
int FirstCutMs(const std::function<std::uint64_t(int)>& moved, int forMs, int stepMs = 100) {
    StallWindow window(1000, std::chrono::seconds(1));  // 1000 bytes a second over 1 s
    window.Start(kOrigin, moved(0));
    for (int ms = stepMs; ms <= forMs; ms += stepMs) {
        if (window.TooSlow(kOrigin + milliseconds(ms), moved(ms))) return ms;
    }
    return -1;
}

TEST(StallWindow, ATransferIsCutOnlyAfterAWholeWindowBelowTheRate) {
    struct Case {
        const char* name;
        std::function<std::uint64_t(int)> moved;
        int cutMs;
    };
    const Case cases[] = {
        {"silent from the start", [](int) { return 0u; }, 1000},
        {"steady at the rate", [](int ms) { return static_cast<std::uint64_t>(ms); }, -1},
        {"steady a tenth below the rate", [](int ms) { return static_cast<std::uint64_t>(ms * 9 / 10); }, 1000},
        // Its first whole silent window ends at 2200 ms; the look half a window later sees it.
        {"fast, then silent from 1200 ms", [](int ms) { return static_cast<std::uint64_t>(std::min(ms, 1200) * 10); },
         2500},
        {"a burst of a window's bytes at the start of each window",
         [](int ms) { return static_cast<std::uint64_t>((ms / 1000 + 1) * 1000); }, -1},
        {"a byte every tenth of the window", [](int ms) { return static_cast<std::uint64_t>(ms / 100); }, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstCutMs(c.moved, 6000), c.cutMs);
    }
}

// Looks come due half a window apart; one made early weighs nothing and moves nothing on.
TEST(StallWindow, LooksComeDueHalfAWindowApart) {
    StallWindow window(1000, std::chrono::seconds(1));
    EXPECT_FALSE(window.TooSlow(kOrigin + milliseconds(5000), 0)) << "not started: never too slow";
    window.Start(kOrigin, 0);
    EXPECT_EQ(window.UntilNextLook(kOrigin), milliseconds(500));
    EXPECT_FALSE(window.TooSlow(kOrigin + milliseconds(499), 0));
    EXPECT_EQ(window.UntilNextLook(kOrigin + milliseconds(499)), milliseconds(1));
    EXPECT_FALSE(window.TooSlow(kOrigin + milliseconds(500), 0));
    EXPECT_EQ(window.UntilNextLook(kOrigin + milliseconds(700)), milliseconds(300));
    EXPECT_EQ(window.UntilNextLook(kOrigin + milliseconds(2000)), StallWindow::Duration::zero());
    EXPECT_TRUE(window.TooSlow(kOrigin + milliseconds(1000), 0));
}

}  // namespace
