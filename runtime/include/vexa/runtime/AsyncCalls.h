#pragma once

#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/HostPartCall.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/runtime/OutOfMemory.h>
#include <vexa/runtime/VexaError.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace Vexa {
namespace Client {

// What a caller hands an asynchronous call to find it again in the handler; derive from it to
// carry more.
class AsyncCallerContext {
public:
    AsyncCallerContext() = default;
    explicit AsyncCallerContext(std::string uuid) : m_uuid(std::move(uuid)) {}
    virtual ~AsyncCallerContext() = default;

    const std::string& GetUUID() const { return m_uuid; }
    void SetUUID(std::string uuid) { m_uuid = std::move(uuid); }

private:
    std::string m_uuid;
};

// The handler of an asynchronous call: the client (null when the client was destroyed before the
// call ran), the call's copy of the request, the outcome and the caller's context.
template <typename Client, typename Request, typename Outcome>
using ResponseReceivedHandler = std::function<void(const Client*, const Request&, Outcome,
                                                   const std::shared_ptr<const AsyncCallerContext>&)>;

// The one road of every generated XxxAsync and XxxCallable member: the request is copied at once,
// the copy runs through the synchronous operation on the client's executor, and the call ends (its
// handler runs, or its future is made ready) exactly once, whichever way it goes: run, refused,
// dropped by the executor, or left behind by a client that was destroyed first. A client befriends
// this class; its init opens the client's gate and its destructor closes it.
class AsyncCalls {
public:
    template <typename Client>
    static void Open(const Client& client) {
        if (!client.m_isInitialized.load() || !client.m_clientConfiguration.executor) return;
        if (!AsyncCallGate::Open(&client, client.m_clientConfiguration.executor)) {
            Vexa::Utils::Logging::LogError(Client::GetAllocationTag(),
                                           "Out of memory while the client was made: its asynchronous calls run on "
                                           "the caller's thread");
        }
    }

    template <typename Client>
    static void Close(const Client& client) {
        AsyncCallGate::Close(&client);
    }

    template <typename Client, typename Request, typename Outcome>
    static void Submit(const Client& client, Outcome (Client::*operation)(const Request&) const, const Request& request,
                       const ResponseReceivedHandler<Client, Request, Outcome>& handler,
                       const std::shared_ptr<const AsyncCallerContext>& context) {
        Start(client, operation, request, handler, context, [&](Outcome&& outcome) {
            Deliver(handler, &client, request, std::move(outcome), context);
        });
    }

    template <typename Client, typename Request, typename Outcome>
    static std::future<Outcome> SubmitCallable(const Client& client, Outcome (Client::*operation)(const Request&) const,
                                               const Request& request) {
        // The future's own state is made first, from memory that is there even when the heap is
        // not: every later failure is reported through it.
        const ReserveAllocator<std::promise<Outcome>, ReserveSlot<Outcome>()> reserve;
        auto promise = std::allocate_shared<std::promise<Outcome>>(reserve, std::allocator_arg, reserve);
        std::future<Outcome> future = promise->get_future();
        ResponseReceivedHandler<Client, Request, Outcome> handler;
        try {
            handler = [promise](const Client*, const Request&, Outcome outcome,
                                const std::shared_ptr<const AsyncCallerContext>&) {
                promise->set_value(std::move(outcome));
            };
        } catch (...) {
            promise->set_value(OutOfMemoryAfterCatch<Outcome>());
            return future;
        }
        Start(client, operation, request, handler, nullptr,
              [&](Outcome&& outcome) { promise->set_value(std::move(outcome)); });
        return future;
    }

private:
    // A few slots of memory set aside for each size of future state, taken only when the heap has
    // none: a call started while memory runs out still gets a future, ready with that error.
    template <std::size_t SlotSize>
    struct Reserve {
        static constexpr std::size_t kSlots = 6;
        alignas(std::max_align_t) static inline unsigned char slots[kSlots][SlotSize];
        static inline std::atomic<bool> taken[kSlots];

        static void* Take(std::size_t bytes) {
            if (bytes > SlotSize) return nullptr;
            for (std::size_t i = 0; i < kSlots; ++i)
                if (!taken[i].exchange(true)) return slots[i];
            return nullptr;
        }
        static bool Give(void* memory) {
            for (std::size_t i = 0; i < kSlots; ++i) {
                if (memory == slots[i]) {
                    taken[i].store(false);
                    return true;
                }
            }
            return false;
        }
    };

