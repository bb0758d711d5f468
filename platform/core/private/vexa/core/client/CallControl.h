#pragma once

#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Vexa {
namespace Client {

// What the scopes open around a call give it: its deadline and its cancellations (each scope's
// own, the outer scopes' included). Immutable once made; shared by the call's request, an
// asynchronous call's copy and the scopes.
class CallControl {
public:
    using Clock = std::chrono::steady_clock;

    // How often a wait that nothing else wakes looks at a call's cancellations.
    static constexpr std::chrono::milliseconds TICK{10};

    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point deadlineSetAt{};  // when the scope that gave the deadline opened
    std::vector<std::shared_ptr<const std::atomic<bool>>> cancellations;

    bool IsCancelled() const {
        for (const auto& flag : cancellations)
            if (flag->load()) return true;
        return false;
    }
    bool IsCancellable() const { return !cancellations.empty(); }
    bool HasDeadline() const { return deadline != Clock::time_point::max(); }
    // Whether the call is cancelled, or past its deadline at `now`.
    bool IsOver(Clock::time_point now) const { return IsCancelled() || (HasDeadline() && now >= deadline); }

    // The error that ends the call now, if its cancellation came or its deadline passed (or is
    // less than `margin` away: an attempt cut at the deadline by a clock that rounds may end a
    // hair before it).
    std::optional<VexaError<CoreErrors>> Ended(Clock::duration margin = Clock::duration::zero()) const;
    static VexaError<CoreErrors> CancelledError();
    VexaError<CoreErrors> DeadlineError(Clock::time_point now) const;
};

// The innermost scope the calling thread has open (null: none). Initial-exec: a call with no
// scope open pays one plain thread-local read for it.
extern thread_local const CallScope* t_currentCallScope __attribute__((tls_model("initial-exec"), visibility("hidden")));

// What the core reads of the scopes (the thread's current one) and of a context.
struct CallScopeAccess {
    // The innermost scope the calling thread has open, or null.
    static const CallScope* Current() noexcept { return t_currentCallScope; }
    // The bounds of the calling thread's innermost scope, or null.
    static const CallControl* CurrentControl() noexcept {
        return t_currentCallScope != nullptr ? t_currentCallScope->m_control.get() : nullptr;
    }
    static const CallControl* ControlOf(const CallScope& scope) { return scope.m_control.get(); }
    static const std::shared_ptr<const CallControl>& SharedControlOf(const CallScope& scope) { return scope.m_control; }
    // When the asynchronous call running in `scope` was made (the clock's epoch: not one), taken
    // once: a call that the first one makes inside it (a credentials source's) is a call of its own.
    static CallScope::Clock::time_point TakeSubmitted(const CallScope& scope) {
        const auto submitted = scope.m_submitted;
        scope.m_submitted = {};
        return submitted;
    }
    static const std::shared_ptr<const CallControl>& ControlOf(const CallContext& context) { return context.m_control; }
};

}  // namespace Client
}  // namespace Vexa
