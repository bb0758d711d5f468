#pragma once

#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/HostPartCall.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/runtime/OutOfMemory.h>
#include <vexa/runtime/VexaError.h>

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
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

// The asynchronous forms of every generated XxxAsync and XxxCallable member: each builds its
// operation's small piece (the copy of the request, the operation, the handler or the promise) and
// hands it to the core's one road (Vexa::Client::AsyncCall), which runs the copy through the
// synchronous operation on the client's executor and ends the call exactly once, whichever way it
// goes. A client befriends this class; its init opens the client's gate and its destructor closes it.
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
        Launch<Client, Request, Outcome>(client, operation, request, &handler, &context, nullptr);
    }

    template <typename Client, typename Request, typename Outcome>
    static std::future<Outcome> SubmitCallable(const Client& client, Outcome (Client::*operation)(const Request&) const,
                                               const Request& request) {
        // The future's own state is made first, from memory that is there even when the heap is
        // not: every later failure is reported through it.
        std::promise<Outcome> promise(std::allocator_arg, ReserveAllocator<Outcome>());
        std::future<Outcome> future = promise.get_future();
        Launch<Client, Request, Outcome>(client, operation, request, nullptr, nullptr, &promise);
        return future;
    }

private:
    // Takes from the core's reserve when the heap has nothing left.
    template <typename T>
    struct ReserveAllocator {
        static_assert(sizeof(T) + 256 <= AsyncCall::kReserveSlotSize, "an outcome larger than the reserve's slots");
        using value_type = T;
        ReserveAllocator() = default;
        template <typename U>
        ReserveAllocator(const ReserveAllocator<U>&) {}

        T* allocate(std::size_t count) {
            try {
                return static_cast<T*>(::operator new(count * sizeof(T)));
            } catch (const std::bad_alloc&) {
                if (void* memory = AsyncCall::TakeReserve(count * sizeof(T))) return static_cast<T*>(memory);
                throw;
            }
        }
        void deallocate(T* memory, std::size_t) {
            if (!AsyncCall::GiveReserve(memory)) ::operator delete(memory);
        }
        template <typename U>
        bool operator==(const ReserveAllocator<U>&) const {
            return true;
        }
        template <typename U>
        bool operator!=(const ReserveAllocator<U>&) const {
            return false;
        }
    };

    template <typename Outcome>
    using ErrorOf = std::decay_t<decltype(std::declval<Outcome>().GetError())>;

    // An operation's piece of a call: all it holds and does is what depends on its types.
    template <typename Client, typename Request, typename Outcome>
    class OperationCall final : public AsyncCall {
    public:
        using Handler = ResponseReceivedHandler<Client, Request, Outcome>;
        using Operation = Outcome (Client::*)(const Request&) const;

        OperationCall(const Client& client, Operation operation, const Request& request, const Handler& handler,
                      const std::shared_ptr<const AsyncCallerContext>& context)
            : AsyncCall(&client, client.m_isInitialized, false),
              m_operation(operation),
              m_request(request),
              m_handler(handler),
              m_context(context) {
            SetRequest(m_request);
        }
        // The promise is taken last: a copy of the request that fails leaves it with the caller.
        OperationCall(const Client& client, Operation operation, const Request& request, std::promise<Outcome>& promise)
            : AsyncCall(&client, client.m_isInitialized, true),
              m_operation(operation),
              m_request(request),
              m_promise(std::move(promise)) {
            SetRequest(m_request);
        }
        ~OperationCall() override { EndIfUnfinished(); }

    private:
        void RunOperation(const void* client) override {
            m_outcome.emplace((static_cast<const Client*>(client)->*m_operation)(m_request));
        }
        void KeepError(const VexaError<CoreErrors>& error) override { m_outcome.emplace(ErrorOf<Outcome>(error)); }
        void Deliver(const void* client) override {
            if (m_promise) return m_promise->set_value(std::move(*m_outcome));
            if (m_handler) m_handler(static_cast<const Client*>(client), m_request, std::move(*m_outcome), m_context);
        }

        Operation m_operation;
        Request m_request;
        Handler m_handler;
        std::shared_ptr<const AsyncCallerContext> m_context;
        std::optional<Outcome> m_outcome;
        std::optional<std::promise<Outcome>> m_promise;
    };

    // Makes the call's piece and starts it; a piece that cannot be made (out of memory) ends the
    // call at once, through its promise or its handler.
    template <typename Client, typename Request, typename Outcome>
    static void Launch(const Client& client, Outcome (Client::*operation)(const Request&) const, const Request& request,
                       const ResponseReceivedHandler<Client, Request, Outcome>* handler,
                       const std::shared_ptr<const AsyncCallerContext>* context, std::promise<Outcome>* promise) {
        using Piece = OperationCall<Client, Request, Outcome>;
        std::unique_ptr<AsyncCall> call;
        try {
            if (promise) call.reset(new Piece(client, operation, request, *promise));
            else call.reset(new Piece(client, operation, request, *handler, *context));
        } catch (...) {
            if (HostPartCall::Caught() != HostPartCall::Ending::OUT_OF_MEMORY) throw;
        }
        if (call) return AsyncCall::Start(std::move(call), &client, client.m_isInitialized);
        Outcome outcome{ErrorOf<Outcome>(AsyncCall::OutOfMemoryError())};
        if (promise) return promise->set_value(std::move(outcome));
        if (!*handler) return;
        auto deliver = [&] { (*handler)(&client, request, std::move(outcome), *context); };
        AsyncCall::DeliverToHandler(request.GetServiceRequestName(), &InvokeDelivery<decltype(deliver)>, &deliver);
    }

    template <typename Delivery>
    static void InvokeDelivery(void* delivery) {
        (*static_cast<Delivery*>(delivery))();
    }
};

}  // namespace Client
}  // namespace Vexa