    template <typename Outcome>
    static constexpr std::size_t ReserveSlot() {
        return sizeof(Outcome) + 256;  // the outcome's result holder, or the shared state with its counts
    }

    template <typename T, std::size_t SlotSize>
    struct ReserveAllocator {
        using value_type = T;
        template <typename U>
        struct rebind {
            using other = ReserveAllocator<U, SlotSize>;
        };
        ReserveAllocator() = default;
        template <typename U>
        ReserveAllocator(const ReserveAllocator<U, SlotSize>&) {}

        T* allocate(std::size_t count) {
            try {
                return static_cast<T*>(::operator new(count * sizeof(T)));
            } catch (const std::bad_alloc&) {
                if (void* memory = Reserve<SlotSize>::Take(count * sizeof(T))) return static_cast<T*>(memory);
                throw;
            }
        }
        void deallocate(T* memory, std::size_t) {
            if (!Reserve<SlotSize>::Give(memory)) ::operator delete(memory);
        }
        template <typename U>
        bool operator==(const ReserveAllocator<U, SlotSize>&) const {
            return true;
        }
        template <typename U>
        bool operator!=(const ReserveAllocator<U, SlotSize>&) const {
            return false;
        }
    };

    template <typename Client, typename Request, typename Outcome>
    class Call {
    public:
        using Handler = ResponseReceivedHandler<Client, Request, Outcome>;
        using Operation = Outcome (Client::*)(const Request&) const;

        Call(const Client& client, Operation operation, const Request& request, const Handler& handler,
             const std::shared_ptr<const AsyncCallerContext>& context, std::shared_ptr<AsyncCallGate> gate)
            : m_client(&client),
              m_operation(operation),
              m_request(request),
              m_handler(handler),
              m_context(context),
              m_gate(std::move(gate)) {}

        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // A call whose task was dropped without running, or whose thread was cancelled while it ran
        // (this runs in the forced unwind), still ends.
        ~Call() {
            if (!m_finished.load()) Finish(nullptr, [this] { return Refused<Outcome>(m_started ? kCancelled : kDropped); });
        }

        // On the executor. Past an open gate the client lives until the pass ends, after the handler.
        void Run() {
            if (m_finished.load()) return;  // ended already (an executor that threw after queueing it)
            m_started = true;
            AsyncCallGate::Pass pass(*m_gate);
            if (!pass.IsOpen()) return Finish(nullptr, [this] { return NotInitialized<Outcome>(m_request); });
            Finish(m_client, [this] { return (m_client->*m_operation)(m_request); });
        }

        // The one place the call ends: its outcome is made and handed to the handler once. (The
        // outcome is made first: a thread cancelled while the operation runs leaves the call to end
        // in its destructor.)
        template <typename MakeOutcome>
        void Finish(const Client* client, MakeOutcome&& makeOutcome) {
            Outcome outcome = MakeSafely<Outcome>(makeOutcome);
            if (m_finished.exchange(true)) return;
            Deliver(m_handler, client, m_request, std::move(outcome), m_context);
        }

        const Client& GetClient() const { return *m_client; }
        const Request& GetRequest() const { return m_request; }

    private:
        const Client* m_client;
        Operation m_operation;
        Request m_request;
        Handler m_handler;
        std::shared_ptr<const AsyncCallerContext> m_context;
        std::shared_ptr<AsyncCallGate> m_gate;
        std::atomic<bool> m_finished{false};
        bool m_started = false;
    };

    static constexpr const char* kDropped = "The executor dropped the asynchronous call without running it";
    static constexpr const char* kRefused =
        "The executor refused the asynchronous call (its queue is full, or it is shutting down)";
    static constexpr const char* kThrew = "The executor threw an exception";
    static constexpr const char* kCancelled = "The thread running the asynchronous call was cancelled";

