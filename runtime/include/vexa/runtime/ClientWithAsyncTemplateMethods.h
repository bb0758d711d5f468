#pragma once

#include <vexa/core/client/AsyncCall.h>
#include <vexa/core/client/AsyncCallGate.h>
#include <vexa/core/client/HostPartCall.h>
#include <vexa/core/client/VexaClient.h>
#include <vexa/core/endpoint/EndpointProviderBase.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/telemetry/TracingUtils.h>
#include <vexa/core/utils/ComponentRegistry.h>
#include <vexa/core/utils/RAIICounter.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/stream/ResponseStream.h>
#include <vexa/core/utils/threading/CancellationHold.h>
#include <vexa/runtime/OutOfMemory.h>
#include <vexa/runtime/Outcome.h>
#include <vexa/runtime/StreliaWebServiceRequest.h>
#include <vexa/runtime/StreliaWebServiceResult.h>
#include <vexa/runtime/VexaError.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace Vexa {
namespace Client {

// Second base of every service client: the initialised flag, the in-flight call counter, the
// shutdown mutex and condition variable, the shutdown function registered with the component
// registry, and the operation road every call takes.
//
// DERIVED provides GetServiceName() and GetAllocationTag() and the members m_clientConfiguration
// and m_endpointProvider (it befriends this class).
template <typename DERIVED>
class ClientWithAsyncTemplateMethods {
public:
    ClientWithAsyncTemplateMethods() = default;

    ClientWithAsyncTemplateMethods(const ClientWithAsyncTemplateMethods&) = delete;
    ClientWithAsyncTemplateMethods& operator=(const ClientWithAsyncTemplateMethods&) = delete;

    virtual ~ClientWithAsyncTemplateMethods() {
        if (m_registeredClient) Vexa::Utils::ComponentRegistry::DeRegisterComponent(m_registeredClient);
    }

    // Stops the client: new calls are refused, calls in flight are waited for up to timeoutMs
    // (-1: the configuration's client shutdown time limit), then the executor, the retry strategy
    // handle and the endpoint provider are released. The client's calls still running at the limit
    // are cancelled: their transfers and retry waits end at once with USER_CANCELLED, so the
    // destructor's wait for them is short. Only this client's calls end: other clients sharing
    // its HTTP client carry on.
    static void ShutdownSdkClient(void* pThis, std::int64_t timeoutMs = -1) {
        auto* client = static_cast<DERIVED*>(pThis);
        if (client == nullptr) {
            Vexa::Utils::Logging::LogFatal(DERIVED::GetServiceName(), "Unexpected nullptr: pClient");
            return;
        }
        if (!client->m_isInitialized.load()) return;
        // The first step of a client's end (see WaitForCallsInFlight): a cancelled thread is not
        // unwound out of it half way; its wait is bounded by the time limit.
        const Vexa::Utils::Threading::CancellationHold hold;

        // The parts are released under the lock, in their order, but dropped after it (below). The
        // log message stays under it, in its place between the wait and the releases (a log
        // system that makes a call on the client gets a refused call: the flag is already down).
        decltype(client->m_clientConfiguration.executor) releasedExecutor;
        decltype(client->m_clientConfiguration.executor) releasedGateExecutor;  // that of its asynchronous calls
        decltype(client->m_clientConfiguration.retryStrategy) releasedRetryStrategy;
        decltype(client->m_endpointProvider) releasedEndpointProvider;
        bool cancel = false;
        std::unique_lock<std::mutex> lock(client->m_shutdownMutex);
        client->m_isInitialized.exchange(false);
        // A shared HTTP client serves other clients too: only a client's own is disabled.
        const auto& httpClient = client->GetHttpClient();
        if (httpClient && httpClient.use_count() == 1) client->DisableRequestProcessing();

        if (timeoutMs == -1) timeoutMs = client->m_clientConfiguration.clientShutdownTimeoutMs;
        if (timeoutMs > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            client->m_shutdownSignal.wait_until(lock, deadline,
                                                [client] { return client->m_operationsInFlight.load() == 0; });
        }
        if (client->m_operationsInFlight.load() != 0) {
            Vexa::Utils::Logging::LogFatal(DERIVED::GetAllocationTag(),
                                           std::string("Service client ") + DERIVED::GetServiceName() +
                                               " is shutting down while async tasks are present.");
            cancel = true;
        }
        releasedExecutor = std::move(client->m_clientConfiguration.executor);
        releasedGateExecutor = AsyncCallGate::TakeExecutor(client);
        releasedRetryStrategy = std::move(client->m_clientConfiguration.retryStrategy);
        releasedEndpointProvider = std::atomic_exchange(&client->m_endpointProvider, decltype(releasedEndpointProvider)());
        lock.unlock();
        // A host transport's WakeTransfersInFlight may wait for its transfers, and a released
        // part's destructor for calls (an executor's for its tasks): their calls lower the
        // in-flight count under the lock, so both run outside it, the calls woken first.
        if (cancel) client->CancelTransfersInFlight();
        releasedExecutor.reset();
        releasedGateExecutor.reset();
        releasedRetryStrategy.reset();
        releasedEndpointProvider.reset();
    }

protected:
    // Registers the whole client under its service name with its shutdown function. Called by the
    // client's constructors once the client object exists.
    void RegisterClient() {
        m_registeredClient = &Self();
        Vexa::Utils::ComponentRegistry::RegisterComponent(DERIVED::GetServiceName(), m_registeredClient,
                                                          &ShutdownSdkClient);
    }

