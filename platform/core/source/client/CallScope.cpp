#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>

#include <pthread.h>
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

// Where an unlisten waits for a listener another thread runs (rare: one lock for them all). Made
// in storage of its own and never destroyed: a detached thread may wait on it as the process ends.
struct InFlight {
    std::mutex mutex;
    std::condition_variable done;
    Utils::ForkPart fork;  // a forked child makes it anew
};
InFlight& TheInFlight() noexcept {
    alignas(InFlight) static unsigned char storage[sizeof(InFlight)];
    static InFlight* const inFlight = [] {
        auto* made = new (storage) InFlight;
        made->fork.owner = made;
        made->fork.prepare = [](void* owner) noexcept { static_cast<InFlight*>(owner)->mutex.lock(); };
        made->fork.parent = [](void* owner) noexcept { static_cast<InFlight*>(owner)->mutex.unlock(); };
        made->fork.child = [](void* owner) noexcept {
            new (&static_cast<InFlight*>(owner)->mutex) std::mutex;
            new (&static_cast<InFlight*>(owner)->done) std::condition_variable;
        };
        Utils::ForkParts::Add(made->fork);
        return made;
    }();
    return *inFlight;
}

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

// Lets a holder of an opened frame go: the last frees it.
void Release(OpenedFrame& frame) noexcept {
    if (frame.holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete &frame;
}

// Off the top of the thread's chain (its holds let go).
void Pop() noexcept {
    ScopeFrame* frame = t_currentFrame;
    t_currentFrame = frame->outer;
    if (frame->opened) Release(static_cast<OpenedFrame&>(*frame));
}

// The thread's frames closed at the top of its chain come off it (an inner one closed after an
// outer one closed out of order takes that one off too).
void PopClosedFrames() noexcept {
    while (t_currentFrame != nullptr && t_currentFrame->closed.load(std::memory_order_acquire)) Pop();
}

// A thread that ends lets go of what its chain holds: a scope of it still open is then freed by
// its close, wherever that comes. A thread-specific key's destructor does it (a thread_local with a
// destructor would have glibc allocate at its first use, and end the process when that fails).
void EndChain(void*) noexcept {
    while (t_currentFrame != nullptr) Pop();
}

struct ChainKey {
    pthread_key_t key{};
    bool made = false;
};
const ChainKey& TheChainKey() noexcept {
    static const ChainKey chainKey = [] {
        ChainKey made;
        made.made = pthread_key_create(&made.key, &EndChain) == 0;
        return made;
    }();
    return chainKey;
}
thread_local bool t_chainKeySet = false;

// Has the calling thread's chain let go when the thread ends. Throws std::bad_alloc when that
// cannot be arranged (out of memory); a process out of thread-specific keys keeps the frames of
// scopes opened on a thread that ended and closed elsewhere.
void EndChainWithThread() {
    if (t_chainKeySet) return;
    const ChainKey& chainKey = TheChainKey();
    if (chainKey.made && pthread_setspecific(chainKey.key, &t_chainKeySet) != 0) throw std::bad_alloc();
    t_chainKeySet = true;
}

// The bounds of the thread's innermost open scope, shared (null: none).
std::shared_ptr<const CallControl> CurrentBounds() noexcept {
    const ScopeFrame* frame = CallScopeAccess::Current();
    return frame != nullptr ? frame->bounds : nullptr;
}

// A retry's credentials cut at the deadline: the attempts before it may have been sent, the retry
// was not.
const char* StageWords(CallStage stage, bool retry) {
    switch (stage) {
        case CallStage::ATTEMPT_CUT: return ": its attempt was cut at the deadline";
        case CallStage::COMMAND_CUT:
            return retry ? ": its credentials command was cut at the deadline, and its next attempt was not sent"
                         : ": its credentials command was cut at the deadline, and nothing was sent";
        case CallStage::LOOKUP_CUT:
            return retry ? ": its credentials lookup was cut at the deadline, and its next attempt was not sent"
                         : ": its credentials lookup was cut at the deadline, and nothing was sent";
        case CallStage::UNSENT: return ": its attempt was cut at the deadline before it was sent";
        case CallStage::NOT_STARTED: break;
    }
    return ": no attempt starts after it";
}

std::int64_t RoundedMs(CallControl::Clock::duration duration) {
    return std::chrono::round<std::chrono::milliseconds>(duration).count();
}

}  // namespace

