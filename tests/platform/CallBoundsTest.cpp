// A call's bounds as the core keeps them: a cancellation wakes what listens to it and every
// control opened under it, at any depth and from either parent; deadlines and their words; and
// chains of any length made and let go without recursion.

#include <gtest/gtest.h>

#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreTimer.h>

#include "RacingRounds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, which mallinfo2 does not see.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using Vexa::Client::CallCancellation;
using Vexa::Client::CallContext;
using Vexa::Client::CallControl;
using Vexa::Client::CallScope;
using Vexa::Client::CallScopeAccess;
using Vexa::Client::CancelListener;
using Vexa::Client::CoreTimer;
using Vexa::Client::TimerEntry;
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

namespace {

// A cancellation, and a control `depth` controls below its scope's (0: the scope's own), where a
// row's listeners wait.
struct Placed {
    CallCancellation cancellation;
    std::shared_ptr<const CallControl> control;
};
Placed Place(int depth) {
    Placed placed;
    {
        CallScope scope(placed.cancellation);
        placed.control = Current();
    }
    for (int i = 0; i < depth; ++i) placed.control = Under(std::move(placed.control));
    return placed;
}

// A wake that, while it runs, needs its control's lock: from a thread of its own, it registers a
// wait on the control (refused: the control has fired) and takes out the wait listed behind it.
// It gives that thread 10 s (it needs microseconds), and says whether it finished in that time.
struct NeedsTheLock : CancelListener {
    const CallControl* control = nullptr;
    CancelListener* behind = nullptr;
    std::promise<void> done;
    std::thread helper;
    bool finishedInWake = false;
    bool lateRefused = false;
    NeedsTheLock() {
        signal = [](CancelListener& listener) {
            auto& self = static_cast<NeedsTheLock&>(listener);
            auto finished = self.done.get_future();
            self.helper = std::thread([&self] {
                Counted late;
                self.lateRefused = !self.control->Listen(late);
                self.control->Unlisten(late);
                self.control->Unlisten(*self.behind);
                self.done.set_value();
            });
            self.finishedInWake = finished.wait_for(10s) == std::future_status::ready;
        };
    }
};

// A wait on the heap whose wake ends it: its destructor takes its registration out on the
// trigger's thread, while the trigger runs it.
struct EndsItself : CancelListener {
    const CallControl* control;
    int* runs;
    EndsItself(const CallControl* on, int* counted) : control(on), runs(counted) {
        signal = [](CancelListener& listener) {
            auto* self = static_cast<EndsItself*>(&listener);
            ++*self->runs;
            delete self;
        };
    }
    ~EndsItself() { control->Unlisten(*this); }
};

}  // namespace

// A trigger runs each wake with no lock of its source held: a wake whose run registers and takes
// out waits on the same control (from another thread) finishes, and the wait it took out is not
// run. On the scope's own control and on one the trigger reaches below it.
TEST(CallBounds, AWakeRunsWithNoLockOfItsControlHeld) {
    VexaTest::EndsWithin(std::chrono::seconds(120), "wakes that needed their control's lock", [] {
        for (const int depth : {0, 2}) {
            SCOPED_TRACE("depth " + std::to_string(depth));
            Placed placed = Place(depth);
            NeedsTheLock wake;
            Counted behind;
            wake.control = placed.control.get();
            wake.behind = &behind;
            ASSERT_TRUE(placed.control->Listen(wake));
            ASSERT_TRUE(placed.control->Listen(behind));
            placed.cancellation.Cancel();
            ASSERT_TRUE(wake.helper.joinable());
            wake.helper.join();
            EXPECT_TRUE(wake.finishedInWake) << "the wake's registering waited on the trigger that ran it";
            EXPECT_TRUE(wake.lateRefused);
            EXPECT_EQ(behind.signals, 0);
            placed.control->Unlisten(wake);
            placed.control->Unlisten(behind);
        }
    });
}

