#pragma once

#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

namespace Vexa {
class StreliaWebServiceRequest;

namespace Client {
class AsyncCallGate;

// One asynchronous call (a service client's XxxCallable or XxxAsync) with its types erased. The
// road every such call takes is compiled here, once: finding the client's executor through its
// gate, handing the call to it, passing the gate when it runs, and ending the call exactly once
// whichever way it goes (run, refused, thrown at, dropped unrun, left behind by a client that went
// away, its thread cancelled, its scope's cancellation or deadline while it was queued). An
// operation's own piece derives from it (runtime's AsyncCalls.h):
// its copy of the request, the operation it runs, the error outcomes it makes, and the handler or
// promise it hands the outcome to.
class AsyncCall {
public:
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;
    virtual ~AsyncCall();

    // Starts `call` for `client`, which was initialised when the call was made (`initialized`,
    // read again when a queued call runs). It runs on the executor of the client's gate; a client
    // that is not initialised, or has no executor, gets it run at once on the caller's thread (the
    // operation then gives its own answer). A call whose caller waits for its outcome (a Callable)
    // and is started on a thread of a DefaultExecutor that has no thread free runs at once too: its
    // caller (a handler) would otherwise hold the thread it waits for. From here on the call ends
    // exactly once.
    static void Start(std::unique_ptr<AsyncCall> call, const void* client, const std::atomic<bool>& initialized);

    // Hands an outcome made outside any call (the call itself could not be made) to a handler:
    // host code, called under the core's guard; what it throws is logged and swallowed.
    static void DeliverToHandler(const char* operationName, void (*invoke)(void* part), void* part);

    // The memory kept aside for the futures of Callables started while the heap has none: a few
    // slots of kReserveSlotSize bytes, taken only when operator new fails.
    static constexpr std::size_t kReserveSlotSize = 4096;
    static void* TakeReserve(std::size_t bytes) noexcept;
    // False when `memory` is not one of the slots.
    static bool GiveReserve(void* memory) noexcept;

    // The errors of the road: out of memory while the call was made or run, and the client's
    // refusal of a call it can no longer be asked about.
    static VexaError<CoreErrors> OutOfMemoryError();

protected:
    // `request` is the call's own copy (a member of the derived piece); `waited` tells a Callable.
    AsyncCall(const void* client, const std::atomic<bool>& initialized, bool waited);
    void SetRequest(const StreliaWebServiceRequest& request) { m_request = &request; }

    // Called by the derived piece's destructor: a call whose task was dropped without running, or
    // whose thread was cancelled while it ran (the forced unwind passes there), still ends.
    void EndIfUnfinished();

    // The operation's piece: run the operation on `client` and keep its outcome; keep an error
    // outcome; hand the kept outcome to the promise or the handler (`client` null when the client
    // went away). Deliver is called under the core's guard.
    virtual void RunOperation(const void* client) = 0;
    virtual void KeepError(const VexaError<CoreErrors>& error) = 0;
    virtual void Deliver(const void* client) = 0;

private:
    enum class Ending { RUN, NOT_INITIALIZED, OUT_OF_MEMORY, REFUSED, SCOPE_ENDED };
    friend class QueuedCallWatch;

    // Inside a catch-all: is the exception running out of memory? (A cancelled thread's forced
    // unwind is not, and goes on.)
    static bool CaughtOutOfMemory();
    void RunTask();
    // Whether the scope the call was made in ended it (cancelled, or past its deadline).
    bool ScopeEnded() const;
    // Ends a call still queued whose scope ended it, on the thread that noticed.
    void EndQueued();
    void Finish(const void* client, Ending ending, const char* message = nullptr);
    void Keep(const void* client, Ending ending, const char* message);
    const char* OperationName() const;

    const void* m_client;
    const std::atomic<bool>* m_initialized;
    const StreliaWebServiceRequest* m_request = nullptr;
    std::shared_ptr<AsyncCallGate> m_gate;
    // The scopes open where the call was made, and when it was made: the operation runs inside
    // them, and its first attempt's bound counts from then.
    CallContext m_context;
    std::chrono::steady_clock::time_point m_submitted;
    std::atomic<bool> m_finished{false};
    bool m_started = false;
    const bool m_waited;
};

}  // namespace Client
}  // namespace Vexa
