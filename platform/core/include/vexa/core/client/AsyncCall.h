#pragma once

#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Vexa {
class StreliaWebServiceRequest;

namespace Client {
class AsyncCallGate;

// One asynchronous call (a service client's XxxCallable or XxxAsync) with its types erased. The
// road every such call takes is compiled here, once: finding the client's executor through its
// gate, handing the call to it, passing the gate when it runs, and ending the call exactly once
// whichever way it goes (run, refused, thrown at, dropped unrun, left behind by a client that went
// away, its thread cancelled, its scope's cancellation or deadline while it was queued). Its one
// piece type is ErasedAsyncCall below, which carries an operation's own part (runtime's
// AsyncCalls.h): its copy of the request, the operation it runs, the error outcomes it makes, and
// the handler or promise it hands the outcome to.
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

    // Hands the out-of-memory error to `keep` (called with a VexaError<CoreErrors> rvalue), which
    // keeps it where it goes, so that it is kept whatever the heap does: with the words of
    // OutOfMemoryError(); when making them, or what `keep` makes of them, runs out of memory, with
    // words a string holds in place ("Out of memory"); last with none. `keep` must allocate nothing
    // for an error of such short words, and may throw nothing but std::bad_alloc. The steps and
    // their words are compiled here, once (the form below): a library that keeps the error
    // compiles only its `keep`.
    template <typename KEEP>
    static void KeepOutOfMemoryError(KEEP&& keep) {
        using Keep = std::remove_reference_t<KEEP>;
        KeepOutOfMemoryError(
            [](void* where, VexaError<CoreErrors>&& error) { (*static_cast<Keep*>(where))(std::move(error)); },
            const_cast<void*>(static_cast<const void*>(std::addressof(keep))));
    }
    // The same with its types erased: `keep` is called with `where` and the error.
    static void KeepOutOfMemoryError(void (*keep)(void* where, VexaError<CoreErrors>&& error), void* where);

private:
    // The one piece type (ErasedAsyncCall) is the only one made: the road is the SDK's, not a base
    // for a host's calls. `waited` tells a Callable.
    friend class ErasedAsyncCall;
    AsyncCall(const void* client, const std::atomic<bool>& initialized, bool waited);

protected:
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

    // Inside a catch-all: is the exception running out of memory? (A cancelled thread's forced
    // unwind is not, and goes on.)
    static bool CaughtOutOfMemory();

private:
    enum class Ending { RUN, NOT_INITIALIZED, OUT_OF_MEMORY, REFUSED, SCOPE_ENDED };
    friend class QueuedCallWatch;
    // A queued call's place in the core's watch of queued calls (AsyncCall.cpp).
    struct Watch;

    void RunTask();
    // Ends a call still queued whose scope ended it, on a thread of the watch.
    void EndQueued();
    // Takes the call out of the watch (nothing when it is not in).
    void Unwatch() noexcept;
    void Finish(const void* client, Ending ending, const char* message = nullptr);
    void Keep(const void* client, Ending ending, const char* message);
    // Keeps the out-of-memory error as the outcome (KeepOutOfMemoryError).
    void KeepOutOfMemory();
    const char* OperationName() const;

    const void* m_client;
    const std::atomic<bool>* m_initialized;
    const StreliaWebServiceRequest* m_request = nullptr;
    std::shared_ptr<AsyncCallGate> m_gate;
    // The scopes open where the call was made, and when it was made: the operation runs inside
    // them, and its first attempt's bound counts from then.
    CallContext m_context;
    std::chrono::steady_clock::time_point m_submitted;
    std::unique_ptr<Watch> m_watch;  // while queued with a scope
    std::atomic<bool> m_finished{false};
    bool m_started = false;
    const bool m_waited;
};

// The one piece type of every asynchronous call: the operation's own part (its copy of the request,
// its outcome, its handler or promise) lives in the same block of memory, right after the piece,
// and is reached through a table of plain functions the operation gives. So what an operation adds
// is that table and its few small functions; the piece, its making and its ending are compiled
// here, once.
class ErasedAsyncCall final : public AsyncCall {
public:
    // The steps of an operation's part, all done by one function of the operation's (Part::steps,
    // called with the part's address and what the step needs):
    //   BUILD       builds the part from the member's arguments (`with`); returns its copy of the request
    //   RUN         runs the operation on `client` and keeps its outcome
    //   KEEP_ERROR  keeps the error `with` (a VexaError<CoreErrors>) as the outcome
    //   DELIVER     hands the kept outcome to the promise or the handler (`client` null when it went away)
    //   DESTROY     destroys the part
    //   UNMADE      the call could not be made: hands an out-of-memory outcome on from the member's
    //               arguments (`with`) alone; there is no part
    enum class Step { BUILD, RUN, KEEP_ERROR, DELIVER, DESTROY, UNMADE };
    struct Part {
        std::size_t size;
        const StreliaWebServiceRequest* (*steps)(Step step, void* part, const void* with, const void* client);
    };

    // Makes the call (for `client`, its part built from `arguments`, which hold the caller's
    // `request`) and starts it (AsyncCall::Start). A call that cannot be made for want of memory
    // ends at once (the part's UNMADE step), under the core's guard.
    static void Launch(const Part& part, const void* arguments, const StreliaWebServiceRequest& request,
                       const void* client, const std::atomic<bool>& initialized, bool waited);

    ~ErasedAsyncCall() override;
    static void operator delete(void* memory) noexcept;

private:
    ErasedAsyncCall(const Part& part, const void* client, const std::atomic<bool>& initialized, bool waited);
    void* PartAddress() noexcept;

    void RunOperation(const void* client) override;
    void KeepError(const VexaError<CoreErrors>& error) override;
    void Deliver(const void* client) override;

    const Part& m_part;
};

}  // namespace Client
}  // namespace Vexa