    // Copies the request into a call and hands it to the client's executor. `endEarly` ends the
    // call when not even the call could be made (out of memory).
    template <typename Client, typename Request, typename Outcome, typename EndEarly>
    static void Start(const Client& client, Outcome (Client::*operation)(const Request&) const, const Request& request,
                      const ResponseReceivedHandler<Client, Request, Outcome>& handler,
                      const std::shared_ptr<const AsyncCallerContext>& context, EndEarly&& endEarly) {
        using CallType = Call<Client, Request, Outcome>;
        std::shared_ptr<CallType> call;
        std::shared_ptr<Vexa::Utils::Threading::Executor> executor;
        std::function<void()> task;
        try {
            std::shared_ptr<AsyncCallGate> gate;
            if (client.m_isInitialized.load()) gate = AsyncCallGate::Find(&client);
            if (gate) executor = gate->GetExecutor();
            if (!executor) gate.reset();
            call = std::make_shared<CallType>(client, operation, request, handler, context, std::move(gate));
            if (executor) task = [call] { call->Run(); };
        } catch (...) {
            Outcome outcome = OutOfMemoryAfterCatch<Outcome>();
            if (call) return call->Finish(&client, [&] { return std::move(outcome); });
            return endEarly(std::move(outcome));
        }
        // A client that is not initialised (never, or shut down), or whose gate could not be made:
        // the operation gives its own answer, on the caller's thread.
        if (!executor) return call->Finish(&client, [&] { return (client.*operation)(call->GetRequest()); });

        bool accepted = false;
        const auto ending = HostPartCall::Duty([&] { accepted = executor->Submit(std::move(task)); });
        if (ending == HostPartCall::Ending::OUT_OF_MEMORY) {
            call->Finish(&client, [] { return OutOfMemoryOutcome<Outcome>(); });
        } else if (ending == HostPartCall::Ending::FAILED) {
            Vexa::Utils::Logging::LogError(request.GetServiceRequestName(), kThrew);
            call->Finish(&client, [] { return Refused<Outcome>(kThrew); });
        } else if (!accepted) {
            Vexa::Utils::Logging::LogError(request.GetServiceRequestName(), kRefused);
            call->Finish(&client, [] { return Refused<Outcome>(kRefused); });
        }
    }

    // Hands the outcome to the caller's handler: host code, whose throw is logged and swallowed.
    template <typename Client, typename Request, typename Outcome>
    static void Deliver(const ResponseReceivedHandler<Client, Request, Outcome>& handler, const Client* client,
                        const Request& request, Outcome&& outcome,
                        const std::shared_ptr<const AsyncCallerContext>& context) {
        if (!handler) return;
        const auto ending = HostPartCall::Duty([&] { handler(client, request, std::move(outcome), context); });
        if (ending != HostPartCall::Ending::RAN) {
            Vexa::Utils::Logging::LogError(request.GetServiceRequestName(),
                                           ending == HostPartCall::Ending::OUT_OF_MEMORY
                                               ? "The handler of an asynchronous call ran out of memory"
                                               : "The handler of an asynchronous call threw an exception");
        }
    }

    template <typename Outcome, typename MakeOutcome>
    static Outcome MakeSafely(MakeOutcome& makeOutcome) {
        try {
            return makeOutcome();
        } catch (...) {
            return OutOfMemoryAfterCatch<Outcome>();
        }
    }

    // Inside a catch-all: running out of memory becomes the call's outcome; anything else (a
    // cancelled thread's forced unwind) goes on.
    template <typename Outcome>
    static Outcome OutOfMemoryAfterCatch() {
        if (HostPartCall::Caught() != HostPartCall::Ending::OUT_OF_MEMORY) throw;
        return OutOfMemoryOutcome<Outcome>();
    }

    template <typename Outcome>
    using ErrorOf = std::decay_t<decltype(std::declval<Outcome>().GetError())>;

    template <typename Outcome>
    static Outcome OutOfMemoryOutcome() {
        return Outcome(ErrorOf<Outcome>(OutOfMemoryCallError()));
    }

    template <typename Outcome>
    static Outcome Refused(const char* message) {
        return Outcome(ErrorOf<Outcome>(VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", message, false)));
    }

    // The operation's own refusal of a client that is not initialised, for a call whose client was
    // destroyed before it ran (the client itself can no longer be asked).
    template <typename Outcome, typename Request>
    static Outcome NotInitialized(const Request& request) {
        const char* operationName = request.GetServiceRequestName();
        Vexa::Utils::Logging::LogError(operationName, std::string("Unable to call ") + operationName +
                                                          ": client is not initialized (or already terminated)");
        return Outcome(ErrorOf<Outcome>(VexaError<CoreErrors>(CoreErrors::NOT_INITIALIZED, "NOT_INITIALIZED",
                                                              "Client is not initialized or already terminated",
                                                              false)));
    }
};

}  // namespace Client
}  // namespace Vexa
