#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/HostPartCall.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/ForkParts.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/threading/Executor.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vexa {
namespace Client {

namespace {

constexpr const char* kCallDropped = "The executor dropped the asynchronous call without running it";
constexpr const char* kCallRefused =
    "The executor refused the asynchronous call (its queue is full, or it is shutting down)";
constexpr const char* kExecutorThrew = "The executor threw an exception";
constexpr const char* kCallCancelled = "The thread running the asynchronous call was cancelled";

// The reserve's slots: taken only when operator new fails, so a Callable started while memory runs
// out still gets a future, ready with that error.
constexpr std::size_t kReserveSlots = 6;
alignas(std::max_align_t) unsigned char g_reserve[kReserveSlots][AsyncCall::kReserveSlotSize];
std::atomic<bool> g_reserveTaken[kReserveSlots];

}  // namespace

// A queued call made inside a scope, as the watch knows it: registered with the call's control
// (its cancellation or deadline puts it on the due list). Made before the call is handed to the
// executor; taken out of the watch when the call starts to run, and when it is destroyed.
struct AsyncCall::Watch : CancelListener {
    std::weak_ptr<AsyncCall> call;
    const CallControl* control = nullptr;
    std::uint32_t forks = 0;  // the process's fork count when it was watched (see ForkParts)
    bool listening = false;
    bool due = false;
    Watch* prevDue = nullptr;
    Watch* nextDue = nullptr;
};

// Ends the queued calls whose scope ended them: nothing else runs for a call that waits in an
// executor's queue. A call's cancellation or deadline (one trigger of its control) puts it on the
// due list at once (its listener), in the order the calls were queued under that control. The
// calls due are ended by "ender" threads, one at a time in the order of the due list: the next
// call is taken once the handler of the one before has returned, or has run for
// QUEUED_CALL_ENDER_GRACE (counted from its entry, however long the thread that took the call was
// kept from running before it). A handler that blocks so holds up no other call's end for longer
// than the grace: an idle ender takes the next call, or another is started, up to
// QUEUED_CALL_ENDERS. An ender idle for QUEUED_CALL_ENDER_IDLE ends. The core's timer thread
// (CoreTimer) looks after the grace; when an ender is wanted and no thread can be started (memory
// or threads run out), that thread ends the first call due itself, and tries for an ender again at
// the next: a call due always ends, and a handler that blocks then holds up the timer thread (and
// the deadlines it ends) only while no thread can be made. No exception leaves any of these
// threads' functions: nothing in their loops allocates but the start of a thread, whose failure is
// caught, and the ending of a call, which ends it for want of memory. The timer's lock is never
// taken under the watch's.
//
// A forked child starts with no ender and nothing due: the calls queued before the fork are the
// parent's, which ends them; the child never runs their handlers, even when their controls are
// triggered in it.
class QueuedCallWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t QUEUED_CALL_ENDERS = 16;
    static constexpr std::chrono::milliseconds QUEUED_CALL_ENDER_GRACE{100};
    static constexpr std::chrono::seconds QUEUED_CALL_ENDER_IDLE{1};

    // Made in storage of its own (making it allocates nothing, so it is always there) and never
    // destroyed: detached threads use it until the process ends.
    static QueuedCallWatch* Get() noexcept {
        alignas(QueuedCallWatch) static unsigned char storage[sizeof(QueuedCallWatch)];
        static QueuedCallWatch* const watch = new (storage) QueuedCallWatch;
        return watch;
    }