// Waits whose wake frees them (their registration taken out from inside their own run): the
// trigger touches none of them once it has run it (AddressSanitizer sees a touch of the freed
// wait), and goes on to the waits behind them.
TEST(CallBounds, AWakeThatFreesItsOwnWaitIsNotTouchedAfterIt) {
    VexaTest::EndsWithin(std::chrono::seconds(60), "wakes that freed their own wait", [] {
        for (const int depth : {0, 2}) {
            SCOPED_TRACE("depth " + std::to_string(depth));
            Placed placed = Place(depth);
            int runs = 0;
            Counted behind;
            ASSERT_TRUE(placed.control->Listen(*new EndsItself(placed.control.get(), &runs)));
            ASSERT_TRUE(placed.control->Listen(*new EndsItself(placed.control.get(), &runs)));
            ASSERT_TRUE(placed.control->Listen(behind));
            placed.cancellation.Cancel();
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(behind.signals, 1);
            placed.control->Unlisten(behind);
        }
    });
}

TEST(CallBounds, DeadlinesSayWhatHappenedInWordsThatAreTrue) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CallScope>()> open;
        std::chrono::milliseconds waitBefore;
        CallControl::Stage stage;
        const char* says;
        bool retry = false;
    };
    const std::vector<Case> cases = {
        {"a scope of 500 ms, not started", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::NOT_STARTED, "(CallScope, 500 ms from the opening of its scope): no attempt starts after it"},
        {"a scope of 500 ms, its attempt cut", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::ATTEMPT_CUT, "(CallScope, 500 ms from the opening of its scope): its attempt was cut at the deadline"},
        {"a scope of 500 ms, its credentials command cut", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::COMMAND_CUT,
         "(CallScope, 500 ms from the opening of its scope): its credentials command was cut at the deadline, and nothing was sent"},
        // A retry's: the attempts before it may have been sent.
        {"a scope of 500 ms, a retry's credentials command cut", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::COMMAND_CUT,
         "(CallScope, 500 ms from the opening of its scope): its credentials command was cut at the deadline, and its "
         "next attempt was not sent",
         true},
        {"a scope of 500 ms, a retry's credentials lookup cut", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::LOOKUP_CUT,
         "(CallScope, 500 ms from the opening of its scope): its credentials lookup was cut at the deadline, and its next "
         "attempt was not sent",
         true},
        {"a scope of 500 ms, a retry's attempt not sent", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::UNSENT,
         "(CallScope, 500 ms from the opening of its scope): its attempt was cut at the deadline before it was sent", true},
        {"a scope of 500 ms, its attempt not sent", [] { return std::make_unique<CallScope>(500ms); }, 520ms,
         CallControl::Stage::UNSENT,
         "(CallScope, 500 ms from the opening of its scope): its attempt was cut at the deadline before it was sent"},
        {"a deadline a second before the opening", [] { return std::make_unique<CallScope>(Clock::now() - 1s); }, 0ms,
         CallControl::Stage::NOT_STARTED, " ms before the opening of its scope): no attempt starts after it"},
        {"time_point::min(): passed long ago", [] { return std::make_unique<CallScope>(Clock::time_point::min()); },
         0ms, CallControl::Stage::NOT_STARTED, " ms before the opening of its scope): no attempt starts after it"},
        {"a cancellation and a time_point::min() deadline",
         [] { return std::make_unique<CallScope>(CallCancellation(), Clock::time_point::min()); }, 0ms,
         CallControl::Stage::NOT_STARTED, "The call's deadline passed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scope = c.open();
        const auto control = Current();
        std::this_thread::sleep_for(c.waitBefore);
        const auto error = control->DeadlineError(Clock::now(), c.stage, c.retry);
        EXPECT_NE(error.GetMessage().find(c.says), std::string::npos) << error.GetMessage();
        EXPECT_EQ(error.GetMessage().find("passed -"), std::string::npos) << error.GetMessage();
        EXPECT_TRUE(control->Ended().has_value());
    }
    // A deadline given a second before the scope opened says so, read as the scope opened.
    const Clock::time_point opened = Clock::now();
    const auto early = CallControl::Make(nullptr, opened - 1s, opened, nullptr, nullptr);
    EXPECT_EQ(early->DeadlineError(opened).GetMessage(),
              "The call's deadline passed 1000 ms ago (CallScope, 1000 ms before the opening of its scope): no attempt "
              "starts after it");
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
    control->Unlisten(woken);  // returns once the timer's run of it is over
    EXPECT_EQ(woken.signals, listened ? 1 : 0);
    const auto error = control->Ended();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetErrorType(), Vexa::Client::CoreErrors::REQUEST_TIMEOUT);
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

