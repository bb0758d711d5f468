#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <algorithm>
#include <string>
#include <utility>

namespace Vexa {
namespace Client {

thread_local ScopeFrame* t_currentFrame = nullptr;

namespace {

constexpr char kScopeLogTag[] = "CallScope";

// Its address tells the threads apart.
thread_local char t_threadMark;

// The controls whose last holder let them go on this thread while another one was being
// destroyed here: destroyed after it, one at a time (a chain is destroyed in constant stack).
thread_local const CallControl* t_doomed = nullptr;
thread_local bool t_destroying = false;

// A deadline before the clock's epoch has passed as surely as the epoch has: taken as the epoch,
// so that no arithmetic on it overflows.
CallScope::Clock::time_point Saturated(CallScope::Clock::time_point deadline) {
    return std::max(deadline, CallScope::Clock::time_point());
}

// A timeout too long for the clock is no deadline; a negative one has passed.
CallScope::Clock::time_point DeadlineIn(std::chrono::milliseconds timeout, CallScope::Clock::time_point now) {
    if (timeout.count() < 0) return now;
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(CallScope::Clock::time_point::max() - now))
        return CallScope::Clock::time_point::max();
    return now + timeout;
}

// The thread's frames closed at the top of its chain come off it (an inner one closed after an
// outer one closed out of order takes that one off too).
void PopClosedFrames() noexcept {
    while (t_currentFrame != nullptr && t_currentFrame->closed.load(std::memory_order_relaxed)) {
        ScopeFrame* frame = t_currentFrame;
        t_currentFrame = frame->outer;
        std::shared_ptr<const CallControl> hold = std::move(frame->hold);
    }
}

// The bounds of the thread's innermost open scope, shared (null: none).
std::shared_ptr<const CallControl> CurrentBounds() noexcept {
    const CallControl* bounds = CallScopeAccess::CurrentControl();
    return bounds != nullptr ? bounds->shared_from_this() : nullptr;
}

std::int64_t RoundedMs(CallControl::Clock::duration duration) {
    return std::chrono::round<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// --- the cancel source ---------------------------------------------------------------------------

bool CancelSource::Listen(CancelListener& listener) const noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IsCancelled()) return false;
    listener.prev = nullptr;
    listener.next = m_first;
    if (m_first != nullptr) m_first->prev = &listener;
    m_first = &listener;
    listener.listed = true;
    return true;
}

void CancelSource::Unlisten(CancelListener& listener) const noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!listener.listed) return;
    if (listener.prev != nullptr) listener.prev->next = listener.next;
    if (listener.next != nullptr) listener.next->prev = listener.prev;
    if (m_first == &listener) m_first = listener.next;
    listener.prev = listener.next = nullptr;
    listener.listed = false;
}

void CancelSource::SignalListeners(const CallControl*& pending) const noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CancelListener* listener = m_first; listener != nullptr; listener = listener->next) {
        const CallControl* child = listener->child;
        if (child == nullptr) {
            listener->signal(*listener);
            continue;
        }
        // The child's flag is set once, by whichever parent comes first; one whose last holder is
        // letting it go has no wait left to wake.
        if (child->m_cancelled.exchange(true, std::memory_order_acq_rel)) continue;
        std::shared_ptr<const CallControl> pin = child->weak_from_this().lock();
        if (!pin) continue;
        child->m_pin = std::move(pin);
        child->m_nextPending = pending;
        pending = child;
    }
}

void CancelSource::Drain(const CallControl*& pending) noexcept {
    while (pending != nullptr) {
        const CallControl* control = pending;
        pending = control->m_nextPending;
        control->m_nextPending = nullptr;
        control->SignalListeners(pending);
        std::shared_ptr<const CallControl> pin = std::move(control->m_pin);
    }
}

void CancelSource::Cancel() const noexcept {
    if (m_cancelled.exchange(true, std::memory_order_acq_rel)) return;
    const CallControl* pending = nullptr;
    SignalListeners(pending);
    Drain(pending);
}

CallWake::CallWake(const CallControl* control, Wake wake, const void* context) noexcept
    : m_control(control != nullptr && control->IsCancellable() ? control : nullptr), m_wake(wake), m_context(context) {
    signal = &CallWake::Signal;
    if (m_control != nullptr) m_control->Listen(*this);
}

CallWake::~CallWake() {
    if (m_control != nullptr) m_control->Unlisten(*this);
}

