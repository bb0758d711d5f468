// A call's bounds as the core keeps them: a cancellation wakes what listens to it and every
// control opened under it, at any depth and from either parent; deadlines and their words; and
// chains of any length made and let go without recursion.

#include <gtest/gtest.h>

#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>

#include "RacingRounds.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Vexa::Client::CallCancellation;
using Vexa::Client::CallContext;
using Vexa::Client::CallControl;
using Vexa::Client::CallScope;
using Vexa::Client::CallScopeAccess;
using Vexa::Client::CancelListener;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A listener that counts its signals.
struct Counted : CancelListener {
    int signals = 0;
    Counted() {
        signal = [](CancelListener& self) { ++static_cast<Counted&>(self).signals; };
    }
};

std::shared_ptr<const CallControl> Current() { return CallScopeAccess::ControlOf(CallContext::Current()); }

std::shared_ptr<const CallControl> Under(std::shared_ptr<const CallControl> parent) {
    return CallControl::Make(nullptr, Clock::time_point::max(), Clock::time_point(), std::move(parent), nullptr);
}

}  // namespace

TEST(CallBounds, ACancellationWakesItsListenersOnceAndEveryScopeOpenedUnderIt) {
    CallCancellation outer;
    CallCancellation inner;
    Counted atOuter, atInner, atBoth;
    std::shared_ptr<const CallControl> outerControl, innerControl;
    {
        CallScope a(outer);
        outerControl = Current();
        CallScope b(5s);
        CallScope c(inner);
        innerControl = Current();
    }
    ASSERT_TRUE(outerControl->Listen(atOuter));
    ASSERT_TRUE(innerControl->Listen(atInner));
    // A scope opened from a captured context listens to both its parents.
    auto both = CallControl::Make(nullptr, Clock::time_point::max(), Clock::time_point(), innerControl, Under(nullptr));
    ASSERT_TRUE(both->Listen(atBoth));
    EXPECT_TRUE(innerControl->IsCancellable());

    inner.Cancel();
    EXPECT_TRUE(innerControl->IsCancelled());
    EXPECT_TRUE(both->IsCancelled());
    EXPECT_FALSE(outerControl->IsCancelled());  // nothing above the trigger moves
    EXPECT_EQ(atInner.signals, 1);
    EXPECT_EQ(atBoth.signals, 1);
    EXPECT_EQ(atOuter.signals, 0);

    outer.Cancel();
    outer.Cancel();
    EXPECT_EQ(atOuter.signals, 1);
    EXPECT_EQ(atInner.signals, 1);  // cancelled already: not signalled again
    Counted late;
    EXPECT_FALSE(innerControl->Listen(late));  // nothing to wait for
    innerControl->Unlisten(late);
    innerControl->Unlisten(atInner);
    outerControl->Unlisten(atOuter);
    both->Unlisten(atBoth);
}

TEST(CallBounds, AHandleMovedFromStillTriggersItsCalls) {
    CallCancellation original;
    CallCancellation moved = std::move(original);
    CallCancellation assigned;
    assigned = std::move(moved);
    std::shared_ptr<const CallControl> control;
    {
        CallScope scope(assigned);
        control = Current();
    }
    original.Cancel();  // moved from twice over, and still the same trigger
    EXPECT_TRUE(original.IsCancelled());
    EXPECT_TRUE(moved.IsCancelled());
    EXPECT_TRUE(control->IsCancelled());
}

// A chain far deeper than any stack holds frames for: cancelled from its top and let go from its
// bottom without recursion (each would overflow the stack otherwise, most surely under the
// sanitizers).
TEST(CallBounds, AChainOfAnyDepthIsCancelledAndLetGoInConstantStack) {
    constexpr int kDepth = 200000;
    CallCancellation top;
    std::shared_ptr<const CallControl> bottom;
    {
        CallScope scope(top);
        bottom = Current();
    }
    for (int i = 0; i < kDepth; ++i) bottom = Under(std::move(bottom));
    Counted atBottom;
    ASSERT_TRUE(bottom->Listen(atBottom));
    top.Cancel();
    EXPECT_EQ(atBottom.signals, 1);
    EXPECT_TRUE(bottom->IsCancelled());
    bottom->Unlisten(atBottom);
    bottom.reset();
}