// --- the cancel source ---------------------------------------------------------------------------

bool CancelSource::Listen(CancelListener& listener) const noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IsCancelled()) return false;
    listener.next = nullptr;
    listener.prev = m_last;
    (m_last != nullptr ? m_last->next : m_first) = &listener;
    m_last = &listener;
    listener.state = CancelListener::State::LISTED;
    listener.awaited = false;
    return true;
}

void CancelSource::Unlisten(CancelListener& listener) const noexcept {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (listener.state == CancelListener::State::LISTED) {
            (listener.prev != nullptr ? listener.prev->next : m_first) = listener.next;
            (listener.next != nullptr ? listener.next->prev : m_last) = listener.prev;
            listener.prev = listener.next = nullptr;
            listener.state = CancelListener::State::OUT;
            return;
        }
        if (listener.state != CancelListener::State::RUNNING) return;
        // Its own run takes it out: the runner no longer touches it.
        if (listener.runner == &t_threadMark) {
            if (listener.unlistenedWhileRunning != nullptr) *listener.unlistenedWhileRunning = true;
            return;
        }
        listener.awaited = true;
    }
    InFlight& inFlight = TheInFlight();
    std::unique_lock<std::mutex> lock(inFlight.mutex);
    inFlight.done.wait(lock, [&listener] { return listener.state != CancelListener::State::RUNNING; });
}

CancelListener* CancelSource::TakeFirst() const noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    CancelListener* listener = m_first;
    if (listener == nullptr) return nullptr;
    m_first = listener->next;
    (m_first != nullptr ? m_first->prev : m_last) = nullptr;
    listener->prev = listener->next = nullptr;
    listener->state = CancelListener::State::RUNNING;
    listener->runner = &t_threadMark;
    return listener;
}

void CancelSource::Finish(CancelListener& listener) const noexcept {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listener.unlistenedWhileRunning = nullptr;
        if (!listener.awaited) {
            listener.state = CancelListener::State::OUT;
            return;
        }
    }
    // Its unlister waits (and frees it as soon as it sees it done): only the wait's own lock after this.
    InFlight& inFlight = TheInFlight();
    {
        std::lock_guard<std::mutex> lock(inFlight.mutex);
        listener.state = CancelListener::State::OUT;
    }
    inFlight.done.notify_all();
}

void CancelSource::MarkTriggered(CancelReason reason) const noexcept {
    CancelReason none = CancelReason::NONE;
    m_reason.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
}