    // The client's init: service client name, executor, built-in endpoint parameters. A
    // configuration without executor gets one from its factory; a service may call the factory more
    // than once (`executorFactoryCalls`), each call's executor released before the next call and the
    // last one kept. Any call that yields none, or throws, fails the init, and so does an endpoint
    // provider whose InitBuiltInParameters throws: the client's calls then end with NOT_INITIALIZED.
    // Nothing leaves the constructor.
    template <typename CONFIG>
    void InitClient(const CONFIG& configuration, const char* serviceClientName, int executorFactoryCalls = 1) {
        DERIVED& client = Self();
        client.SetServiceClientName(serviceClientName);
        auto& config = client.m_clientConfiguration;
        if (!config.executor) {
            for (int call = 0; call < executorFactoryCalls; ++call) {
                config.executor.reset();
                // An empty factory is treated like one that yields no executor.
                const auto& factory = config.configFactories.executorCreateFn;
                if (factory && !HostPartCall::AtConstruction([&] { config.executor = factory(); })) {
                    return FailInit("Failed to initialize client: the executor factory threw an exception");
                }
                if (!config.executor) {
                    return FailInit("Failed to initialize client: config is missing Executor or executorCreateFn");
                }
            }
        }
        if (!client.m_endpointProvider) {
            Vexa::Utils::Logging::LogFatal(DERIVED::GetServiceName(), "Unexpected nullptr: m_endpointProvider");
            return;
        }
        if (!HostPartCall::AtConstruction([&] {
                client.m_endpointProvider->InitBuiltInParameters(configuration, DERIVED::GetServiceName());
            })) {
            FailInit("Failed to initialize client: the endpoint provider threw an exception");
        }
    }

    void OverrideClientEndpoint(const std::string& endpoint) {
        DERIVED& client = Self();
        if (!client.m_endpointProvider) {
            Vexa::Utils::Logging::LogFatal(DERIVED::GetServiceName(), "Unexpected nullptr: m_endpointProvider");
            return;
        }
        client.m_clientConfiguration.endpointOverride = endpoint;
        if (!HostPartCall::AtConstruction([&] { client.m_endpointProvider->OverrideEndpoint(endpoint); })) {
            FailInit("Failed to initialize client: the endpoint provider threw an exception");
        }
    }

