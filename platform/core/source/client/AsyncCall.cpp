#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/HostPartCall.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/threading/Executor.h>

#include <condition_variable>
#include <cstddef>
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

// Watches the queued calls made inside a scope: nothing else runs for a call that waits in an
// executor's queue, so one thread of the core looks at their cancellations and deadlines every
// tick while there are any, and ends those whose scope ended them (their handler runs on it, or
// their future is made ready there). It sleeps while no such call is queued. Made on first use and
// never destroyed: a queued call may be watched until the process ends.
class QueuedCallWatch {
public:
    static void Add(const std::shared_ptr<AsyncCall>& call) noexcept {
        static QueuedCallWatch* const watch = new (std::nothrow) QueuedCallWatch;
        if (watch != nullptr) watch->Watch(call);
    }

private:
    // A call that cannot be watched (out of memory, no thread) ends when the executor runs it.
    void Watch(const std::shared_ptr<AsyncCall>& call) noexcept {
        try {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_started) {
                std::thread(&QueuedCallWatch::Run, this).detach();
                m_started = true;
            }
            m_calls.push_back(call);
            if (m_calls.size() == 1) m_wake.notify_one();
        } catch (const std::exception&) {
            // (no memory, or no thread to be had)
        }
    }

    // The calls looked at are let go outside the lock: the last hold of a call destroys its
    // handler, host code that may start another call.
    void Run() {
        std::vector<std::shared_ptr<AsyncCall>> due;
        std::vector<std::shared_ptr<AsyncCall>> seen;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_calls.empty(); });
            m_wake.wait_for(lock, CallControl::TICK);
            for (std::size_t i = 0; i < m_calls.size();) {
                std::shared_ptr<AsyncCall> call = m_calls[i].lock();
                const bool finished = !call || call->m_finished.load();
                const bool ended = !finished && call->ScopeEnded();
                if (!finished && !ended) {
                    seen.push_back(std::move(call));
                    ++i;
                    continue;
                }
                (ended ? due : seen).push_back(std::move(call));
                m_calls[i] = std::move(m_calls.back());
                m_calls.pop_back();
            }
            lock.unlock();
            for (auto& call : due) call->EndQueued();
            due.clear();
            seen.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::weak_ptr<AsyncCall>> m_calls;
    bool m_started = false;
};

AsyncCall::AsyncCall(const void* client, const std::atomic<bool>& initialized, bool waited)
    : m_client(client),
      m_initialized(&initialized),
      m_context(CallContext::Current()),
      m_submitted(std::chrono::steady_clock::now()),
      m_waited(waited) {}

bool AsyncCall::ScopeEnded() const {
    const CallControl* control = CallScopeAccess::ControlOf(m_context).get();
    return control != nullptr && control->IsOver(CallControl::Clock::now());
}

// On the watch's thread: the gate tells whether the client may still be handed to the handler.
void AsyncCall::EndQueued() {
    if (m_finished.load()) return;
    AsyncCallGate::Pass pass(*m_gate);
    Finish(pass.IsOpen() && m_initialized->load() ? m_client : nullptr, Ending::SCOPE_ENDED);
}

AsyncCall::~AsyncCall() = default;

bool AsyncCall::CaughtOutOfMemory() { return HostPartCall::Caught() == HostPartCall::Ending::OUT_OF_MEMORY; }

VexaError<CoreErrors> AsyncCall::OutOfMemoryError() {
    return VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", "Out of memory during the call", false);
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
    } else if (!call->m_context.IsEmpty()) {
        QueuedCallWatch::Add(call);
    }
}

// On the executor. Past an open gate the client lives until the pass ends, after the handler. A
// client shut down or destroyed before the call ran is not handed to the handler.
void AsyncCall::RunTask() {
    if (m_finished.load()) return;  // ended already (an executor that threw after queueing it)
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
            const CallScope scope(m_context, m_submitted);
            return RunOperation(client);
        }
        case Ending::SCOPE_ENDED: {
            const CallControl& control = *CallScopeAccess::ControlOf(m_context);
            return KeepError(control.IsCancelled() ? CallControl::CancelledError()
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
            return KeepError(OutOfMemoryError());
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
        KeepError(OutOfMemoryError());
    }
    claim.kept = true;
    struct Delivery {
        AsyncCall& call;
        const void* client;
    } delivery{*this, client};
    DeliverToHandler(
        OperationName(), [](void* part) { static_cast<Delivery*>(part)->call.Deliver(static_cast<Delivery*>(part)->client); },
        &delivery);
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