    // False when the call cannot be watched (out of memory, no timer thread to be had): it is then
    // not in the watch.
    bool Add(const std::shared_ptr<AsyncCall>& call) noexcept {
        const CallControl* control = CallScopeAccess::ControlOf(call->m_context).get();
        if (control == nullptr || !control->IsCancellable()) return true;
        if (!CoreTimer::Get().Start()) return false;
        // A control made before a fork is armed again in the child, whose timer started empty.
        if (Utils::ForkParts::Count() != 0) control->ArmHere();
        try {
            call->m_watch.reset(new AsyncCall::Watch);
        } catch (const std::exception&) {
            return false;
        }
        AsyncCall::Watch& watch = *call->m_watch;
        watch.call = call;
        watch.control = control;
        watch.forks = Utils::ForkParts::Count();
        watch.signal = &QueuedCallWatch::Signal;
        watch.listening = true;
        // Triggered already: due now.
        if (!control->Listen(watch)) {
            watch.listening = false;
            Signal(watch);
        }
        return true;
    }

    // On the ender that took a call due: the call's handler is being entered. The next call due is
    // taken once this handler has returned, or a grace from now.
    void Entering(const AsyncCall& call) noexcept {
        bool look = false;
        Clock::time_point at;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            look = m_taken == &call && Taken();
            at = m_lastBusyStart + QUEUED_CALL_ENDER_GRACE;
        }
        if (look) CoreTimer::Get().Arm(m_look, at);
    }

    // Takes `watch` out of every list; the watch's call is being destroyed or has started.
    void Remove(AsyncCall::Watch& watch) noexcept {
        if (watch.listening) watch.control->Unlisten(watch);
        watch.listening = false;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (watch.due) Unlink(watch);
    }