    // A client's end: who waits for whom. The destructor of every client runs, on the destroying
    // thread and in this order (docs/ARCHITECTURE.md, "A client's end", says the same):
    //   1. ShutdownSdkClient(this, -1): new calls are refused (the flag is down), then it waits for
    //      the calls in flight (synchronous ones on the host's threads, asynchronous ones on the
    //      executor's) for at most the configuration's clientShutdownTimeoutMs; calls still running
    //      then have their transfers cancelled, and the executor (the configuration copy's hold
    //      and the gate's), the retry strategy and the endpoint provider are released. A queued
    //      call the executor starts from now on finds its client shut down and ends
    //      NOT_INITIALIZED with no client.
    //   2. AsyncCalls::Close (AsyncCallGate::Close): new passes of the gate are refused, and it
    //      waits for the tasks of other threads that passed it: each is an operation, ended at once
    //      by the shutdown's cancellation, and then its handler, host code with no bound of ours.
    //      The destroying thread's own passes (a handler destroying its client) are not waited for.
    //   3. The executor's destructor, at the end of step 1 when the shutdown's release was the last
    //      (the client's own DefaultExecutor): it refuses new tasks and waits until its threads have
    //      run every task still queued (each finds its client shut down and ends at once, then runs
    //      its handler) and ended; bounded by the queue (at most its queue limit) times a handler's
    //      time, over the pool's threads. A destruction from one of its own tasks does not wait for
    //      its own thread.
    //   4. WaitForCallsInFlight (below): the calls that outlived the time limit, whose transfers
    //      were cancelled in step 1, so they return at once; no other bound.
    // No step waits for the destroying thread itself. Each wait holds cancellation back, so a
    // thread cancelled during a client's end finishes it and acts on the cancellation afterwards.
    //
    // Called by the client's destructor after its shutdown: a call that outlived the shutdown's time
    // limit still uses the client object, so the client is not torn down before it has returned
    // (its transfer was cancelled by the shutdown, so it returns at once).
    void WaitForCallsInFlight() {
        const Vexa::Utils::Threading::CancellationHold hold;
        std::unique_lock<std::mutex> lock(m_shutdownMutex);
        m_shutdownSignal.wait(lock, [this] { return m_operationsInFlight.load() == 0; });
    }

    // One operation: refusals, in-flight count, span and timing, endpoint resolution, the path
    // callback, signer selection and the protocol client's send and parse.
    template <typename ERROR_TYPE, typename PAYLOAD_TYPE>
    Vexa::Utils::Outcome<StreliaWebServiceResult<PAYLOAD_TYPE>, ERROR_TYPE> InvokeOperation(
        const StreliaWebServiceRequest& request,
        const std::function<void(Vexa::Endpoint::ResolveEndpointOutcome&)>& pathCallback,
        Vexa::Http::HttpMethod method, const char* signerName) const {
        using OutcomeType = Vexa::Utils::Outcome<StreliaWebServiceResult<PAYLOAD_TYPE>, ERROR_TYPE>;
        const DERIVED& client = Self();
        return RunOperation<OutcomeType>(
            request, {}, [&](Vexa::Endpoint::ResolveEndpointOutcome& endpointOutcome) -> OutcomeType {
                if (!pathCallback) std::abort();
                pathCallback(endpointOutcome);
                const Vexa::Endpoint::VexaEndpoint& endpoint = endpointOutcome.GetResult();
                const char* signer = signerName;
                const char* signerRegion = nullptr;
                const char* signerServiceName = nullptr;
                client.ExtractSignerInfo(endpoint, signer, signerRegion, signerServiceName);
                auto protocolOutcome =
                    client.MakeRequest(endpoint.GetURI(), request, method, signer, signerRegion, signerServiceName);
                if (protocolOutcome.IsSuccess()) return OutcomeType(std::move(protocolOutcome.GetResultWithOwnership()));
                return OutcomeType(ERROR_TYPE(protocolOutcome.GetError()));
            });
    }

