#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace Vexa {
namespace Client {

class AsyncCall;
class CallControl;
struct CallScopeAccess;

// A handle that cancels the calls made under it (see CallScope). Copies share one trigger: any of
// them may Cancel() from any thread, at any time, any number of times. A call carrying it ends
// with USER_CANCELLED, not retried, at its next wait (within about 10 ms, plus the host part
// running then); one that has not sent anything yet sends nothing. A call that has ended already
// is not touched.
class CallCancellation {
public:
    CallCancellation();
    void Cancel() const noexcept { m_flag->store(true); }
    bool IsCancelled() const noexcept { return m_flag->load(); }

private:
    friend class CallScope;
    std::shared_ptr<std::atomic<bool>> m_flag;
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
// deadline and ends at any of their cancellations. A scope is closed by its destructor, in the
// reverse order of opening, on the thread that opened it.
//
// The deadline bounds the whole call: retries, the waits between them, the wait for a connection
// and every attempt. Once it has passed, no attempt starts, and the call ends with REQUEST_TIMEOUT
// ("The call's deadline passed ..."), not retried; each attempt still ends by the configuration's
// httpRequestTimeoutMs when that comes first.
//
// Opening a scope makes its control on the heap: a constructor that runs out of memory throws
// std::bad_alloc and opens nothing. A thread cancelled while a scope is open gives it back as it
// unwinds.
class CallScope {
public:
    using Clock = std::chrono::steady_clock;

    explicit CallScope(const CallCancellation& cancellation);
    explicit CallScope(Clock::time_point deadline);
    explicit CallScope(std::chrono::milliseconds timeout);  // a deadline `timeout` from now
    CallScope(const CallCancellation& cancellation, std::chrono::milliseconds timeout);
    // Opens, on this thread, the scopes another thread had open when `captured` was taken.
    explicit CallScope(const CallContext& captured);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope();

private:
    friend class AsyncCall;
    friend class CallContext;
    friend struct CallScopeAccess;
    // An asynchronous call's run: the caller's context, and when the call was made.
    CallScope(const CallContext& captured, Clock::time_point submitted);
    void Open(std::shared_ptr<const CallControl> own);

    std::shared_ptr<const CallControl> m_control;
    mutable Clock::time_point m_submitted{};  // taken by the call's first exchange
    const CallScope* m_outer;
};

}  // namespace Client
}  // namespace Vexa