namespace {

// A listener whose signal takes a while and then writes to the listener itself: unregistered while
// it runs, it would be written to after it is gone (AddressSanitizer sees that) unless the
// unregistering waits for the run to end.
struct Slow : CancelListener {
    std::atomic<int> signals{0};
    Slow() {
        signal = [](CancelListener& self) {
            for (volatile int spin = 0; spin < 2000; spin = spin + 1) {
            }
            static_cast<Slow&>(self).signals.fetch_add(1);
        };
    }
};

}  // namespace

// A wait registers just as the trigger fires: it is either refused (the trigger came first, and the
// wait sees it under its lock) or woken; it never sleeps through it.
TEST(CallBoundsRace, AWaitRegisteredAsTheTriggerFiresIsWokenOrSeesIt) {
    const int rounds = VexaTest::Rounds(5000);
    VexaTest::EndsWithin(std::chrono::seconds(60), "waits registered as their trigger fired", [&] {
        std::vector<CallCancellation> cancellations(static_cast<std::size_t>(rounds));
        std::vector<std::shared_ptr<const CallControl>> controls(static_cast<std::size_t>(rounds));
        VexaTest::RaceRounds(
            rounds,
            {[&](int round) {
                 // A wait's shape: register, then look under the waited-on lock, then sleep.
                 struct Wait : CancelListener {
                     std::mutex mutex;
                     std::condition_variable woken;
                 } wait;
                 wait.signal = [](CancelListener& self) {
                     auto& w = static_cast<Wait&>(self);
                     std::lock_guard<std::mutex> lock(w.mutex);
                     w.woken.notify_all();
                 };
                 const auto& control = controls[static_cast<std::size_t>(round)];
                 control->Listen(wait);
                 {
                     std::unique_lock<std::mutex> lock(wait.mutex);
                     wait.woken.wait(lock, [&] { return control->IsCancelled(); });
                 }
                 control->Unlisten(wait);
             },
             [&](int round) { cancellations[static_cast<std::size_t>(round)].Cancel(); }},
            [&](int round) {
                CallScope scope(cancellations[static_cast<std::size_t>(round)]);
                controls[static_cast<std::size_t>(round)] = Current();
            },
            [&](int round) { controls[static_cast<std::size_t>(round)].reset(); });
    });
}

// A wait that stops waiting (and unregisters) while the trigger runs its wake: the unregistering
// waits for the wake to end, so the wake never touches a registration that is gone.
TEST(CallBoundsRace, AWakeUnregisteredWhileItFiresIsWaitedFor) {
    const int rounds = VexaTest::Rounds(5000);
    VexaTest::EndsWithin(std::chrono::seconds(60), "wakes unregistered while they fired", [&] {
        std::vector<CallCancellation> cancellations(static_cast<std::size_t>(rounds));
        std::vector<std::shared_ptr<const CallControl>> controls(static_cast<std::size_t>(rounds));
        std::atomic<int> signalled{0};
        VexaTest::RaceRounds(
            rounds,
            {[&](int round) {
                 auto slow = std::make_unique<Slow>();
                 const auto& control = controls[static_cast<std::size_t>(round)];
                 if (!control->Listen(*slow)) return;
                 // Every other round stops waiting only once the trigger has begun, so the race is
                 // run whatever the machine's load does to the two threads' timing; the others stop
                 // at any moment.
                 if (round % 2 == 0) {
                     while (!cancellations[static_cast<std::size_t>(round)].IsCancelled()) std::this_thread::yield();
                 } else {
                     std::this_thread::yield();
                 }
                 control->Unlisten(*slow);
                 signalled.fetch_add(slow->signals.load());
             },
             [&](int round) { cancellations[static_cast<std::size_t>(round)].Cancel(); }},
            [&](int round) {
                CallScope scope(cancellations[static_cast<std::size_t>(round)]);
                controls[static_cast<std::size_t>(round)] = Current();
            },
            [&](int round) { controls[static_cast<std::size_t>(round)].reset(); });
        // Some rounds must have raced the wake itself for the row to show anything.
        EXPECT_GT(signalled.load(), 0);
    });
}