    // One operation whose request body is the caller's stream and whose response body is handed
    // back unparsed. Its road differs from InvokeOperation's: the first missing required member
    // (`missingMember`, null when none) and then a path label that is empty once its slashes are
    // trimmed (`emptyLabel`) are refused only after the initialised and endpoint-provider checks,
    // and the request is signed by `signerName` with the signer's own region and service,
    // whatever the endpoint's authentication scheme says.
    template <typename ERROR_TYPE>
    Vexa::Utils::Outcome<StreliaWebServiceResult<Vexa::Utils::Stream::ResponseStream>, ERROR_TYPE>
    InvokeStreamingOperation(const StreliaWebServiceRequest& request, const char* missingMember,
                             const char* emptyLabel,
                             const std::function<void(Vexa::Endpoint::ResolveEndpointOutcome&)>& pathCallback,
                             Vexa::Http::HttpMethod method, const char* signerName) const {
        using OutcomeType =
            Vexa::Utils::Outcome<StreliaWebServiceResult<Vexa::Utils::Stream::ResponseStream>, ERROR_TYPE>;
        const DERIVED& client = Self();
        return RunOperation<OutcomeType>(
            request, {missingMember, emptyLabel},
            [&](Vexa::Endpoint::ResolveEndpointOutcome& endpointOutcome) -> OutcomeType {
                if (!pathCallback) std::abort();
                pathCallback(endpointOutcome);
                auto streamOutcome =
                    client.MakeRequestWithUnparsedResponse(request, endpointOutcome.GetResult(), method, signerName);
                if (streamOutcome.IsSuccess()) return OutcomeType(std::move(streamOutcome.GetResultWithOwnership()));
                return OutcomeType(ERROR_TYPE(streamOutcome.GetError()));
            });
    }

    // An operation's refusal of its request (VexaClient::RefusedRequestError) in its service's
    // error type: made once for each error type.
    template <typename ERROR_TYPE>
    __attribute__((noinline)) static ERROR_TYPE RefusedRequest(const char* operationName, const char* missingMember,
                                                               const char* emptyLabel) {
        return ERROR_TYPE(VexaClient::RefusedRequestError(operationName, missingMember, emptyLabel));
    }

    mutable std::atomic<bool> m_isInitialized{true};
    mutable std::atomic<std::uint64_t> m_operationsInFlight{0};
    std::uint64_t m_asyncTasks = 0;
    void* m_registeredClient = nullptr;
    mutable std::condition_variable m_shutdownSignal;
    mutable std::mutex m_shutdownMutex;

private:
    // What a streamed operation refuses inside its road: its first missing required member and its
    // first empty path label (null: none).
    struct RequestRefusals {
        const char* missingMember = nullptr;
        const char* emptyLabel = nullptr;
    };

    // The steps every operation shares: the initialised check, the in-flight count, the endpoint
    // provider, the request's refusals (streamed operations only), telemetry, the span, and the
    // timed call that resolves the endpoint and hands it to `send`. The caller's handlers and
    // streams may throw (the request-signed and retry handlers run outside the transport): no
    // exception leaves the operation, it ends the call with an error that is not retried.
    template <typename OutcomeType, typename Send>
    OutcomeType RunOperation(const StreliaWebServiceRequest& request, const RequestRefusals& refusals,
                             Send&& send) const {
        // The outcome is returned as it is made (not stored and moved out of a guard); the core
        // says what an exception means, and throws a cancelled thread's forced unwind on.
        try {
            return RunOperationOrThrow<OutcomeType>(request, refusals, send);
        } catch (...) {
            if (HostPartCall::Caught() == HostPartCall::Ending::OUT_OF_MEMORY) return OutOfMemory<OutcomeType>();
        }
        Vexa::Utils::Logging::LogError(request.GetServiceRequestName(), kHandlerThrew);
        return RefusedCall<OutcomeType>(CoreErrors::INTERNAL_FAILURE, "", kHandlerThrew);
    }

