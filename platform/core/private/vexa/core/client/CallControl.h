#pragma once

#include <vexa/core/client/CallBounds.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace Vexa {
namespace Http {
class HttpRequest;
}
namespace Client {

// One open scope on its thread's chain of scopes (see CallScopeAccess): the thread's frame below
// it, the bounds its calls get, and an asynchronous call's submission. Only the thread that opened
// it reads or changes it, but for `closed`: a scope closed out of its order, or on another thread,
// is marked so and stays on the chain (kept by `hold`) until its thread pops it, so that the
// thread's chain never points at freed memory.
struct ScopeFrame {
    using Clock = std::chrono::steady_clock;
    ScopeFrame* outer = nullptr;
    const CallControl* bounds = nullptr;  // null: none
    Clock::time_point submitted{};        // taken by the call's first exchange (the clock's epoch: none)
    std::atomic<bool> closed{false};
    std::shared_ptr<const CallControl> hold;
};

// What the scopes open around a call give it: its deadline (the earliest of the scopes', and when
// the scope that gave it opened) and its cancellation. One per open scope, immutable once made,
// and itself a cancel source: it listens to its scope's own cancellation and to the controls it
// was opened under (its parents, held here), so a cancellation reaches every control below it.
// Opening one costs the same at any depth; IsCancelled() is one atomic load. Lock order: a parent's
// lock before a child's (a child registers with its parents, and leaves them in its destructor).
// Made only through Make(), shared, and destroyed one at a time however long the chain it ends.
class CallControl final : public CancelSource, public std::enable_shared_from_this<CallControl> {
public:
    using Clock = std::chrono::steady_clock;

    // What an ended call was doing when its deadline passed: about to start an attempt (or
    // waiting to), or in an attempt that the deadline cut.
    enum class Stage { NOT_STARTED, ATTEMPT_CUT };

    // `own`: the scope's cancellation (null: none); `ownDeadline` (time_point::max(): none), given
    // at `setAt`; `a`, `b`: the controls it opens under (null: none). Throws std::bad_alloc.
    static std::shared_ptr<const CallControl> Make(std::shared_ptr<const CancelSource> own,
                                                   Clock::time_point ownDeadline, Clock::time_point setAt,
                                                   std::shared_ptr<const CallControl> a,
                                                   std::shared_ptr<const CallControl> b);

    const Clock::time_point deadline;
    const Clock::time_point deadlineSetAt;  // when the scope that gave the deadline opened

    bool IsCancellable() const { return m_cancellable; }
    bool HasDeadline() const { return deadline != Clock::time_point::max(); }
    // Whether the call is cancelled, or past its deadline at `now`.
    bool IsOver(Clock::time_point now) const { return IsCancelled() || (HasDeadline() && now >= deadline); }
    // The earlier of a wait's own deadline and the call's.
    Clock::time_point Until(Clock::time_point own) const { return own < deadline ? own : deadline; }

    // The error that ends the call now, if its cancellation came or its deadline passed (or is
    // less than `margin` away: an attempt cut at the deadline by a clock that rounds to the
    // millisecond may end a hair before it).
    std::optional<VexaError<CoreErrors>> Ended(Stage stage = Stage::NOT_STARTED,
                                               Clock::duration margin = Clock::duration::zero()) const;
    static VexaError<CoreErrors> CancelledError();
    VexaError<CoreErrors> DeadlineError(Clock::time_point now, Stage stage = Stage::NOT_STARTED) const;

    // The node as a frame of its scope's thread (see ScopeFrame).
    mutable ScopeFrame frame;

private:
    friend class CancelSource;
    struct Deleter {
        void operator()(const CallControl* control) const noexcept;
    };
    CallControl(std::shared_ptr<const CancelSource> own, Clock::time_point ownDeadline, Clock::time_point setAt,
                std::shared_ptr<const CallControl> a, std::shared_ptr<const CallControl> b) noexcept;
    ~CallControl();
    void ListenToSources() const noexcept;

    std::shared_ptr<const CancelSource> m_own;
    std::shared_ptr<const CallControl> m_parents[2];
    mutable CancelListener m_links[3];  // on m_own and on each parent
    bool m_cancellable = false;
    // While its cancellation is passed on (see CancelSource::Cancel), and while it is destroyed.
    mutable const CallControl* m_nextPending = nullptr;
    mutable std::shared_ptr<const CallControl> m_pin;
    mutable const CallControl* m_nextDoomed = nullptr;
};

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
        return frame != nullptr ? frame->bounds : nullptr;
    }
    // When the asynchronous call running in `frame` was made (the clock's epoch: not one), taken
    // once: a call that the first one makes inside it (a credentials source's) is a call of its own.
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
