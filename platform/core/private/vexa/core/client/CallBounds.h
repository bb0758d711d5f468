#pragma once

// How a call's bounds reach the waits of the call: a cancellation and a deadline are one signal, a
// source that wakes the waits registered with it (a deadline is a timer that triggers the call's
// control, CallControl.h), and every wait of a call registers with the call's control for as long
// as it waits. Not part of the installed headers.

#include <atomic>
#include <mutex>

namespace Vexa {
namespace Client {

class CallControl;

// Why a source was triggered: its cancellation, or the deadline of the control it is.
enum class CancelReason : unsigned char { NONE = 0, CANCELLED = 1, DEADLINE = 2 };

// One party told when a source is triggered, linked into the source's list (no allocation). Either
// a wait's wake (`signal`: it only takes the waited-on lock briefly and notifies, or wakes a poll;
// it never allocates, never runs host code, never throws), or a control below the source (`child`),
// which the source's trigger then triggers in turn. The fields below `child` are the source's: a
// listener is run with no lock held, marked RUNNING meanwhile.
struct CancelListener {
    using Signal = void (*)(CancelListener& self);
    Signal signal = nullptr;
    const CallControl* child = nullptr;

    enum class State : unsigned char { OUT, LISTED, RUNNING };
    CancelListener* prev = nullptr;
    CancelListener* next = nullptr;
    State state = State::OUT;
    bool awaited = false;            // another thread waits for its run to end
    const void* runner = nullptr;    // the thread running it
    bool* unlistenedWhileRunning = nullptr;  // the runner's: set by an unlisten on the runner's thread
};

// A flag set once, and the listeners it runs when it is. IsCancelled() is one atomic load. Cancel()
// may be called from any thread, any number of times; it never allocates, never throws, runs no
// listener under a lock (a listener is taken off the list, run, then marked done), runs them in the
// order they were added, and triggers the controls below it one after another with an explicit
// list (no recursion), so a chain of any depth is triggered in constant stack. A listener taken out
// while another thread runs it is waited for (so a control below is kept alive by its own
// destructor until its triggering is over); one taken out by the thread running it is not.
class CancelSource {
public:
    CancelSource() = default;
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    bool IsCancelled() const noexcept { return m_reason.load(std::memory_order_acquire) != CancelReason::NONE; }
    // Why it was triggered (NONE: not yet).
    CancelReason Reason() const noexcept { return m_reason.load(std::memory_order_acquire); }
    void Cancel() const noexcept { Trigger(CancelReason::CANCELLED); }

    // Adds `listener` unless the source is triggered already: false then, and nothing added.
    bool Listen(CancelListener& listener) const noexcept;
    // Takes `listener` out (nothing when it is not in); returns once no other thread runs it.
    void Unlisten(CancelListener& listener) const noexcept;

protected:
    ~CancelSource() = default;
    // Sets the flag for `reason` (the first reason stays) and runs the listeners below it.
    void Trigger(CancelReason reason) const noexcept;
    // Sets the flag of a source nothing listens to yet.
    void MarkTriggered(CancelReason reason) const noexcept;

private:
    // Under the lock: the first listener, taken off and marked RUNNING (null: none left).
    CancelListener* TakeFirst() const noexcept;
    // `listener`, taken by TakeFirst, has run: it is done (and its waiter woken).
    void Finish(CancelListener& listener) const noexcept;

    mutable std::atomic<CancelReason> m_reason{CancelReason::NONE};
    mutable std::mutex m_mutex;
    mutable CancelListener* m_first = nullptr;
    mutable CancelListener* m_last = nullptr;
};

// A cancellation's own source (CallCancellation's).
class __attribute__((visibility("hidden"))) CancellationSource final : public CancelSource {};

// A wait's registration with a call's control, for the wait's time: made BEFORE the wait takes the
// lock of what it waits on, destroyed after it has let that lock go. At the call's cancellation or
// deadline, `wake(context)` runs (with no lock of the control's held): it takes the waited-on lock
// briefly, then notifies (or wakes a poll), so that no wake-up is lost. A wait checks the call's
// IsCancelled() under its own lock before it sleeps. Registers nothing for a call that carries
// neither a cancellation nor a deadline.
class __attribute__((visibility("hidden"))) CallWake : private CancelListener {
public:
    using Wake = void (*)(const void* context);
    CallWake(const CallControl* control, Wake wake, const void* context) noexcept;
    // A lambda (or other callable) of the caller's frame, which outlives this registration.
    template <typename Callable>
    CallWake(const CallControl* control, Callable& wake) noexcept
        : CallWake(control, &Invoke<Callable>, static_cast<const void*>(&wake)) {}
    template <typename Callable>
    CallWake(const CallControl* control, const Callable&& wake) = delete;
    CallWake(const CallWake&) = delete;
    CallWake& operator=(const CallWake&) = delete;
    ~CallWake();

private:
    template <typename Callable>
    static void Invoke(const void* context) {
        (*static_cast<const Callable*>(context))();
    }
    static void Signal(CancelListener& listener);

    const CallControl* m_control;
    Wake m_wake;
    const void* m_context;
};

}  // namespace Client
}  // namespace Vexa