    template <typename OutcomeType, typename Send>
    OutcomeType RunOperationOrThrow(const StreliaWebServiceRequest& request, const RequestRefusals& refusals,
                                    Send&& send) const {
        using trellic::components::tracing::TracingUtils;
        const DERIVED& client = Self();
        const char* operationName = request.GetServiceRequestName();

        if (!m_isInitialized.load()) {
            Vexa::Utils::Logging::LogError(operationName, std::string("Unable to call ") + operationName +
                                                              ": client is not initialized (or already terminated)");
            return RefusedCall<OutcomeType>(CoreErrors::NOT_INITIALIZED, "NOT_INITIALIZED",
                                            "Client is not initialized or already terminated");
        }
        Vexa::Utils::RAIICounter inFlight(m_operationsInFlight, &m_shutdownSignal, &m_shutdownMutex);

        // The call keeps its own reference: a shutdown may release the client's meanwhile.
        const auto endpointProvider = std::atomic_load(&client.m_endpointProvider);
        if (!endpointProvider) {
            Vexa::Utils::Logging::LogFatal(operationName, "Unexpected nullptr: m_endpointProvider");
            return RefusedCall<OutcomeType>(CoreErrors::ENDPOINT_RESOLUTION_FAILURE,
                                            "CoreErrors::ENDPOINT_RESOLUTION_FAILURE",
                                            "Unexpected nullptr: m_endpointProvider");
        }
        if (refusals.missingMember != nullptr || refusals.emptyLabel != nullptr) {
            return OutcomeType(RefusedRequest<std::decay_t<decltype(std::declval<OutcomeType>().GetError())>>(
                operationName, refusals.missingMember, refusals.emptyLabel));
        }
        const auto& telemetryProvider = client.GetTelemetryProvider();
        if (!telemetryProvider) {
            Vexa::Utils::Logging::LogFatal(operationName, "Unexpected nullptr: m_telemetryProvider");
            return RefusedCall<OutcomeType>(CoreErrors::NOT_INITIALIZED, "CoreErrors::NOT_INITIALIZED",
                                            "Unexpected nullptr: m_telemetryProvider");
        }

        // Resolves the endpoint (timed on `meter`, when there is one) and hands it to `send`. The
        // endpoint provider may be the host's: a throw (but running out of memory) or an endpoint
        // that cannot be called ends the call with an error naming it.
        const auto resolveAndSend = [&](const trellic::components::tracing::Meter* meter,
                                        const trellic::components::tracing::Attributes* attributes) -> OutcomeType {
            Vexa::Endpoint::ResolveEndpointOutcome endpointOutcome;
            const auto ending = HostPartCall::Duty([&] {
                endpointOutcome = TracingUtils::TimeCall(
                    [&] { return endpointProvider->ResolveEndpoint(request.GetEndpointContextParams()); },
                    TracingUtils::TRELLIC_CLIENT_ENDPOINT_RESOLUTION_METRIC, meter, [attributes] { return *attributes; });
            });
            if (ending == HostPartCall::Ending::OUT_OF_MEMORY) return OutOfMemory<OutcomeType>();
            if (ending == HostPartCall::Ending::FAILED) {
                Vexa::Utils::Logging::LogError(operationName, kEndpointProviderThrew);
                return RefusedCall<OutcomeType>(CoreErrors::INTERNAL_FAILURE, "", kEndpointProviderThrew);
            }
            const std::string unusable = UnusableEndpoint(endpointOutcome);
            if (!unusable.empty()) {
                Vexa::Utils::Logging::LogError(operationName, unusable);
                return RefusedCall<OutcomeType>(CoreErrors::ENDPOINT_RESOLUTION_FAILURE,
                                                "CoreErrors::ENDPOINT_RESOLUTION_FAILURE", unusable);
            }
            return send(endpointOutcome);
        };
        // The call needs a meter: none (a null meter provider, or one that answers none) refuses
        // it; a meter provider that throws is a failing side channel, and the call runs without
        // metrics. The tracer is a side channel: without one the call has no span. A provider
        // that discards everything is asked for nothing else: no tracer, span or attributes.
        const std::string serviceClientName = client.GetServiceClientName();
        const bool discarding = client.TelemetryDiscardsEverything();
        const auto tracer = discarding ? nullptr : telemetryProvider->getTracer(serviceClientName, {});
        const auto meter = telemetryProvider->getMeter(serviceClientName, {});
        if (!meter) {
            Vexa::Utils::Logging::LogFatal(operationName, "Unexpected nullptr: meter");
            return RefusedCall<OutcomeType>(CoreErrors::NOT_INITIALIZED, "CoreErrors::NOT_INITIALIZED",
                                            "Unexpected nullptr: meter");
        }
        if (discarding) return resolveAndSend(nullptr, nullptr);

        std::shared_ptr<trellic::components::tracing::TracingSpan> span;
        if (tracer) {
            span = TracingUtils::OpenSpan(*tracer, serviceClientName + "." + operationName,
                                          {{TracingUtils::TRELLIC_METHOD_DIMENSION, operationName},
                                           {TracingUtils::TRELLIC_SERVICE_DIMENSION, serviceClientName},
                                           {TracingUtils::TRELLIC_SYSTEM_DIMENSION, TracingUtils::TRELLIC_METHOD_VEXA_VALUE}},
                                          trellic::components::tracing::SpanKind::CLIENT);
        }
        const trellic::components::tracing::Attributes metricAttributes{
            {TracingUtils::TRELLIC_METHOD_DIMENSION, operationName},
            {TracingUtils::TRELLIC_SERVICE_DIMENSION, serviceClientName}};
        // The span names the call; on this synchronous road it is ended and released when the call
        // returns, whichever way it returns.
        SpanEnding spanEnding(span.get());
        return TracingUtils::TimeCall(
            [&] {
                OutcomeType outcome = resolveAndSend(meter.get(), &metricAttributes);
                spanEnding.succeeded = outcome.IsSuccess();
                return outcome;
            },
            TracingUtils::TRELLIC_CLIENT_DURATION_METRIC, meter.get(), [&metricAttributes] { return metricAttributes; });
    }