private:
    using Watch = AsyncCall::Watch;

    QueuedCallWatch() {
        m_look.fire = &QueuedCallWatch::Look;
        m_fork.owner = this;
        m_fork.prepare = [](void* owner) noexcept { static_cast<QueuedCallWatch*>(owner)->m_mutex.lock(); };
        m_fork.parent = [](void* owner) noexcept { static_cast<QueuedCallWatch*>(owner)->m_mutex.unlock(); };
        m_fork.child = [](void* owner) noexcept { static_cast<QueuedCallWatch*>(owner)->StartAfresh(); };
        Utils::ForkParts::Add(m_fork);
    }

    // In a forked child: its lock free, no ender (the parent's threads are not here), nothing due.
    void StartAfresh() noexcept {
        new (&m_mutex) std::mutex;
        new (&m_enderWake) std::condition_variable;
        while (m_dueFirst != nullptr) Unlink(*m_dueFirst);
        m_enders = 0;
        m_idleEnders = 0;
        m_busy = 0;
        m_taken = nullptr;
    }

    // The call's cancellation or deadline: the call is due (in the process that queued it).
    static void Signal(CancelListener& listener) {
        Watch& watch = static_cast<Watch&>(listener);
        if (watch.forks != Utils::ForkParts::Count()) return;
        QueuedCallWatch& self = *Get();
        bool look = false;
        {
            std::lock_guard<std::mutex> lock(self.m_mutex);
            look = self.MakeDue(watch);
        }
        if (look) CoreTimer::Get().Arm(self.m_look, Clock::now());
    }

    // Under the lock. True when the timer thread is to look at the due list now.
    bool MakeDue(Watch& watch) noexcept {
        if (watch.due) return false;
        watch.due = true;
        watch.nextDue = nullptr;
        watch.prevDue = m_dueLast;
        (m_dueLast != nullptr ? m_dueLast->nextDue : m_dueFirst) = &watch;
        m_dueLast = &watch;
        if (m_idleEnders == 0 || !MayTake(Clock::now())) return true;
        m_enderWake.notify_one();
        return false;
    }

    // Under the lock: takes a call off the due list.
    void Unlink(Watch& watch) noexcept {
        (watch.prevDue != nullptr ? watch.prevDue->nextDue : m_dueFirst) = watch.nextDue;
        (watch.nextDue != nullptr ? watch.nextDue->prevDue : m_dueLast) = watch.prevDue;
        watch.prevDue = watch.nextDue = nullptr;
        watch.due = false;
    }

    // Under the lock: the call taken last is in its handler (or was found ended), from now. True
    // when the timer thread is to look at the due list (after the grace).
    bool Taken() noexcept {
        m_taken = nullptr;
        m_lastBusyStart = Clock::now();
        return m_dueFirst != nullptr;
    }

    // Under the lock: whether the first call due may be taken at `now`: none is short of its
    // handler, and every handler the enders are in was entered a grace ago or more.
    bool MayTake(Clock::time_point now) const noexcept {
        return m_dueFirst != nullptr && m_taken == nullptr && (m_busy == 0 || now - m_lastBusyStart >= QUEUED_CALL_ENDER_GRACE);
    }

    // On the timer thread: lets an idle ender take the first call due, or starts one, once it may be
    // taken; else looks again when it may.
    static void Look(TimerEntry&) noexcept { Get()->LookForEnders(); }

    void LookForEnders() noexcept {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (!MayTake(now)) {
                // A call short of its handler looks again at its entry; a handler entered lately
                // lets the next call through after the grace (or at its end).
                const bool later = m_dueFirst != nullptr && m_taken == nullptr;
                const Clock::time_point at = m_lastBusyStart + QUEUED_CALL_ENDER_GRACE;  // read under the lock
                lock.unlock();
                if (later) CoreTimer::Get().Arm(m_look, at);
                return;
            }
            if (m_idleEnders > 0) {
                m_enderWake.notify_one();
                return;
            }
            // Every ender is in a handler: one that ends takes the next call.
            if (m_enders >= QUEUED_CALL_ENDERS) return;
            bool started = false;
            try {
                std::thread(&QueuedCallWatch::End, this).detach();
                started = true;
            } catch (const std::exception&) {
            }
            if (started) {
                ++m_enders;
                ++m_idleEnders;
            } else if (std::shared_ptr<AsyncCall> call = TakeFirstDue()) {
                // No thread to be had now: this one ends the call.
                EndOutsideTheLock(lock, std::move(call));
            }
        }
    }

    // An ender: ends the calls due, one at a time.
    void End() noexcept {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!MayTake(Clock::now())) {
                const bool work =
                    m_enderWake.wait_for(lock, QUEUED_CALL_ENDER_IDLE, [this] { return MayTake(Clock::now()); });
                if (!work) break;
            }
            std::shared_ptr<AsyncCall> call = TakeFirstDue();
            if (!call) continue;
            --m_idleEnders;
            EndOutsideTheLock(lock, std::move(call));
            ++m_idleEnders;
        }
        --m_idleEnders;
        --m_enders;
    }

    // Under the lock, when a call may be taken: takes the first call due off the list (null when
    // it is being destroyed).
    std::shared_ptr<AsyncCall> TakeFirstDue() noexcept {
        Watch& watch = *m_dueFirst;
        Unlink(watch);
        std::shared_ptr<AsyncCall> call = watch.call.lock();
        if (call) {
            m_taken = call.get();
            ++m_busy;
        }
        return call;
    }

    // Ends the call taken outside the lock: the last hold of a call destroys its handler, host code
    // that may start another call. A call found ended (its task ran meanwhile) never enters its
    // handler here. Once it is let go, the next call due may be taken at once (on this thread
    // first, as it returns to its loop).
    void EndOutsideTheLock(std::unique_lock<std::mutex>& lock, std::shared_ptr<AsyncCall> call) noexcept {
        lock.unlock();
        call->EndQueued();
        lock.lock();
        const bool look = m_taken == call.get() && Taken();
        lock.unlock();
        if (look) CoreTimer::Get().Arm(m_look, Clock::now());
        call.reset();
        lock.lock();
        --m_busy;
    }

    std::mutex m_mutex;
    std::condition_variable m_enderWake;  // the enders'
    TimerEntry m_look;                    // the timer thread's look for enders wanted
    Utils::ForkPart m_fork;
    Watch* m_dueFirst = nullptr;
    Watch* m_dueLast = nullptr;
    std::size_t m_enders = 0;
    std::size_t m_idleEnders = 0;
    std::size_t m_busy = 0;  // calls taken and not yet let go (by enders, or the timer thread)
    const AsyncCall* m_taken = nullptr;  // a call taken off the due list, short of its handler
    Clock::time_point m_lastBusyStart{};  // the entry into the handler of the call taken last
};