// Depth first, with the controls being passed on linked through themselves: the source at the top
// hands out its listeners one at a time; a control below is triggered and becomes the top, and the
// listener that reached it stays RUNNING until everything below it is done (so it stays alive).
void CancelSource::Trigger(CancelReason reason) const noexcept {
    CancelReason none = CancelReason::NONE;
    if (!m_reason.compare_exchange_strong(none, reason, std::memory_order_acq_rel)) return;
    const CancelSource* source = this;
    const CallControl* below = nullptr;  // the innermost control being passed on (null: this one)
    for (;;) {
        CancelListener* listener = source->TakeFirst();
        if (listener == nullptr) {
            if (below == nullptr) return;
            const CallControl* done = below;
            CancelListener& reachedBy = *done->m_reachedBy;
            below = done->m_reachedAfter;
            source = below != nullptr ? static_cast<const CancelSource*>(below) : this;
            source->Finish(reachedBy);  // `done` may be destroyed from here on
            continue;
        }
        const CallControl* child = listener->child;
        if (child == nullptr) {
            bool unlistened = false;
            listener->unlistenedWhileRunning = &unlistened;
            listener->signal(*listener);
            if (!unlistened) source->Finish(*listener);
            continue;
        }
        // Triggered once, by whichever source comes first.
        CancelReason childNone = CancelReason::NONE;
        if (!child->m_reason.compare_exchange_strong(childNone, reason, std::memory_order_acq_rel)) {
            source->Finish(*listener);
            continue;
        }
        child->m_reachedBy = listener;
        child->m_reachedAfter = below;
        below = child;
        source = child;
    }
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
    // A deadline that is a parent's comes with the parent's trigger.
    m_timed = HasDeadline() && (!m_parents[0] || deadline < m_parents[0]->deadline) &&
              (!m_parents[1] || deadline < m_parents[1]->deadline);
    m_cancellable = m_own != nullptr || HasDeadline() || (m_parents[0] && m_parents[0]->m_cancellable) ||
                    (m_parents[1] && m_parents[1]->m_cancellable);
    m_timer.fire = &CallControl::DeadlinePassed;
    m_timer.control = this;
}

void CallControl::DeadlinePassed(TimerEntry& timer) noexcept {
    static_cast<DeadlineTimer&>(timer).control->Trigger(CancelReason::DEADLINE);
}

void CallControl::ArmHere() const noexcept {
    if (IsCancelled()) return;
    const CallControl* owner = this;
    while (owner != nullptr && owner->HasDeadline() && !owner->m_timed) {
        const CallControl* const a = owner->m_parents[0].get();
        owner = a != nullptr && a->deadline == owner->deadline ? a : owner->m_parents[1].get();
    }
    if (owner != nullptr && owner->m_timed && !owner->IsCancelled()) CoreTimer::Get().Arm(owner->m_timer, owner->deadline);
}

// A source triggered already triggers this one now: nothing listens to it yet.
void CallControl::ListenToSources() const noexcept {
    const CancelSource* sources[3] = {m_own.get(), m_parents[0].get(), m_parents[1].get()};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] == nullptr) continue;
        m_links[i].child = this;
        if (!sources[i]->Listen(m_links[i])) MarkTriggered(sources[i]->Reason());
    }
}

// Its trigger may be passing through it on another thread: each unlisten waits for that.
CallControl::~CallControl() {
    if (m_timed) CoreTimer::Get().Disarm(m_timer);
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
    auto* made = new CallControl(std::move(own), Saturated(ownDeadline), setAt, std::move(a), std::move(b));
    if (made->m_timed && Clock::now() >= made->deadline) {
        made->MarkTriggered(CancelReason::DEADLINE);
        made->m_timed = false;
    }
    if (made->m_timed && !CoreTimer::Get().Start()) {
        made->m_timed = false;
        Deleter{}(made);
        throw std::bad_alloc();
    }
    std::shared_ptr<const CallControl> control(made, Deleter{});
    control->ListenToSources();
    if (control->m_timed) CoreTimer::Get().Arm(control->m_timer, control->deadline);
    return control;
}

VexaError<CoreErrors> CallControl::CancelledError() {
    return VexaError<CoreErrors>(CoreErrors::USER_CANCELLED, "", "The call was cancelled (CallCancellation)", false);
}

std::string CallControl::DeadlineGiven() const {
    if (deadline < deadlineSetAt)
        return "(CallScope, " + std::to_string(RoundedMs(deadlineSetAt - deadline)) + " ms before the opening of its scope)";
    return "(CallScope, " + std::to_string(RoundedMs(deadline - deadlineSetAt)) + " ms from the opening of its scope)";
}