    // Ends a call's span (when it has one) once, as the operation leaves its frame: status OK for a
    // success, ERROR for an error outcome or an exception on its way out (a throwing handler, memory
    // running out, a cancelled thread's unwind). The span is the host's and a side channel: what
    // its SetStatus or End throws is logged, never the call's outcome. A cancelled thread's forced
    // unwind starting in the host's End passes on (hence noexcept(false)).
    struct SpanEnding {
        explicit SpanEnding(trellic::components::tracing::TracingSpan* openSpan) : span(openSpan) {}
        SpanEnding(const SpanEnding&) = delete;
        SpanEnding& operator=(const SpanEnding&) = delete;
        ~SpanEnding() noexcept(false) {
            using trellic::components::tracing::SpanStatus;
            if (span != nullptr) {
                trellic::components::tracing::TracingUtils::EndSpan(*span, succeeded ? SpanStatus::OK : SpanStatus::ERROR);
            }
        }

        trellic::components::tracing::TracingSpan* const span;
        bool succeeded = false;
    };

    static constexpr const char* kEndpointProviderThrew = "The endpoint provider threw an exception";
    static constexpr const char* kHandlerThrew = "A handler or stream of the request threw an exception";

    // Why the call cannot go where the endpoint provider answered ("" when it can): the provider's
    // error, no endpoint (an error without a message), or a URL without a host. (A URL the request
    // refuses, such as one with another scheme than http and https or a bad port, is refused with
    // its reason before anything is signed.)
    static std::string UnusableEndpoint(const Vexa::Endpoint::ResolveEndpointOutcome& outcome) {
        if (!outcome.IsSuccess()) {
            const std::string& message = outcome.GetError().GetMessage();
            return message.empty() ? "The endpoint provider answered no endpoint" : message;
        }
        const Vexa::Http::URI& uri = outcome.GetResult().GetURI();
        if (uri.GetAuthority().empty() && !uri.HasInvalidPathSegment()) {
            return "The endpoint provider answered a URL without a host";
        }
        return "";
    }

    void FailInit(const char* message) {
        Vexa::Utils::Logging::LogFatal(DERIVED::GetAllocationTag(), message);
        m_isInitialized.exchange(false);
    }

    // The out-of-memory ending, made whatever the heap does (OutOfMemoryCallError).
    template <typename OUTCOME>
    static OUTCOME OutOfMemory() {
        using ErrorType = std::decay_t<decltype(std::declval<OUTCOME>().GetError())>;
        return OUTCOME(OutOfMemoryCallError<ErrorType>());
    }

    template <typename OUTCOME>
    static OUTCOME RefusedCall(CoreErrors code, const char* exceptionName, const std::string& message) {
        using ErrorType = std::decay_t<decltype(std::declval<OUTCOME>().GetError())>;
        return OUTCOME(ErrorType(VexaError<CoreErrors>(code, exceptionName, message, false)));
    }

    DERIVED& Self() { return *static_cast<DERIVED*>(this); }
    const DERIVED& Self() const { return *static_cast<const DERIVED*>(this); }
};

}  // namespace Client
}  // namespace Vexa
