#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace Vexa {
namespace Client {

class CallControl;
class CancelSource;
struct CallScopeAccess;

// A handle that cancels the calls made under it (see CallScope). Copies share one trigger: any of
// them may Cancel() from any thread, at any time, any number of times. A call carrying it ends
// with USER_CANCELLED, not retried: every wait of the call is woken by the trigger (a host part
// running then is waited for); one that has not sent anything yet sends nothing. A call that has
// ended already is not touched. There is no move: moving a handle copies it, so a handle moved
// from still works (it triggers the same calls). Making one allocates (std::bad_alloc); Cancel()
// never does.
class CallCancellation {
public:
    CallCancellation();
    CallCancellation(const CallCancellation&) = default;
    CallCancellation& operator=(const CallCancellation&) = default;
    ~CallCancellation() = default;
    void Cancel() const noexcept;
    bool IsCancelled() const noexcept;

private:
    friend class CallScope;
    std::shared_ptr<const CancelSource> m_source;
};

// What a thread's open scopes give its next call: the earliest deadline and every cancellation.
// Asynchronous calls take the one of the thread that makes them (Current()), and so does a walk
// over pages when it starts; a host that hands work to a thread of its own can do the same and
// open a CallScope with it there.
class CallContext {
public:
    CallContext() = default;
    // The calling thread's (empty when no scope is open).
    static CallContext Current();
    bool IsEmpty() const { return m_control == nullptr; }

private:
    friend class CallScope;
    friend struct CallScopeAccess;
    std::shared_ptr<const CallControl> m_control;
};

// Opened by a thread around its calls: each call the thread makes while it is open, synchronous
// or asynchronous (the asynchronous forms capture it when they are called, and their operation
// runs inside it on the executor's thread), ends by the scope's deadline and when its cancellation
// is triggered. Scopes nest: an inner one adds to the outer ones, so a call gets the earliest
// deadline and ends at any of their cancellations; opening one costs the same at any depth.
//
// A scope is closed by its destructor, in the reverse order of opening, on the thread that opened
// it. A scope closed otherwise is logged as an error and leaves the thread's scopes sound: one
// closed before a scope opened inside it stops applying to calls made once that inner one is
// closed too (the inner one keeps its bounds), and one closed on another thread stops applying to
// the calls its own thread makes from then on.
//
// The deadline bounds the whole call: retries, the waits between them, the wait for a connection
// and every attempt. Once it has passed, no attempt starts, and the call ends with REQUEST_TIMEOUT
// ("The call's deadline passed ..."), not retried; each attempt still ends by the configuration's
// httpRequestTimeoutMs when that comes first. A deadline before the clock's epoch
// (time_point::min(), say) is taken as the epoch: it has passed.
//
// Opening a scope makes its control on the heap: a constructor that runs out of memory throws
// std::bad_alloc and opens nothing (so does one with a deadline when the core's timer thread,
// which ends the deadlines of every scope of the process, cannot be started). The call never ends
// by its deadline before the deadline has come. A thread cancelled while a scope is open gives it back as it
// unwinds.
class CallScope {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallScope(const CallCancellation& cancellation);
    explicit CallScope(Clock::time_point deadline);
    explicit CallScope(std::chrono::milliseconds timeout);  // a deadline `timeout` from now
    CallScope(const CallCancellation& cancellation, Clock::time_point deadline);
    CallScope(const CallCancellation& cancellation, std::chrono::milliseconds timeout);
    // Opens, on this thread, the scopes another thread had open when `captured` was taken (an
    // empty one opens nothing).
    explicit CallScope(const CallContext& captured);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope();

private:
    friend struct CallScopeAccess;
    void Open(const CallCancellation* cancellation, Clock::time_point deadline, Clock::time_point setAt,
              const std::shared_ptr<const CallControl>& captured);

    std::shared_ptr<const CallControl> m_control;  // null: nothing opened
    const void* m_thread = nullptr;                // the opening thread's mark
};

}  // namespace Client
}  // namespace Vexa
