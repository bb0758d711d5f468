#pragma once

#include <vexa/core/client/CallBounds.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreTimer.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vexa {
namespace Http {
class HttpRequest;
}
namespace Client {

// What an ended call was doing when its deadline passed: about to start an attempt (or waiting
// to), in an attempt that the deadline cut, in the lookup of the attempt's credentials (running
// the credentials command, or another lookup), nothing sent, or in an attempt the transport had
// not sent yet (waiting for a connection).
enum class CallStage : unsigned char { NOT_STARTED, ATTEMPT_CUT, COMMAND_CUT, LOOKUP_CUT, UNSENT };

// One open scope on its thread's chain of scopes (see CallScopeAccess): the thread's frame below
// it, the bounds its calls get (held: null when none), and an asynchronous call's submission. Only
// the thread that opened it reads or changes it, but for `closed`: a scope closed out of its order,
// or on another thread, is marked so and stays on the chain until its thread pops it, so that the
// thread's chain never points at freed memory.
struct ScopeFrame {
    using Clock = std::chrono::steady_clock;
    ScopeFrame* outer = nullptr;
    std::shared_ptr<const CallControl> bounds;
    Clock::time_point submitted{};        // taken by the call's first exchange (the clock's epoch: none)
    std::atomic<bool> closed{false};
    CallStage cut = CallStage::NOT_STARTED;  // set by a credentials lookup the deadline cut
    bool opened = false;                  // a CallScope's (an OpenedFrame), else a frame on a stack
};

// A CallScope's frame, on the heap: held by its scope until it is closed and by its thread's chain
// until the thread pops it or ends, and freed by whichever lets it go last (so a scope opened on a
// thread that then ends and closed on another leaves nothing behind).
struct OpenedFrame : ScopeFrame {
    const void* thread = nullptr;  // the opening thread's mark
    std::atomic<int> holders{2};
};

// What the scopes open around a call give it: its deadline (the earliest of the scopes', and when
// the scope that gave it opened) and its cancellation. One per open scope, immutable once made but
// for its flag and its listeners, shared by the threads that make calls under it, and itself a
// cancel source: it listens to its scope's own cancellation and to the controls it was opened under
// (its parents, held here), so a cancellation reaches every control below it; a deadline earlier
// than its parents' is a timer of the core's that triggers it (a deadline no earlier comes from the
// parent that has it). Opening one costs the same at any depth; IsCancelled() is one atomic load.
// Made only through Make(), shared, and destroyed one at a time however long the chain it ends.
class CallControl final : public CancelSource {
public:
    using Clock = std::chrono::steady_clock;

    using Stage = CallStage;

    // `own`: the scope's cancellation (null: none); `ownDeadline` (time_point::max(): none), given
    // at `setAt`; `a`, `b`: the controls it opens under (null: none). Throws std::bad_alloc (when
    // memory runs out, or the core's timer thread cannot be started for its deadline).
    static std::shared_ptr<const CallControl> Make(std::shared_ptr<const CancelSource> own,
                                                   Clock::time_point ownDeadline, Clock::time_point setAt,
                                                   std::shared_ptr<const CallControl> a,
                                                   std::shared_ptr<const CallControl> b);

    const Clock::time_point deadline;
    const Clock::time_point deadlineSetAt;  // when the scope that gave the deadline opened

    // Whether anything may trigger it: a cancellation or a deadline, its own or a parent's.
    bool IsCancellable() const { return m_cancellable; }
    bool HasDeadline() const { return deadline != Clock::time_point::max(); }
    // Whether the call is cancelled, or past its deadline at `now`.
    bool IsOver(Clock::time_point now) const { return IsCancelled() || (HasDeadline() && now >= deadline); }
    // The earlier of a wait's own bound `until` and the deadline of `control` (null: none). Every
    // wait of a call sleeps at most until then: its deadline's trigger wakes it sooner, but the wait
    // does not rest on the timer thread alone (late behind a handler it runs, or not yet started
    // again in a forked child).
    static Clock::time_point WaitBound(const CallControl* control, Clock::time_point until) {
        return control != nullptr ? std::min(until, control->deadline) : until;
    }

    // Arms the timer of the control whose deadline this one has (itself or a parent), unless it was
    // triggered already: a forked child's timer starts empty, and a control made before the fork
    // is armed there again once something of the child's waits for its trigger alone.
    void ArmHere() const noexcept;

    // The error that ends the call now, if its cancellation came or its deadline passed; `retry`:
    // the stage was that of an attempt after the first (the call's earlier attempts may have been
    // sent).
    std::optional<VexaError<CoreErrors>> Ended(Stage stage, bool retry) const;
    std::optional<VexaError<CoreErrors>> Ended(Stage stage = Stage::NOT_STARTED) const;
    static VexaError<CoreErrors> CancelledError();
    VexaError<CoreErrors> DeadlineError(Clock::time_point now, Stage stage, bool retry) const;
    VexaError<CoreErrors> DeadlineError(Clock::time_point now, Stage stage = Stage::NOT_STARTED) const;
    // Where the deadline stands against the opening of the scope that gave it, for a call's words:
    // "(CallScope, M ms from the opening of its scope)", or "(CallScope, M ms before the opening of
    // its scope)" for one that had passed when its scope opened (M rounded to the nearest
    // millisecond).
    std::string DeadlineGiven() const;

private:
    friend class CancelSource;
    struct Deleter {
        void operator()(const CallControl* control) const noexcept;
    };
    CallControl(std::shared_ptr<const CancelSource> own, Clock::time_point ownDeadline, Clock::time_point setAt,
                std::shared_ptr<const CallControl> a, std::shared_ptr<const CallControl> b) noexcept;
    ~CallControl();
    void ListenToSources() const noexcept;
    static void DeadlinePassed(TimerEntry& timer) noexcept;

