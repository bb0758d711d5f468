#pragma once

// How a call's bounds reach the waits of the call: a cancellation is a source that wakes the waits
// registered with it, and every wait of a call registers with the call's control (CallControl.h)
// for as long as it waits. Not part of the installed headers.

#include <atomic>
#include <mutex>

namespace Vexa {
namespace Client {

class CallControl;

// One party told when a source is cancelled, linked into the source's list (no allocation). Either
// a wait's wake (`signal`, run under the source's lock: it only takes the waited-on lock briefly and
// notifies, or wakes a poll; it never allocates, never runs host code, never throws), or a control
// below the source (`child`), which the source's Cancel() then cancels in turn.
struct CancelListener {
    using Signal = void (*)(CancelListener& self);
    Signal signal = nullptr;
    const CallControl* child = nullptr;
    CancelListener* prev = nullptr;
    CancelListener* next = nullptr;
    bool listed = false;
};

// A flag set once, and the listeners it wakes when it is. IsCancelled() is one atomic load.
// Cancel() may be called from any thread, any number of times; it never allocates, never blocks
// for longer than its listeners' signals, and cancels the controls below it one after another (not
// by recursion), so a chain of any depth is cancelled in constant stack.
class CancelSource {
public:
    CancelSource() = default;
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    bool IsCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    void Cancel() const noexcept;

    // Adds `listener` unless the source is cancelled already: false then, and nothing added.
    bool Listen(CancelListener& listener) const noexcept;
    // Takes `listener` out (nothing when it is not in).
    void Unlisten(CancelListener& listener) const noexcept;

protected:
    ~CancelSource() = default;
    // Under the lock: signals each wait, and marks each control below that was not cancelled yet,
    // pinned and put on `pending` for the caller to signal in its turn.
    void SignalListeners(const CallControl*& pending) const noexcept;
    // Signals the controls on `pending`, and those they put there, one at a time.
    static void Drain(const CallControl*& pending) noexcept;

    mutable std::atomic<bool> m_cancelled{false};

private:
    mutable std::mutex m_mutex;
    mutable CancelListener* m_first = nullptr;
};

// A cancellation's own source (CallCancellation's).
class __attribute__((visibility("hidden"))) CancellationSource final : public CancelSource {};

// A wait's registration with a call's control, for the wait's time: made BEFORE the wait takes the
// lock of what it waits on, destroyed after it has let that lock go. At the call's cancellation,
// `wake(context)` runs under the control's lock: it takes the waited-on lock briefly, then
// notifies (or wakes a poll), so that no wake-up is lost and the lock order is always the control's,
// then the waited-on one. A wait checks the call's IsCancelled() under its own lock before it
// sleeps. Registers nothing for a call that carries no cancellation.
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