// A control below a cancellation is let go by its last holder while the cancellation passes
// through it: its destruction waits for that, on whichever thread it comes.
TEST(CallBoundsRace, AControlDestroyedWhileItsParentFiresIsWaitedFor) {
    const int rounds = VexaTest::Rounds(5000);
    VexaTest::EndsWithin(std::chrono::seconds(60), "controls destroyed while their parent fired", [&] {
        std::vector<CallCancellation> cancellations(static_cast<std::size_t>(rounds));
        std::vector<std::shared_ptr<const CallControl>> children(static_cast<std::size_t>(rounds));
        std::vector<std::unique_ptr<Slow>> below(static_cast<std::size_t>(rounds));
        VexaTest::RaceRounds(
            rounds,
            {[&](int round) {
                 auto& child = children[static_cast<std::size_t>(round)];
                 child->Unlisten(*below[static_cast<std::size_t>(round)]);
                 child.reset();
             },
             [&](int round) { cancellations[static_cast<std::size_t>(round)].Cancel(); }},
            [&](int round) {
                const auto r = static_cast<std::size_t>(round);
                std::shared_ptr<const CallControl> parent;
                {
                    CallScope scope(cancellations[r]);
                    parent = Current();
                }
                children[r] = Under(Under(std::move(parent)));
                below[r] = std::make_unique<Slow>();
                ASSERT_TRUE(children[r]->Listen(*below[r]));
            },
            [&](int round) { below[static_cast<std::size_t>(round)].reset(); });
    });
}

// Many waits come and go on one control from several threads while it fires: each wait is either
// refused, or woken exactly once before it leaves (the source's list stays whole under the race).
TEST(CallBoundsRace, WaitsComingAndGoingOnOneControlFromManyThreadsAreEachWokenOnce) {
    const int rounds = VexaTest::Rounds(500);
    constexpr int kWaiters = 3;
    VexaTest::EndsWithin(std::chrono::seconds(60), "waits coming and going while their control fired", [&] {
        std::vector<CallCancellation> cancellations(static_cast<std::size_t>(rounds));
        std::vector<std::shared_ptr<const CallControl>> controls(static_cast<std::size_t>(rounds));
        std::atomic<int> wrong{0};
        const auto waiter = [&](int round) {
            const auto& control = controls[static_cast<std::size_t>(round)];
            for (int i = 0; i < 50; ++i) {
                Counted wait;
                const bool listened = control->Listen(wait);
                control->Unlisten(wait);
                if (wait.signals > (listened ? 1 : 0)) wrong.fetch_add(1);
                if (!listened) return;
            }
        };
        std::vector<std::function<void(int)>> parties(kWaiters, waiter);
        parties.emplace_back([&](int round) { cancellations[static_cast<std::size_t>(round)].Cancel(); });
        VexaTest::RaceRounds(
            rounds, parties,
            [&](int round) {
                CallScope scope(cancellations[static_cast<std::size_t>(round)]);
                controls[static_cast<std::size_t>(round)] = Current();
            },
            [&](int round) {
                // Nothing is left listed once every wait has gone: the trigger found its list whole.
                Counted last;
                EXPECT_FALSE(controls[static_cast<std::size_t>(round)]->Listen(last));
                controls[static_cast<std::size_t>(round)].reset();
            });
        EXPECT_EQ(wrong.load(), 0);
    });
}