void CallWake::Signal(CancelListener& listener) {
    auto& wake = static_cast<CallWake&>(listener);
    wake.m_wake(wake.m_context);
}

// --- the controls --------------------------------------------------------------------------------

CallControl::CallControl(std::shared_ptr<const CancelSource> own, Clock::time_point ownDeadline,
                         Clock::time_point setAt, std::shared_ptr<const CallControl> a,
                         std::shared_ptr<const CallControl> b) noexcept
    : deadline(std::min({ownDeadline, a ? a->deadline : Clock::time_point::max(),
                         b ? b->deadline : Clock::time_point::max()})),
      deadlineSetAt(deadline == ownDeadline ? setAt
                    : a && deadline == a->deadline ? a->deadlineSetAt
                    : b ? b->deadlineSetAt
                        : setAt),
      m_own(std::move(own)),
      m_parents{std::move(a), std::move(b)} {
    frame.bounds = this;
    m_cancellable = m_own != nullptr || (m_parents[0] && m_parents[0]->m_cancellable) ||
                    (m_parents[1] && m_parents[1]->m_cancellable);
}

// Once the control is shared: a source's cancellation pins it through its weak reference, which
// the shared pointer has set by then.
void CallControl::ListenToSources() const noexcept {
    const CancelSource* sources[3] = {m_own.get(), m_parents[0].get(), m_parents[1].get()};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] == nullptr) continue;
        m_links[i].child = this;
        // A source cancelled already cancels this one now: nothing listens to it yet.
        if (!sources[i]->Listen(m_links[i])) m_cancelled.store(true, std::memory_order_release);
    }
}

CallControl::~CallControl() {
    const CancelSource* sources[3] = {m_own.get(), m_parents[0].get(), m_parents[1].get()};
    for (int i = 0; i < 3; ++i)
        if (sources[i] != nullptr) sources[i]->Unlisten(m_links[i]);
}

// The parents a control holds are let go as it is destroyed: one whose last holder that was is
// destroyed after it, not inside it.
void CallControl::Deleter::operator()(const CallControl* control) const noexcept {
    control->m_nextDoomed = t_doomed;
    t_doomed = control;
    if (t_destroying) return;
    t_destroying = true;
    while (t_doomed != nullptr) {
        const CallControl* next = t_doomed;
        t_doomed = next->m_nextDoomed;
        delete next;
    }
    t_destroying = false;
}

std::shared_ptr<const CallControl> CallControl::Make(std::shared_ptr<const CancelSource> own,
                                                     Clock::time_point ownDeadline, Clock::time_point setAt,
                                                     std::shared_ptr<const CallControl> a,
                                                     std::shared_ptr<const CallControl> b) {
    std::shared_ptr<const CallControl> control(
        new CallControl(std::move(own), Saturated(ownDeadline), setAt, std::move(a), std::move(b)), Deleter{});
    control->ListenToSources();
    return control;
}

VexaError<CoreErrors> CallControl::CancelledError() {
    return VexaError<CoreErrors>(CoreErrors::USER_CANCELLED, "", "The call was cancelled (CallCancellation)", false);
}

// The words stay true to the millisecond: "passed N ms ago" says at least N whole milliseconds, and
// a deadline not passed yet by this clock (an attempt cut a hair before it) is not said to have
// passed; the time the scope gave is rounded to the nearest millisecond.
VexaError<CoreErrors> CallControl::DeadlineError(Clock::time_point now, Stage stage) const {
    const std::string given = "(CallScope, " + std::to_string(RoundedMs(deadline - std::min(deadline, deadlineSetAt))) +
                              " ms from the opening of its scope)";
    std::string message;
    if (now < deadline) {
        message = "The call's attempt was cut at its deadline " + given;
    } else {
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - deadline).count();
        message = "The call's deadline passed " + std::to_string(late) + " ms ago " + given +
                  (stage == Stage::ATTEMPT_CUT ? ": its attempt was cut at the deadline"
                                               : ": no attempt starts after it");
    }
    return VexaError<CoreErrors>(CoreErrors::REQUEST_TIMEOUT, "", std::move(message), false);
}

std::optional<VexaError<CoreErrors>> CallControl::Ended(Stage stage, Clock::duration margin) const {
    if (IsCancelled()) return CancelledError();
    if (!HasDeadline()) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline || deadline - now < margin) return DeadlineError(now, stage);
    return std::nullopt;
}