    std::shared_ptr<const CancelSource> m_own;
    std::shared_ptr<const CallControl> m_parents[2];
    mutable CancelListener m_links[3];  // on m_own and on each parent
    struct DeadlineTimer : TimerEntry {
        const CallControl* control = nullptr;
    };
    mutable DeadlineTimer m_timer;      // armed when its own deadline is the earliest
    bool m_cancellable = false;
    bool m_timed = false;
    // While its trigger is passed on by a source above it (see CancelSource::Trigger): the listener
    // it was reached by, and the control reached before it that is still being passed on.
    mutable CancelListener* m_reachedBy = nullptr;
    mutable const CallControl* m_reachedAfter = nullptr;
    // While it is destroyed (see Deleter).
    mutable const CallControl* m_nextDoomed = nullptr;
};

// Waits on `signal` (with `mutex`) until `done()` holds, the call's control is triggered (its
// cancellation or deadline), or `until` (the wait's own bound; time_point::max(): none) passes,
// then runs `then(doneHeld)` under the lock and returns what it returns. The one shape every wait
// on a condition variable of a call takes: one wake registered with the control before the lock is
// taken and let go after it is released, and no timed sleep but for the wait's own bound and the
// call's deadline (WaitBound). A null
// `control` waits for `done()` and `until` only.
template <typename Done, typename Then>
auto WaitWithinCallBounds(std::mutex& mutex, std::condition_variable& signal, const CallControl* control,
                          const Done& done, std::chrono::steady_clock::time_point until, const Then& then) {
    const auto wake = [&mutex, &signal] {
        std::lock_guard<std::mutex> lock(mutex);
        signal.notify_all();
    };
    const CallWake woken(control, wake);
    std::unique_lock<std::mutex> lock(mutex);
    const auto over = [&] { return done() || (control != nullptr && control->IsCancelled()); };
    const auto bound = CallControl::WaitBound(control, until);
    if (bound == std::chrono::steady_clock::time_point::max()) {
        signal.wait(lock, over);
    } else {
        signal.wait_until(lock, bound, over);
    }
    return then(done());
}

// The innermost frame the calling thread has open (null: none). Initial-exec: a call with no
// scope open pays one plain thread-local read for it.
extern thread_local ScopeFrame* t_currentFrame __attribute__((tls_model("initial-exec"), visibility("hidden")));

// What the core reads of the scopes (the thread's current one) and of a context.
struct CallScopeAccess {
    // The innermost frame the calling thread has open and not closed, or null.
    static ScopeFrame* Current() noexcept {
        ScopeFrame* frame = t_currentFrame;
        while (frame != nullptr && frame->closed.load(std::memory_order_relaxed)) frame = frame->outer;
        return frame;
    }
    // The bounds of the calling thread's innermost scope, or null.
    static const CallControl* CurrentControl() noexcept {
        const ScopeFrame* frame = Current();
        return frame != nullptr ? frame->bounds.get() : nullptr;
    }
    // When the asynchronous call running in `frame` was made (the clock's epoch: not one), taken
    // once: a call that the first one makes inside it (a credentials source's) is a call of its own.
    // A credentials lookup of the calling thread's call ended at its bounds while `stage`.
    static void NoteCut(CallStage stage) noexcept {
        if (ScopeFrame* frame = Current()) frame->cut = stage;
    }
    // The same for an attempt of the call whose bounds are `of`, noted only when that call is the
    // calling thread's (a transport run for it on another thread notes nothing).
    // Defined beside the thread's frame: a unit that only declares that thread-local cannot read
    // it from the shared library under every compiler (clang wants an initializer it can see).
    __attribute__((visibility("hidden"))) static void NoteCut(CallStage stage, const CallControl* of) noexcept;
    // What the last attempt of the call running in `frame` was doing when its bounds cut it.
    static CallStage TakeCut(ScopeFrame& frame) noexcept {
        const CallStage cut = frame.cut;
        frame.cut = CallStage::NOT_STARTED;
        return cut;
    }
    static ScopeFrame::Clock::time_point TakeSubmitted(ScopeFrame& frame) {
        const auto submitted = frame.submitted;
        frame.submitted = {};
        return submitted;
    }
    static const std::shared_ptr<const CallControl>& ControlOf(const CallContext& context) { return context.m_control; }
    // The bounds a request carries (null: none).
    static const CallControl* ControlOf(const Http::HttpRequest& request);
};

// The frame an asynchronous call's operation runs in, on the executor's thread: the scopes its
// caller had open (`captured`) with those open on this thread, and the call's submission. Makes a
// control only when both are there. Throws std::bad_alloc.
class __attribute__((visibility("hidden"))) CallRunScope {
public:
    CallRunScope(const CallContext& captured, ScopeFrame::Clock::time_point submitted);
    CallRunScope(const CallRunScope&) = delete;
    CallRunScope& operator=(const CallRunScope&) = delete;
    ~CallRunScope();

private:
    ScopeFrame m_frame;
};

}  // namespace Client
}  // namespace Vexa