// A scope's deadline fires on the core's timer while its last holder lets it go: the timer's
// firing is waited for, and the control is freed once.
TEST(CallBoundsRace, AControlDestroyedAsItsDeadlineFiresIsWaitedFor) {
    const int rounds = VexaTest::Rounds(2000);
    VexaTest::EndsWithin(std::chrono::seconds(60), "controls destroyed as their deadline fired", [&] {
        for (int round = 0; round < rounds; ++round) {
            std::shared_ptr<const CallControl> control;
            Slow wait;
            {
                CallScope scope(std::chrono::microseconds(round % 300) + Clock::now());
                control = Current();
            }
            const bool listened = control->Listen(wait);
            std::this_thread::sleep_for(std::chrono::microseconds(round % 200));
            control->Unlisten(wait);
            EXPECT_LE(wait.signals.load(), listened ? 1 : 0);
            control.reset();
        }
    });
}

namespace {

// The bytes the process holds from the allocator now.
std::size_t BytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace

// Scopes opened on threads that then end, and closed on another thread (a host's mistake, logged):
// each scope's control and frame are freed at its close, whatever became of its thread.
TEST(CallBounds, ScopesOpenedOnThreadsThatEndAndClosedElsewhereLeaveNothingBehind) {
    constexpr int kScopes = 10000;
    const auto openOnThreadsThatEnd = [](int count, bool open) {
        std::vector<std::unique_ptr<CallScope>> scopes(static_cast<std::size_t>(count));
        for (auto& scope : scopes) {
            std::thread([&scope, open] {
                if (open) scope = std::make_unique<CallScope>(CallCancellation(), 60s);
            }).join();
        }
        return scopes;
    };
    openOnThreadsThatEnd(100, true).clear();  // the allocator's and the core's first-use memory
    const std::size_t before = BytesInUse();
    auto scopes = openOnThreadsThatEnd(kScopes, true);
    EXPECT_GT(BytesInUse(), before + kScopes * 64);  // the measure sees them
    scopes.clear();
    // A scope's control and frame take hundreds of bytes; the allocator may keep a few bytes for each
    // thread that ended (8 under AddressSanitizer, with or without a scope).
    EXPECT_LT(BytesInUse(), before + kScopes * 16 + 64 * 1024) << "from " << before << " bytes";
}

// --- the core's timer ------------------------------------------------------------------------------

namespace {

// A timer's firings as they came: each entry's number, the time it was due for, and the time it
// fired. A gate entry, due before the others, holds the timer thread in its firing until every entry
// of a case is armed, so the order they fire in is the timer's own, however late the machine runs
// the row.
struct Firings {
    struct Firing {
        int number;
        Clock::time_point due;
        Clock::time_point at;
    };
    std::mutex mutex;
    std::condition_variable signal;
    std::vector<Firing> order;
    bool open = false;
};

struct Recorded : TimerEntry {
    Firings* firings = nullptr;
    int number = 0;
    Clock::time_point due{};  // the time it is armed for
    Clock::duration rearmBy{};  // non-zero: its first firing arms it again this much later
    int fired = 0;
    Recorded() {
        fire = [](TimerEntry& entry) {
            auto& self = static_cast<Recorded&>(entry);
            const Clock::time_point now = Clock::now();
            bool rearm = false;
            {
                std::lock_guard<std::mutex> lock(self.firings->mutex);
                self.firings->order.push_back({self.number, self.due, now});
                rearm = ++self.fired == 1 && self.rearmBy != Clock::duration::zero();
                if (rearm) self.due += self.rearmBy;
                self.firings->signal.notify_all();
            }
            if (rearm) CoreTimer::Get().Arm(self, self.due);
        };
    }
};

// The gate: its firing waits until the row opens it.
struct Gate : TimerEntry {
    Firings* firings = nullptr;
    Gate() {
        fire = [](TimerEntry& entry) {
            Firings& firings = *static_cast<Gate&>(entry).firings;
            std::unique_lock<std::mutex> lock(firings.mutex);
            firings.signal.wait(lock, [&firings] { return firings.open; });
        };
    }
};

enum class Order { REVERSED, SHUFFLED };

struct TimerCase {
    const char* name;
    int entries;
    Order order;
    int disarmEvery;   // 0: none
    int earlierEvery;  // first armed a second late, then moved to its time
    int rearmEvery;    // its firing arms it again 30 ms later
    int tied;          // entries sharing each time
};

}  // namespace

// Entries armed out of order, some disarmed, some moved earlier (and then not later), some armed
// again as they fire: each fires once for each arming, never before its time, and in the order of
// the times (entries due together in any order). Only the order and "not before" are timed; the
// firings have seconds to come.
TEST(CallBounds, TheTimerFiresEachEntryOnceInTheOrderOfItsTimeHoweverItWasArmed) {
    ASSERT_TRUE(CoreTimer::Get().Start());
    const TimerCase cases[] = {
        {"reversed", 64, Order::REVERSED, 0, 0, 0, 1},
        {"shuffled, times shared", 64, Order::SHUFFLED, 0, 0, 0, 4},
        {"reversed, disarmed, moved, re-armed", 200, Order::REVERSED, 4, 3, 5, 1},
        {"shuffled, disarmed, moved, re-armed", 200, Order::SHUFFLED, 5, 3, 7, 2},
        {"many shuffled, disarmed, moved", 5000, Order::SHUFFLED, 3, 7, 0, 1},
    };
    std::mt19937 random(7);
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Firings firings;
        Gate gate;
        gate.firings = &firings;
        std::vector<Recorded> entries(static_cast<std::size_t>(c.entries));
        // Whatever the row's outcome, nothing is left armed or firing once the case ends.
        const std::shared_ptr<void> cleanUp(nullptr, [&](void*) {
            {
                std::lock_guard<std::mutex> lock(firings.mutex);
                firings.open = true;
                firings.signal.notify_all();
            }
            CoreTimer::Get().Disarm(gate);
            for (Recorded& entry : entries) CoreTimer::Get().Disarm(entry);
        });
        CoreTimer::Get().Arm(gate, Clock::now());
        const Clock::time_point base = Clock::now() + 20ms;
        const auto step = std::chrono::microseconds(200000) / (c.entries / c.tied);
        std::vector<int> armOrder(entries.size());
        for (int i = 0; i < c.entries; ++i) {
            Recorded& entry = entries[static_cast<std::size_t>(i)];
            entry.firings = &firings;
            entry.number = i;
            entry.due = base + step * (i / c.tied);
            if (c.rearmEvery != 0 && i % c.rearmEvery == 0) entry.rearmBy = 30ms;
            armOrder[static_cast<std::size_t>(i)] = c.order == Order::REVERSED ? c.entries - 1 - i : i;
        }
        if (c.order == Order::SHUFFLED) std::shuffle(armOrder.begin(), armOrder.end(), random);
        const auto moved = [&c](int i) { return c.earlierEvery != 0 && i % c.earlierEvery == 0; };
        const auto disarmed = [&c](int i) { return c.disarmEvery != 0 && i % c.disarmEvery == 1; };
        for (const int i : armOrder) {
            Recorded& entry = entries[static_cast<std::size_t>(i)];
            CoreTimer::Get().Arm(entry, moved(i) ? entry.due + 1s : entry.due);
        }
        std::size_t expected = 0;
        for (const int i : armOrder) {
            Recorded& entry = entries[static_cast<std::size_t>(i)];
            if (moved(i)) {
                CoreTimer::Get().Arm(entry, entry.due);
                CoreTimer::Get().Arm(entry, entry.due + 2s);  // later: it stays
            }
            if (disarmed(i)) CoreTimer::Get().Disarm(entry);
            if (!disarmed(i)) expected += entry.rearmBy != Clock::duration::zero() ? 2 : 1;
        }
        std::unique_lock<std::mutex> lock(firings.mutex);
        firings.open = true;
        firings.signal.notify_all();
        ASSERT_TRUE(firings.signal.wait_for(lock, 20s, [&] { return firings.order.size() >= expected; }))
            << firings.order.size() << " of " << expected << " fired";
        for (std::size_t f = 0; f < firings.order.size(); ++f) {
            const Firings::Firing& firing = firings.order[f];
            EXPECT_GE(firing.at, firing.due) << "entry " << firing.number << " fired before its time";
            if (f > 0) {
                EXPECT_GE(firing.due, firings.order[f - 1].due)
                    << "entry " << firing.number << " fired after entry " << firings.order[f - 1].number
                    << ", due later";
            }
        }
        for (int i = 0; i < c.entries; ++i) {
            const Recorded& entry = entries[static_cast<std::size_t>(i)];
            EXPECT_EQ(entry.fired, disarmed(i) ? 0 : entry.rearmBy != Clock::duration::zero() ? 2 : 1) << "entry " << i;
        }
    }
}