AsyncCall::AsyncCall(const void* client, const std::atomic<bool>& initialized, bool waited)
    : m_client(client),
      m_initialized(&initialized),
      m_context(CallContext::Current()),
      m_submitted(std::chrono::steady_clock::now()),
      m_waited(waited) {}

void AsyncCall::Unwatch() noexcept {
    if (!m_watch) return;
    QueuedCallWatch::Get()->Remove(*m_watch);
}

// On an ender: the gate tells whether the client may still be handed to the handler.
void AsyncCall::EndQueued() {
    if (m_finished.load()) return;
    AsyncCallGate::Pass pass(*m_gate);
    Finish(pass.IsOpen() && m_initialized->load() ? m_client : nullptr, Ending::SCOPE_ENDED);
}

AsyncCall::~AsyncCall() { Unwatch(); }

bool AsyncCall::CaughtOutOfMemory() { return HostPartCall::Caught() == HostPartCall::Ending::OUT_OF_MEMORY; }

VexaError<CoreErrors> AsyncCall::OutOfMemoryError() {
    return VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", "Out of memory during the call", false);
}

void AsyncCall::KeepOutOfMemoryError(void (*keep)(void* where, VexaError<CoreErrors>&& error), void* where) {
    try {
        return keep(where, OutOfMemoryError());
    } catch (const std::bad_alloc&) {
    }
    try {
        return keep(where, VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", "Out of memory", false));
    } catch (const std::bad_alloc&) {
    }
    keep(where, VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, false));
}

void* AsyncCall::TakeReserve(std::size_t bytes) noexcept {
    if (bytes > kReserveSlotSize) return nullptr;
    for (std::size_t i = 0; i < kReserveSlots; ++i)
        if (!g_reserveTaken[i].exchange(true)) return g_reserve[i];
    return nullptr;
}

bool AsyncCall::GiveReserve(void* memory) noexcept {
    for (std::size_t i = 0; i < kReserveSlots; ++i) {
        if (memory == g_reserve[i]) {
            g_reserveTaken[i].store(false);
            return true;
        }
    }
    return false;
}

const char* AsyncCall::OperationName() const { return m_request ? m_request->GetServiceRequestName() : ""; }

void AsyncCall::Start(std::unique_ptr<AsyncCall> made, const void* client, const std::atomic<bool>& initialized) {
    std::shared_ptr<AsyncCall> call;
    std::shared_ptr<Utils::Threading::Executor> executor;
    std::function<void()> task;
    bool outOfMemory = false;
    try {
        std::shared_ptr<AsyncCallGate> gate;
        if (initialized.load()) gate = AsyncCallGate::Find(client);
        if (gate) executor = gate->GetExecutor();
        if (!executor) gate.reset();
        made->m_gate = std::move(gate);
        call = std::move(made);
        if (executor) task = [call] { call->RunTask(); };
    } catch (...) {
        if (!CaughtOutOfMemory()) throw;
        outOfMemory = true;
    }
    if (outOfMemory) return (call ? *call : *made).Finish(client, Ending::OUT_OF_MEMORY);
    // A client that is not initialised (never, or shut down), or whose gate could not be made: the
    // operation gives its own answer, on the caller's thread.
    if (!executor) return call->Finish(client, Ending::RUN);
    // A call made inside a scope is watched while it is queued. One that cannot be watched ends at
    // once, unstarted.
    if (!call->m_context.IsEmpty()) {
        if (!QueuedCallWatch::Get()->Add(call)) return call->Finish(client, Ending::OUT_OF_MEMORY);
    }
    // A handler waiting for a Callable of its own pool, which has no thread free: run it here.
    if (call->m_waited) {
        const auto* pool = dynamic_cast<const Utils::Threading::DefaultExecutor*>(executor.get());
        if (pool != nullptr && pool->IsFullForOwnThread()) return call->RunTask();
    }

    bool accepted = false;
    const auto ending = HostPartCall::Duty([&] { accepted = executor->Submit(std::move(task)); });
    if (ending == HostPartCall::Ending::OUT_OF_MEMORY) {
        call->Finish(client, Ending::OUT_OF_MEMORY);
    } else if (ending == HostPartCall::Ending::FAILED) {
        Utils::Logging::LogError(call->OperationName(), kExecutorThrew);
        call->Finish(client, Ending::REFUSED, kExecutorThrew);
    } else if (!accepted) {
        Utils::Logging::LogError(call->OperationName(), kCallRefused);
        call->Finish(client, Ending::REFUSED, kCallRefused);
    }
}

