#pragma once

#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/HostPartCall.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>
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

// The asynchronous forms of every generated XxxAsync and XxxCallable member: each hands its
// operation's small part (the copy of the request, the operation, the handler or the promise) to
// the core's one road (Vexa::Client::ErasedAsyncCall), which makes the call, runs the copy through
// the synchronous operation on the client's executor and ends the call exactly once, whichever way
// it goes. A client befriends this class; its init opens the client's gate and its destructor
// closes it. Nothing here is part of a library's interface: a library keeps its copies to itself.
class __attribute__((visibility("hidden"))) AsyncCalls {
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
        const Arguments<Client, Request, Outcome> arguments{operation, request, &handler, &context, nullptr};
        ErasedAsyncCall::Launch(kPart<OperationPart<Client, Request, Outcome>>, &arguments, request, &client,
                                client.m_isInitialized, false);
    }

    template <typename Client, typename Request, typename Outcome>
    static std::future<Outcome> SubmitCallable(const Client& client, Outcome (Client::*operation)(const Request&) const,
                                               const Request& request) {
        static_assert(sizeof(Outcome) + 256 <= AsyncCall::kReserveSlotSize, "an outcome larger than the reserve's slots");
        // The future's own state is made first, from memory that is there even when the heap is
        // not: every later failure is reported through it.
        std::promise<Outcome> promise(std::allocator_arg, ReserveAllocator<char>());
        std::future<Outcome> future = promise.get_future();
        const Arguments<Client, Request, Outcome> arguments{operation, request, nullptr, nullptr, &promise};
        ErasedAsyncCall::Launch(kPart<OperationPart<Client, Request, Outcome>>, &arguments, request, &client,
                                client.m_isInitialized, true);
        return future;
    }

private:
    // Takes from the core's reserve when the heap has nothing left. One allocator type for every
    // outcome, so the futures' shared state is one type too.
    template <typename T>
    struct ReserveAllocator {
        using value_type = T;
        ReserveAllocator() = default;
        template <typename U>
        ReserveAllocator(const ReserveAllocator<U>&) {}

        T* allocate(std::size_t count) { return static_cast<T*>(Allocate(count * sizeof(T))); }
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

    static void* Allocate(std::size_t bytes) {
        try {
            return ::operator new(bytes);
        } catch (const std::bad_alloc&) {
            if (void* memory = AsyncCall::TakeReserve(bytes)) return memory;
            throw;
        }
    }

    template <typename Outcome>
    using ErrorOf = std::decay_t<decltype(std::declval<Outcome>().GetError())>;

    // What a member was called with: the handler and its context, or the promise.
    template <typename Client, typename Request, typename Outcome>
    struct Arguments {
        Outcome (Client::*operation)(const Request&) const;
        const Request& request;
        const ResponseReceivedHandler<Client, Request, Outcome>* handler;
        const std::shared_ptr<const AsyncCallerContext>* context;
        std::promise<Outcome>* promise;
    };

    // A copy of a request goes through its virtual destructor: the request's own, compiled once.
    static void DropRequest(StreliaWebServiceRequest* request) noexcept { request->~StreliaWebServiceRequest(); }

    // An operation's part of a call: all it holds and does is what depends on its types.
    template <typename Client, typename Request, typename Outcome>
    struct OperationPart {
        using Called = Arguments<Client, Request, Outcome>;

        // The promise is taken last: a part that fails to be made leaves it with the caller.
        static OperationPart* Make(void* at, const Called& called) {
            auto* part = new (at) OperationPart(called);
            struct Undo {
                void* part;
                ~Undo() {
                    if (part) Steps(ErasedAsyncCall::Step::DESTROY, part, nullptr, nullptr);
                }
            } undo{part};
            new (part->requestBytes) Request(called.request);
            part->copied = true;
            if (called.promise) part->promise.emplace(std::move(*called.promise));
            undo.part = nullptr;
            return part;
        }

        // The members but the copy of the request and the promise.
        explicit OperationPart(const Called& called) : operation(called.operation) {
            if (called.promise) return;
            handler = *called.handler;
            context = *called.context;
        }
        ~OperationPart() {
            if (copied) DropRequest(&Copy());
        }

        Request& Copy() { return *std::launder(reinterpret_cast<Request*>(requestBytes)); }

        // The operation's outcome, made in place.
        struct Run {
            OperationPart& part;
            const Client* client;
            operator Outcome() const { return (client->*part.operation)(part.Copy()); }
        };

        // Every step of the part (ErasedAsyncCall::Step), in one function.
        static const StreliaWebServiceRequest* Steps(ErasedAsyncCall::Step step, void* at, const void* with,
                                                     const void* client) {
            using Step = ErasedAsyncCall::Step;
            auto* part = static_cast<OperationPart*>(at);
            switch (step) {
                case Step::BUILD:
                    return &Make(at, *static_cast<const Called*>(with))->Copy();
                case Step::RUN:
                    part->outcome.emplace(Run{*part, static_cast<const Client*>(client)});
                    break;
                case Step::KEEP_ERROR:
                    part->outcome.emplace(ErrorOf<Outcome>(*static_cast<const VexaError<CoreErrors>*>(with)));
                    break;
                case Step::DELIVER:
                    Hand(static_cast<const Client*>(client), part->Copy(), *part->outcome, &part->handler,
                         &part->context, part->promise ? &*part->promise : nullptr);
                    break;
                case Step::DESTROY:
                    part->~OperationPart();
                    break;
                case Step::UNMADE: {
                    const auto& called = *static_cast<const Called*>(with);
                    Outcome outcome(OutOfMemoryCallError<ErrorOf<Outcome>>());
                    Hand(static_cast<const Client*>(client), called.request, outcome, called.handler, called.context,
                         called.promise);
                    break;
                }
            }
            return nullptr;
        }

        // The outcome to the promise, or to the handler (when there is one). Reached from two
        // places: written once.
        __attribute__((noinline)) static void Hand(const Client* client, const Request& request, Outcome& outcome,
                                                   const ResponseReceivedHandler<Client, Request, Outcome>* handler,
                                                   const std::shared_ptr<const AsyncCallerContext>* context,
                                                   std::promise<Outcome>* promise) {
            if (promise) return promise->set_value(std::move(outcome));
            if (*handler) (*handler)(client, request, std::move(outcome), *context);
        }

        Outcome (Client::*operation)(const Request&) const;
        alignas(Request) unsigned char requestBytes[sizeof(Request)];
        bool copied = false;
        ResponseReceivedHandler<Client, Request, Outcome> handler;
        std::shared_ptr<const AsyncCallerContext> context;
        std::optional<Outcome> outcome;
        std::optional<std::promise<Outcome>> promise;
    };

    // An operation's part in the core's terms.
    template <typename Part>
    static constexpr ErasedAsyncCall::Part kPart{sizeof(Part), &Part::Steps};
};

}  // namespace Client
}  // namespace Vexa