TEST(CallBounds, DeadlinesSayWhatHappenedInWordsThatAreTrue) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CallScope>()> open;
        std::chrono::milliseconds waitBefore;
        CallControl::Stage stage;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a scope of 500 ms, not started", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::NOT_STARTED, "(CallScope, 500 ms from the opening of its scope): no attempt starts after it"},
        {"a scope of 500 ms, its attempt cut", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::ATTEMPT_CUT, "(CallScope, 500 ms from the opening of its scope): its attempt was cut at the deadline"},
        {"a scope of 500 ms, its credentials command cut", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::COMMAND_CUT,
         "(CallScope, 500 ms from the opening of its scope): its credentials command was cut at the deadline, and nothing was sent"},
        {"time_point::min(): passed long ago, given 0 ms", [] { return std::make_unique<CallScope>(Clock::time_point::min()); },
         0ms, CallControl::Stage::NOT_STARTED, "(CallScope, 0 ms from the opening of its scope): no attempt starts after it"},
        {"a cancellation and a time_point::min() deadline",
         [] { return std::make_unique<CallScope>(CallCancellation(), Clock::time_point::min()); }, 0ms,
         CallControl::Stage::NOT_STARTED, "The call's deadline passed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = c.open();
        const auto control = Current();
        std::this_thread::sleep_for(c.waitBefore);
        const auto error = control->DeadlineError(Clock::now(), c.stage);
        EXPECT_NE(error.GetMessage().find(c.says), std::string::npos) << error.GetMessage();
        EXPECT_EQ(error.GetMessage().find("passed -"), std::string::npos) << error.GetMessage();
        EXPECT_TRUE(control->Ended().has_value());
    }
    // Before its deadline a call has not ended; at it, its control is triggered by the core's timer
    // (never before it) and says its deadline, not a cancellation.
    CallScope scope(30ms);
    const auto control = Current();
    EXPECT_FALSE(control->Ended().has_value());
    Counted woken;
    const bool listened = control->Listen(woken);  // false only when the deadline came already
    const auto until = Clock::now() + 10s;
    while (!control->IsCancelled() && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_GE(Clock::now(), control->deadline);
    EXPECT_EQ(control->Reason(), Vexa::Client::CancelReason::DEADLINE);
    EXPECT_EQ(woken.signals, listened ? 1 : 0);
    const auto error = control->Ended();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetErrorType(), Vexa::Client::CoreErrors::REQUEST_TIMEOUT);
    control->Unlisten(woken);
}

TEST(CallBounds, AScopeOpenedFromACapturedContextTakesTheEarlierDeadlineOfItsTwoParents) {
    CallContext captured;
    {
        CallScope early(300ms);
        captured = CallContext::Current();
    }
    CallScope late(10s);
    const auto lateDeadline = Current()->deadline;
    {
        CallScope both(captured);
        EXPECT_LT(Current()->deadline, lateDeadline);
        EXPECT_EQ(Current()->deadline, CallScopeAccess::ControlOf(captured)->deadline);
    }
    {
        CallScope none{CallContext()};  // an empty context opens nothing
        EXPECT_EQ(Current()->deadline, lateDeadline);
    }
}

// A scope's thread lets its control go while another thread cancels the cancellation it listens
// to: the control may be destroyed on either thread, and neither waits on itself.
TEST(CallBoundsRace, AScopeClosedWhileItsCancellationIsTriggeredEndsOnBothThreads) {
    const int rounds = VexaTest::Rounds(20000);
    VexaTest::EndsWithin(std::chrono::seconds(60), "scopes closed while their cancellation fired", [&] {
        std::vector<CallCancellation> cancellations(static_cast<std::size_t>(rounds));
        VexaTest::RaceRounds(
            rounds,
            {[&](int round) { CallScope scope(cancellations[static_cast<std::size_t>(round)]); },
             [&](int round) { cancellations[static_cast<std::size_t>(round)].Cancel(); }},
            [](int) {}, [](int) {});
    });
}