// On the executor. Past an open gate the client lives until the pass ends, after the handler. A
// client shut down or destroyed before the call ran is not handed to the handler.
void AsyncCall::RunTask() {
    Unwatch();
    if (m_finished.load()) return;  // ended already (an executor that threw after queueing it, its scope)
    m_started = true;
    AsyncCallGate::Pass pass(*m_gate);
    if (!pass.IsOpen() || !m_initialized->load()) return Finish(nullptr, Ending::NOT_INITIALIZED);
    Finish(m_client, Ending::RUN);
}

void AsyncCall::EndIfUnfinished() {
    if (!m_finished.load()) Finish(nullptr, Ending::REFUSED, m_started ? kCallCancelled : kCallDropped);
}

void AsyncCall::Keep(const void* client, Ending ending, const char* message) {
    switch (ending) {
        case Ending::RUN: {
            // The operation runs inside the scopes its caller had open (and an asynchronous call's
            // first attempt counts from its submission).
            const CallRunScope scope(m_context, m_submitted);
            return RunOperation(client);
        }
        case Ending::SCOPE_ENDED: {
            const CallControl& control = *CallScopeAccess::ControlOf(m_context);
            return KeepError(control.Reason() == CancelReason::CANCELLED ? CallControl::CancelledError()
                                                                         : control.DeadlineError(CallControl::Clock::now()));
        }
        case Ending::NOT_INITIALIZED: {
            // The operation's own refusal of a client that is not initialised (the client itself
            // may no longer be asked).
            const char* operationName = OperationName();
            Utils::Logging::LogError(operationName, std::string("Unable to call ") + operationName +
                                                        ": client is not initialized (or already terminated)");
            return KeepError(VexaError<CoreErrors>(CoreErrors::NOT_INITIALIZED, "NOT_INITIALIZED",
                                                   "Client is not initialized or already terminated", false));
        }
        case Ending::OUT_OF_MEMORY:
            return KeepOutOfMemory();
        case Ending::REFUSED:
            return KeepError(VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", message, false));
    }
}

// The one place a call ends: the call is claimed, its outcome made and handed on once. A thread
// cancelled while the outcome is made (inside the operation) gives the claim back as it unwinds,
// so the call ends in its piece's destructor.
void AsyncCall::Finish(const void* client, Ending ending, const char* message) {
    if (m_finished.exchange(true)) return;
    struct Claim {
        std::atomic<bool>& finished;
        bool kept = false;
        ~Claim() {
            if (!kept) finished.store(false);
        }
    } claim{m_finished};
    try {
        Keep(client, ending, message);
    } catch (...) {
        if (!CaughtOutOfMemory()) throw;
        KeepOutOfMemory();
    }
    claim.kept = true;
    // A queued call ended by its scope is ended by the watch, which lets the next call due through
    // once this one's handler is entered.
    if (ending == Ending::SCOPE_ENDED) QueuedCallWatch::Get()->Entering(*this);
    struct Delivery {
        AsyncCall& call;
        const void* client;
    } delivery{*this, client};
    DeliverToHandler(
        OperationName(), [](void* part) { static_cast<Delivery*>(part)->call.Deliver(static_cast<Delivery*>(part)->client); },
        &delivery);
}

// A call ended for want of memory still ends, and no exception leaves the destructor or thread
// that ends it.
void AsyncCall::KeepOutOfMemory() {
    KeepOutOfMemoryError([this](const VexaError<CoreErrors>& error) { KeepError(error); });
}

void AsyncCall::DeliverToHandler(const char* operationName, void (*invoke)(void* part), void* part) {
    const auto delivered = HostPartCall::Duty(invoke, part);
    if (delivered != HostPartCall::Ending::RAN) {
        Utils::Logging::LogError(operationName, delivered == HostPartCall::Ending::OUT_OF_MEMORY
                                                    ? "The handler of an asynchronous call ran out of memory"
                                                    : "The handler of an asynchronous call threw an exception");
    }
}

namespace {

// Where an erased call's part starts in its block: past the piece, aligned for any type.
constexpr std::size_t kPartOffset =
    (sizeof(ErasedAsyncCall) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// A block taken for a piece and its part, given back unless the piece was made in it.
struct PieceBlock {
    void* memory;
    ~PieceBlock() {
        if (memory) ::operator delete(memory);
    }
};

}  // namespace

ErasedAsyncCall::ErasedAsyncCall(const Part& part, const void* client, const std::atomic<bool>& initialized, bool waited)
    : AsyncCall(client, initialized, waited), m_part(part) {}

// A call whose task was dropped, or whose thread was cancelled while it ran, ends here before its
// part goes.
ErasedAsyncCall::~ErasedAsyncCall() {
    EndIfUnfinished();
    m_part.steps(Step::DESTROY, PartAddress(), nullptr, nullptr);
}

void ErasedAsyncCall::operator delete(void* memory) noexcept { ::operator delete(memory); }

void* ErasedAsyncCall::PartAddress() noexcept { return reinterpret_cast<unsigned char*>(this) + kPartOffset; }

void ErasedAsyncCall::RunOperation(const void* client) { m_part.steps(Step::RUN, PartAddress(), nullptr, client); }

void ErasedAsyncCall::KeepError(const VexaError<CoreErrors>& error) {
    m_part.steps(Step::KEEP_ERROR, PartAddress(), &error, nullptr);
}

void ErasedAsyncCall::Deliver(const void* client) { m_part.steps(Step::DELIVER, PartAddress(), nullptr, client); }

void ErasedAsyncCall::Launch(const Part& part, const void* arguments, const StreliaWebServiceRequest& request,
                             const void* client, const std::atomic<bool>& initialized, bool waited) {
    std::unique_ptr<AsyncCall> call;
    try {
        PieceBlock block{::operator new(kPartOffset + part.size)};
        // The part first: a part that cannot be made leaves the block alone to give back.
        const StreliaWebServiceRequest* copy =
            part.steps(Step::BUILD, static_cast<unsigned char*>(block.memory) + kPartOffset, arguments, client);
        auto* piece = new (block.memory) ErasedAsyncCall(part, client, initialized, waited);
        block.memory = nullptr;
        piece->SetRequest(*copy);
        call.reset(piece);
    } catch (...) {
        if (!CaughtOutOfMemory()) throw;
    }
    if (call) return Start(std::move(call), client, initialized);
    struct Unmade {
        const Part& part;
        const void* arguments;
        const void* client;
    } unmade{part, arguments, client};
    DeliverToHandler(
        request.GetServiceRequestName(),
        [](void* made) {
            const auto& call = *static_cast<const Unmade*>(made);
            call.part.steps(Step::UNMADE, nullptr, call.arguments, call.client);
        },
        &unmade);
}

}  // namespace Client
}  // namespace Vexa