const CallControl* CallScopeAccess::ControlOf(const Http::HttpRequest& request) { return request.m_callControl.get(); }

// --- the scopes ----------------------------------------------------------------------------------

CallCancellation::CallCancellation() : m_source(std::make_shared<CancellationSource>()) {}

void CallCancellation::Cancel() const noexcept { m_source->Cancel(); }

bool CallCancellation::IsCancelled() const noexcept { return m_source->IsCancelled(); }

CallContext CallContext::Current() {
    CallContext context;
    context.m_control = CurrentBounds();
    return context;
}

CallScope::CallScope(const CallCancellation& cancellation) {
    Open(&cancellation, Clock::time_point::max(), Clock::time_point(), nullptr);
}

CallScope::CallScope(Clock::time_point deadline) { Open(nullptr, deadline, Clock::now(), nullptr); }

CallScope::CallScope(std::chrono::milliseconds timeout) {
    const auto now = Clock::now();
    Open(nullptr, DeadlineIn(timeout, now), now, nullptr);
}

CallScope::CallScope(const CallCancellation& cancellation, Clock::time_point deadline) {
    Open(&cancellation, deadline, Clock::now(), nullptr);
}

CallScope::CallScope(const CallCancellation& cancellation, std::chrono::milliseconds timeout) {
    const auto now = Clock::now();
    Open(&cancellation, DeadlineIn(timeout, now), now, nullptr);
}

CallScope::CallScope(const CallContext& captured) {
    if (!captured.IsEmpty()) Open(nullptr, Clock::time_point::max(), Clock::time_point(), captured.m_control);
}

void CallScope::Open(const CallCancellation* cancellation, Clock::time_point deadline, Clock::time_point setAt,
                     const std::shared_ptr<const CallControl>& captured) {
    PopClosedFrames();
    std::shared_ptr<const CallControl> current = CurrentBounds();
    if (current == captured) current.reset();
    m_control = CallControl::Make(cancellation != nullptr ? cancellation->m_source : nullptr, deadline, setAt,
                                  captured, std::move(current));
    ScopeFrame& frame = m_control->frame;
    frame.outer = t_currentFrame;
    frame.hold = m_control;
    m_thread = &t_threadMark;
    t_currentFrame = &frame;
}

// A cancelled thread's unwind passes here too: the thread's scopes are given back in order.
CallScope::~CallScope() {
    if (!m_control) return;
    ScopeFrame& frame = m_control->frame;
    if (m_thread != &t_threadMark) {
        Utils::Logging::LogError(kScopeLogTag,
                                 "A CallScope was closed on a thread other than the one that opened it: it no longer "
                                 "applies to that thread's calls");
        frame.closed.store(true, std::memory_order_relaxed);
        return;
    }
    if (t_currentFrame != &frame) {
        Utils::Logging::LogError(kScopeLogTag,
                                 "A CallScope was closed while a scope opened inside it was still open: it stays "
                                 "in force until that one is closed");
    }
    frame.closed.store(true, std::memory_order_relaxed);
    PopClosedFrames();
}

CallRunScope::CallRunScope(const CallContext& captured, ScopeFrame::Clock::time_point submitted) {
    PopClosedFrames();
    const std::shared_ptr<const CallControl>& own = CallScopeAccess::ControlOf(captured);
    const CallControl* current = CallScopeAccess::CurrentControl();
    if (own != nullptr && current != nullptr && current != own.get()) {
        m_frame.hold = CallControl::Make(nullptr, CallControl::Clock::time_point::max(), CallControl::Clock::time_point(),
                                         own, current->shared_from_this());
        m_frame.bounds = m_frame.hold.get();
    } else {
        m_frame.bounds = own != nullptr ? own.get() : current;
    }
    m_frame.submitted = submitted;
    m_frame.outer = t_currentFrame;
    t_currentFrame = &m_frame;
}

// The frame lives on this stack: a frame a host part left open above it (a scope it made on the
// heap and never closed) is unlinked from it, so that the chain never reaches this frame once it
// is gone.
CallRunScope::~CallRunScope() {
    m_frame.closed.store(true, std::memory_order_relaxed);
    for (ScopeFrame* above = t_currentFrame; above != nullptr && above != &m_frame; above = above->outer) {
        if (above->outer == &m_frame) above->outer = m_frame.outer;
    }
    PopClosedFrames();
    std::shared_ptr<const CallControl> hold = std::move(m_frame.hold);
}

}  // namespace Client
}  // namespace Vexa