namespace {

// An entry that counts its firings and any that began once a disarm of it had returned.
struct Watched : TimerEntry {
    std::atomic<int> fired{0};
    std::atomic<bool> disarmed{false};
    std::atomic<int> afterDisarm{0};
    Watched() {
        fire = [](TimerEntry& entry) {
            auto& self = static_cast<Watched&>(entry);
            if (self.disarmed.load()) self.afterDisarm.fetch_add(1);
            self.fired.fetch_add(1);
        };
    }
};

}  // namespace

// Threads arm, move and disarm entries of their own, due now or about now, all at once, while the
// timer thread fires them: each entry left armed fires once, and none fires once its disarm has
// returned (the heap stays whole under the race).
TEST(CallBoundsRace, EntriesArmedMovedAndDisarmedFromManyThreadsAsTheyFireEachFireOnce) {
    ASSERT_TRUE(CoreTimer::Get().Start());
    const int rounds = VexaTest::Rounds(300);
    constexpr int kParties = 3;
    constexpr int kEach = 40;
    std::vector<std::vector<Watched>> entries(kParties);
    for (auto& own : entries) own = std::vector<Watched>(kEach);
    const auto disarmed = [](int round, int i) { return (i + round) % 3 == 0; };
    VexaTest::EndsWithin(std::chrono::seconds(60), "entries armed and disarmed as they fired", [&] {
        std::vector<std::function<void(int)>> parties;
        for (int p = 0; p < kParties; ++p) {
            parties.push_back([&, p](int round) {
                auto& own = entries[static_cast<std::size_t>(p)];
                const Clock::time_point now = Clock::now();
                const auto dueAt = [now](int i) { return now + std::chrono::microseconds((i * 37) % 400); };
                // Out of order; the even ones an hour late at first (they cannot fire before they
                // are moved, and so are armed once), then moved to their time.
                for (int k = 0; k < kEach; ++k) {
                    const int i = (k * 17 + round) % kEach;  // 17 and 40 share no factor: each once
                    CoreTimer::Get().Arm(own[static_cast<std::size_t>(i)], dueAt(i) + (i % 2 == 0 ? 1h : 0h));
                }
                for (int i = 0; i < kEach; i += 2) CoreTimer::Get().Arm(own[static_cast<std::size_t>(i)], dueAt(i));
                for (int i = 0; i < kEach; ++i) {
                    if (!disarmed(round, i)) continue;
                    CoreTimer::Get().Disarm(own[static_cast<std::size_t>(i)]);
                    own[static_cast<std::size_t>(i)].disarmed = true;
                }
            });
        }
        VexaTest::RaceRounds(
            rounds, parties,
            [&](int) {
                for (auto& own : entries) {
                    for (Watched& entry : own) {
                        entry.fired = 0;
                        entry.disarmed = false;
                    }
                }
            },
            [&](int round) {
                const Clock::time_point until = Clock::now() + 20s;
                for (auto& own : entries) {
                    for (int i = 0; i < kEach; ++i) {
                        Watched& entry = own[static_cast<std::size_t>(i)];
                        if (disarmed(round, i)) {
                            EXPECT_LE(entry.fired.load(), 1);
                            continue;
                        }
                        while (entry.fired.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(100us);
                        EXPECT_EQ(entry.fired.load(), 1) << "round " << round << ", entry " << i;
                    }
                }
                // The firings of this round end before the next one arms them again.
                for (auto& own : entries)
                    for (Watched& entry : own) CoreTimer::Get().Disarm(entry);
            });
    });
    for (auto& own : entries)
        for (Watched& entry : own) EXPECT_EQ(entry.afterDisarm.load(), 0);
}