// "passed N ms ago" says whole milliseconds; the time the scope gave is rounded to the nearest
// millisecond. A deadline is only ever said to have passed once it has, by the same clock.
VexaError<CoreErrors> CallControl::DeadlineError(Clock::time_point now, Stage stage, bool retry) const {
    const std::string given = DeadlineGiven();
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - std::min(now, deadline)).count();
    std::string message = "The call's deadline passed " + std::to_string(late) + " ms ago " + given +
                          StageWords(stage, retry);
    return VexaError<CoreErrors>(CoreErrors::REQUEST_TIMEOUT, "", std::move(message), false);
}

// The forms without `retry` (a first attempt's), which service libraries built before it call.
VexaError<CoreErrors> CallControl::DeadlineError(Clock::time_point now, Stage stage) const {
    return DeadlineError(now, stage, false);
}

std::optional<VexaError<CoreErrors>> CallControl::Ended(Stage stage) const { return Ended(stage, false); }

std::optional<VexaError<CoreErrors>> CallControl::Ended(Stage stage, bool retry) const {
    const CancelReason reason = Reason();
    if (reason == CancelReason::CANCELLED) return CancelledError();
    if (!HasDeadline()) return std::nullopt;
    if (reason == CancelReason::DEADLINE) return DeadlineError(Clock::now(), stage, retry);
    const auto now = Clock::now();
    if (now >= deadline) return DeadlineError(now, stage, retry);
    return std::nullopt;
}

void CallScopeAccess::NoteCut(CallStage stage, const CallControl* of) noexcept {
    ScopeFrame* frame = Current();
    if (frame != nullptr && of != nullptr && frame->bounds.get() == of) frame->cut = stage;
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

// m_thread is the scope's frame (an OpenedFrame), which knows its thread.
void CallScope::Open(const CallCancellation* cancellation, Clock::time_point deadline, Clock::time_point setAt,
                     const std::shared_ptr<const CallControl>& captured) {
    PopClosedFrames();
    EndChainWithThread();
    std::shared_ptr<const CallControl> current = CurrentBounds();
    if (current == captured) current.reset();
    std::shared_ptr<const CallControl> control = CallControl::Make(
        cancellation != nullptr ? cancellation->m_source : nullptr, deadline, setAt, captured, std::move(current));
    auto* frame = new OpenedFrame;
    frame->bounds = control;
    frame->opened = true;
    frame->thread = &t_threadMark;
    frame->outer = t_currentFrame;
    t_currentFrame = frame;
    m_control = std::move(control);
    m_thread = frame;
}

// A cancelled thread's unwind passes here too: the thread's scopes are given back in order.
CallScope::~CallScope() {
    if (!m_control) return;
    auto& frame = *static_cast<OpenedFrame*>(const_cast<void*>(m_thread));
    if (frame.thread != &t_threadMark) {
        Utils::Logging::LogError(kScopeLogTag,
                                 "A CallScope was closed on a thread other than the one that opened it: it no longer "
                                 "applies to that thread's calls");
        frame.closed.store(true, std::memory_order_release);
        Release(frame);
        return;
    }
    if (t_currentFrame != &frame) {
        Utils::Logging::LogError(kScopeLogTag,
                                 "A CallScope was closed while a scope opened inside it was still open: it stays "
                                 "in force until that one is closed");
    }
    frame.closed.store(true, std::memory_order_release);
    Release(frame);
    PopClosedFrames();
}

CallRunScope::CallRunScope(const CallContext& captured, ScopeFrame::Clock::time_point submitted) {
    PopClosedFrames();
    const std::shared_ptr<const CallControl>& own = CallScopeAccess::ControlOf(captured);
    std::shared_ptr<const CallControl> current = CurrentBounds();
    if (own != nullptr && current != nullptr && current != own) {
        m_frame.bounds = CallControl::Make(nullptr, CallControl::Clock::time_point::max(),
                                           CallControl::Clock::time_point(), own, std::move(current));
    } else {
        m_frame.bounds = own != nullptr ? own : std::move(current);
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
}

}  // namespace Client
}  // namespace Vexa
