#include <vexa/core/client/VexaClient.h>

#include <vexa/core/client/AsyncCall.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/CoreErrorsMapper.h>
#include <vexa/core/client/VexaErrorMarshaller.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/telemetry/NoopTelemetryProvider.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/telemetry/TracingUtils.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include <vexa/core/http/TransportShared.h>
#include <vexa/core/utils/HostPartGuard.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <utility>

namespace Vexa {
namespace Client {

namespace VexaClientDetail {

using trellic::components::tracing::TracingUtils;

using Utils::HostPartGuard::RunFactory;
using Utils::HostPartGuard::RunSideChannel;

// Runs a duty of the call, a part the host supplied: no error when it ran, else the error that
// ends the call: `failure()` when the part threw, the out-of-memory error for std::bad_alloc.
template <typename Part, typename Failure>
std::optional<VexaError<CoreErrors>> Duty(Part&& part, Failure&& failure) {
    switch (Utils::HostPartGuard::RunDuty(std::forward<Part>(part))) {
        case Utils::HostPartGuard::Ending::RAN: return std::nullopt;
        case Utils::HostPartGuard::Ending::OUT_OF_MEMORY: return VexaClient::OutOfMemoryError();
        case Utils::HostPartGuard::Ending::FAILED: break;
    }
    return failure();
}

// Stands in for the HTTP client a host's factory failed to make: every attempt ends with the
// factory's failure, and nothing is sent anywhere else.
class RefusingHttpClient : public Http::HttpClient {
public:
    explicit RefusingHttpClient(std::string message) : m_message(std::move(message)) {}
    std::shared_ptr<Http::HttpResponse> MakeRequest(const std::shared_ptr<Http::HttpRequest>& request) const override {
        auto response = std::make_shared<Http::HttpResponse>(request);
        response->SetClientError(CoreErrors::INTERNAL_FAILURE, m_message);
        return response;
    }

private:
    const std::string m_message;
};

std::shared_ptr<Http::HttpClient> MakeHttpClient(const ClientConfiguration& configuration) {
    std::shared_ptr<Http::HttpClient> client = configuration.httpClient;
    if (!client && configuration.configFactories.httpClientCreateFn &&
        !RunFactory([&] { client = configuration.configFactories.httpClientCreateFn(); })) {
        constexpr char kThrew[] = "The HTTP client factory threw an exception";
        Utils::Logging::LogError("VexaClient", kThrew);
        return std::make_shared<RefusingHttpClient>(kThrew);
    }
    return client ? client : Http::CreateHttpClient(configuration);
}

// A retry strategy factory that throws leaves the client with the default strategy (logged).
std::shared_ptr<RetryStrategy> MakeRetryStrategy(const ClientConfiguration& configuration) {
    std::shared_ptr<RetryStrategy> strategy = configuration.retryStrategy;
    if (!strategy && configuration.configFactories.retryStrategyCreateFn &&
        !RunFactory([&] { strategy = configuration.configFactories.retryStrategyCreateFn(); })) {
        Utils::Logging::LogError("VexaClient", "The retry strategy factory threw an exception: the default strategy is used");
    }
    return strategy ? strategy : std::make_shared<StandardRetryStrategy>();
}

// A telemetry provider factory that throws leaves the client with telemetry that records nothing
// (logged): telemetry never changes a call's outcome.
std::shared_ptr<trellic::components::tracing::TelemetryProvider> MakeTelemetryProvider(
    const ClientConfiguration& configuration) {
    auto provider = configuration.telemetryProvider;
    if (!provider && configuration.configFactories.telemetryProviderCreateFn &&
        !RunFactory([&] { provider = configuration.configFactories.telemetryProviderCreateFn(); })) {
        Utils::Logging::LogError("VexaClient", "The telemetry provider factory threw an exception: nothing is recorded");
        provider = std::make_shared<trellic::components::tracing::NoopTelemetryProvider>();
    }
    if (provider) provider->Init();
    return provider;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsSuccessStatus(int responseCode) { return responseCode >= 200 && responseCode < 300; }

// What a transport that leaves the body in memory (a host's own HTTP client may) has not done, the
// client does once the answer is in: a body over the sending client's limit ends the attempt with
// the usual size error, and a success answer's body moves into the stream of the request's factory
// unless the transport opened the response stream itself, so that every transport keeps the same
// promises. (The built-in transport stops at the limit and writes the caller's stream itself.)
void KeepBodyPromises(const Http::HttpRequest& request, Http::HttpResponse& response) {
    if (response.HasClientError()) return;
    const Utils::Stream::BodyBuffer* inMemory = Http::TransportShared::InMemoryBody(response);
    if (inMemory == nullptr) return;
    const std::uint64_t limit = request.HasMaxResponseBodyBytes() ? request.GetMaxResponseBodyBytes() : 0;
    const std::string& body = inMemory->Contents();
    if (limit != 0 && body.size() > limit) {
        response.SetClientError(CoreErrors::INVALID_RESPONSE, Http::TransportShared::ResponseBodyTooLargeMessage(limit));
        return;
    }
    if (response.ResponseStreamOpened() || !IsSuccessStatus(response.GetResponseCode()) ||
        !request.GetResponseStreamFactory()) {
        return;
    }
    // `held` keeps the in-memory stream, and so `body`, alive while it is copied. The stream is
    // this call's request's, whatever request the response names; a factory that throws leaves
    // the response saying so.
    const Utils::Stream::ResponseStream held = response.SwapResponseStreamOwnership();
    if (!response.OpenResponseStream(request.GetResponseStreamFactory())) return;
    if (!body.empty() && !Http::TransportShared::WriteBody(response, body.data(), body.size())) {
        response.SetClientError(CoreErrors::INTERNAL_FAILURE, Http::TransportShared::STREAM_WRITE_FAILED_MESSAGE);
    }
}

VexaError<CoreErrors> SigningFailure(std::string message) {
    return {CoreErrors::CLIENT_SIGNING_FAILURE, "", std::move(message), false};
}

// A part the host supplied that broke its contract (a transport, a retry strategy, a handler of
// the request...): the call ends with the part named, not retried (nothing says whether the
// request reached the service).
VexaError<CoreErrors> PartFailure(const std::string& message) {
    Utils::Logging::LogError("VexaClient", message);
    return {CoreErrors::INTERNAL_FAILURE, "", message, false};
}

// The error of a request that must not reach the transport, if it is one: its client's processing
// is disabled, its call is cancelled, or it may not be sent (a signer or a handler may have set a
// header that was refused).
std::optional<VexaError<CoreErrors>> RefusedBeforeSending(const Http::HttpClient& client,
                                                          const Http::HttpRequest& request) {
    if (!client.IsRequestProcessingEnabled()) {
        return VexaError<CoreErrors>(CoreErrors::USER_CANCELLED, "", Http::TransportShared::DISABLED_MESSAGE, false);
    }
    if (request.IsCancelled()) {
        return VexaError<CoreErrors>(CoreErrors::USER_CANCELLED, "", Http::TransportShared::CANCELLED_MESSAGE, false);
    }
    std::string rejection = request.GetRejectionReason();
    if (rejection.empty()) return std::nullopt;
    return VexaError<CoreErrors>(CoreErrors::INVALID_PARAMETER_VALUE, "", std::move(rejection), false);
}

// Whether the request's body stream failed (or threw) while a part read it, a signer hashing it
// for one: the stream is the caller's, and the call ends naming it rather than the part.
bool BodyFailed(const Http::HttpRequest& request) {
    const auto& body = request.GetContentBody();
    return body && body->bad();
}

bool BodyCanBeResent(const Http::HttpRequest& request) {
    const auto& body = request.GetContentBody();
    if (!body) return true;
    body->clear();
    return body->tellg() != std::streampos(-1);
}

}  // namespace VexaClientDetail

VexaClient::VexaClient(const ClientConfiguration& configuration,
                       const std::shared_ptr<Auth::VexaAuthSignerProvider>& signerProvider,
                       const std::shared_ptr<VexaErrorMarshaller>& errorMarshaller)
    : m_httpClient(VexaClientDetail::MakeHttpClient(configuration)),
      m_signerProvider(signerProvider),
      m_errorMarshaller(errorMarshaller),
      m_retryStrategy(VexaClientDetail::MakeRetryStrategy(configuration)),
      m_telemetryProvider(VexaClientDetail::MakeTelemetryProvider(configuration)),
      m_retryableErrorNames(configuration.retryableErrorNames),
      m_nonRetryableErrorNames(configuration.nonRetryableErrorNames),
      m_maxResponseValues(configuration.maxResponseValues),
      m_maxResponseBodyBytes(configuration.maxResponseBodyBytes) {
    if (m_errorMarshaller) m_errorMarshaller->SetMaxResponseValues(m_maxResponseValues);
}

VexaClient::VexaClient(const ClientConfiguration& configuration, const std::shared_ptr<VexaAuthSigner>& signer,
                       const std::shared_ptr<VexaErrorMarshaller>& errorMarshaller)
    : VexaClient(configuration, std::make_shared<Auth::DefaultAuthSignerProvider>(signer), errorMarshaller) {}

const char* VexaClient::GetServiceClientName() const { return m_serviceClientName.c_str(); }
void VexaClient::SetServiceClientName(const std::string& name) { m_serviceClientName = name; }
const char* VexaClient::GetClientLogTag() const { return "VexaClient"; }

VexaClient::~VexaClient() = default;

std::shared_ptr<Http::HttpRequest> VexaClient::BuildHttpRequest(const Http::URI& uri,
                                                                const StreliaWebServiceRequest& request,
                                                                Http::HttpMethod method) const {
    auto httpRequest = std::make_shared<Http::HttpRequest>(uri, method);
    for (const auto& header : request.GetHeaders()) httpRequest->SetHeaderValue(header.first, header.second);
    for (const auto& header : request.GetAdditionalCustomHeaders()) {
        httpRequest->SetHeaderValue(header.first, header.second);
    }
    if (const std::shared_ptr<std::iostream> body = request.GetBody()) {
        httpRequest->AddContentBody(body);
        // A body that could not be written stays failed: the request is then refused.
        if (!body->bad()) AddContentLengthToRequest(httpRequest, body, request.IsChunked());
    }
    httpRequest->SetResponseStreamFactory(request.GetResponseStreamFactory());
    httpRequest->SetHeadersReceivedEventHandler(request.GetHeadersReceivedEventHandler());
    httpRequest->SetDataReceivedEventHandler(request.GetDataReceivedEventHandler());
    httpRequest->SetDataSentEventHandler(request.GetDataSentEventHandler());
    httpRequest->SetContinueRequestHandler(request.GetContinueRequestHandler());
    httpRequest->SetCancellationFlag(&m_transfersCancelled);
    httpRequest->SetMaxResponseBodyBytes(m_maxResponseBodyBytes);
    if (const char* name = request.GetServiceRequestName()) httpRequest->SetCallKind(name);
    return httpRequest;
}

void VexaClient::AddContentLengthToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                           const std::shared_ptr<std::iostream>& body, bool isChunked) const {
    if (!isChunked) {
        // The transport sends the body from its start, so its length is the end position.
        body->clear();
        const std::streampos position = body->tellg();
        body->seekg(0, std::ios::end);
        const std::streampos end = body->tellg();
        body->clear();
        body->seekg(position);
        if (end != std::streampos(-1)) {
            httpRequest->SetContentLength(static_cast<std::uint64_t>(static_cast<std::streamoff>(end)));
            return;
        }
    }
    httpRequest->SetHeaderValue("transfer-encoding", "chunked");
}

VexaError<CoreErrors> VexaClient::CreateParseError() const {
    return {CoreErrors::INVALID_RESPONSE, "", "Failed to parse response body", false};
}

VexaError<CoreErrors> VexaClient::OutOfMemoryError() {
    VexaError<CoreErrors> error;
    AsyncCall::KeepOutOfMemoryError([&error](VexaError<CoreErrors>&& made) { error = std::move(made); });
    return error;
}

VexaError<CoreErrors> VexaClient::RefusedRequestError(const char* operationName, const char* missingMember,
                                                      const char* emptyLabel) {
    if (missingMember != nullptr) {
        Utils::Logging::LogError(operationName, std::string("Required field: ") + missingMember + ", is not set");
        return {CoreErrors::MISSING_PARAMETER, "MISSING_PARAMETER",
                std::string("Missing required field [") + missingMember + "]", false};
    }
    Utils::Logging::LogError(operationName, std::string("Invalid value for field: ") + emptyLabel + ", must not be empty");
    return {CoreErrors::INVALID_PARAMETER_VALUE, "INVALID_PARAMETER_VALUE",
            std::string("Invalid value for field [") + emptyLabel + "]: a path label may not be empty", false};
}

HttpResponseOutcome VexaClient::AttemptExhaustively(const Http::URI& uri, const StreliaWebServiceRequest& request,
                                                    Http::HttpMethod method, const char* signerName,
                                                    const char* signerRegion, const char* signerServiceName) const {
    // The request's own handlers and streams are the caller's (the signer, the transport and the
    // response stream have their own messages).
    // The outcome is returned as it is made, not stored and moved out of a guard; the guard says
    // what an exception means (and throws a cancelled thread's forced unwind on).
    try {
        return AttemptAll(uri, request, method, signerName, signerRegion, signerServiceName);
    } catch (...) {
        if (Utils::HostPartGuard::DutyCaught() == Utils::HostPartGuard::Ending::OUT_OF_MEMORY) return OutOfMemoryError();
    }
    Utils::Logging::LogError(GetClientLogTag(), Http::TransportShared::HANDLER_THREW_MESSAGE);
    return VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", Http::TransportShared::HANDLER_THREW_MESSAGE, false);
}

HttpResponseOutcome VexaClient::AttemptAll(const Http::URI& uri, const StreliaWebServiceRequest& request,
                                           Http::HttpMethod method, const char* signerName, const char* signerRegion,
                                           const char* signerServiceName) const {
    const std::shared_ptr<Http::HttpRequest> httpRequest = BuildHttpRequest(uri, request, method);
    request.AddQueryStringParameters(httpRequest->GetUri());
    const std::string rejection = httpRequest->GetRejectionReason();
    if (!rejection.empty()) {
        Utils::Logging::LogError(GetClientLogTag(), rejection);
        return VexaError<CoreErrors>(CoreErrors::INVALID_PARAMETER_VALUE, "", rejection, false);
    }
    // The scopes open around the call (one read of a thread-local when there are none): its
    // deadline and cancellation, and an asynchronous call's submission.
    const CallControl* control = nullptr;
    ScopeFrame* frame = CallScopeAccess::Current();
    CallScope::Clock::time_point submitted{};
    if (frame != nullptr) {
        control = frame->bounds.get();
        submitted = CallScopeAccess::TakeSubmitted(*frame);
        if (control != nullptr) httpRequest->SetCallControl(frame->bounds);
    }
    const auto meter = CallMeter();

    VexaError<CoreErrors> lastRetryError;
    for (long retries = 0;; ++retries) {
        // Nothing is sent once the call is cancelled or past its deadline.
        if (control != nullptr) {
            if (auto ended = control->Ended()) return std::move(*ended);
        }
        // An asynchronous call's first attempt counts its bound from the call's submission.
        httpRequest->SetAttemptStart(retries == 0 ? submitted : CallScope::Clock::time_point());
        HttpResponseOutcome outcome =
            AttemptOneRequest(httpRequest, request, signerName, signerRegion, signerServiceName, meter);
        // However the attempt ended (a transport, a signer or a credentials source that did not
        // look at the call's bounds included), a call cancelled or past its deadline meanwhile
        // ends so.
        if (control != nullptr) {
            const CallStage cut = CallScopeAccess::TakeCut(*frame);
            if (auto ended = control->Ended(cut != CallStage::NOT_STARTED ? cut : CallStage::ATTEMPT_CUT, retries > 0)) {
                return std::move(*ended);
            }
        }
        bool retry = false;
        long delayMs = 0;
        // Only a retryable error is put to the strategy: one that is never retried (a signer's
        // refusal, a part that failed) stays the call's error whatever the strategy would do.
        // A body that cannot be rewound (a pipe, a generator) was used up by the first attempt: sending
        // it again would send what is left of it, so such a request is not retried.
        // A cancelled call is never retried, whatever its last attempt's error.
        if (!outcome.IsSuccess() && outcome.GetError().ShouldRetry() && !httpRequest->IsCancelled() &&
            VexaClientDetail::BodyCanBeResent(*httpRequest)) {
            const VexaError<CoreErrors>& error = outcome.GetError();
            if (auto failed = VexaClientDetail::Duty(
                    [&] {
                        retry = m_retryStrategy->ShouldRetry(error, retries) && m_retryStrategy->AcquireRetryQuota(error);
                        if (retry) delayMs = m_retryStrategy->CalculateDelayBeforeNextRetry(error, retries);
                    },
                    [] { return VexaClientDetail::PartFailure("The retry strategy threw an exception"); })) {
                return std::move(*failed);
            }
        }
        if (!retry) {
            // The bookkeeping is a side channel: the outcome stands whatever it does (running out of
            // memory included), so a success the service answered is not lost to it.
            VexaClientDetail::RunSideChannel(
                [&] {
                    if (retries == 0) {
                        m_retryStrategy->RequestBookkeeping(outcome);
                    } else {
                        m_retryStrategy->RequestBookkeeping(outcome, lastRetryError);
                    }
                },
                [this] {
                    Utils::Logging::LogError(GetClientLogTag(), "The retry strategy threw an exception while it kept its books");
                });
            return outcome;
        }
        if (!WaitBeforeRetry(delayMs, control)) return outcome;
        if (control != nullptr) {
            if (auto ended = control->Ended()) return std::move(*ended);
        }
        lastRetryError = outcome.GetError();
        if (const auto& onRetry = request.GetRequestRetryHandler()) {
            if (auto failed = VexaClientDetail::Duty([&] { onRetry(request); }, [] {
                    return VexaClientDetail::PartFailure("The request's retry handler threw an exception");
                })) {
                return std::move(*failed);
            }
        }
    }
}

HttpResponseOutcome VexaClient::AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                                  const StreliaWebServiceRequest& request, const char* signerName,
                                                  const char* signerRegion, const char* signerServiceName,
                                                  const std::shared_ptr<trellic::components::tracing::Meter>& meter) const {
    using VexaClientDetail::TracingUtils;
    // Built only when there is a meter to record them.
    const auto attributes = [&] {
        return trellic::components::tracing::Attributes{
            {TracingUtils::TRELLIC_METHOD_DIMENSION, request.GetServiceRequestName()},
            {TracingUtils::TRELLIC_SERVICE_DIMENSION, m_serviceClientName}};
    };

    const char* name = signerName != nullptr ? signerName : "";
    std::shared_ptr<VexaAuthSigner> signer;
    if (auto failed = VexaClientDetail::Duty([&] { signer = GetSignerByName(signerName); },
                                             [] { return VexaClientDetail::SigningFailure("The signer provider threw an exception"); })) {
        return std::move(*failed);
    }
    if (!signer) return VexaClientDetail::SigningFailure(std::string("No signer is registered under the name: ") + name);
    // A streamed body that can be read only once cannot be hashed before it is sent: its payload
    // goes unsigned (under a policy that allows it), read once, as the transport sends it.
    const bool signBody =
        request.SignBody() && (!request.IsStreaming() || VexaClientDetail::BodyCanBeResent(*httpRequest));
    // The reason a signer gives travels on the request: none is left from an earlier attempt.
    httpRequest->ClearSigningRefusal();
    bool isSigned = false;
    // A body that broke while it was read ends the call as the request's own failure, whatever the
    // signer did then (running out of memory aside).
    if (auto failed = VexaClientDetail::Duty(
            [&] {
                isSigned = TracingUtils::TimeCall(
                    [&] { return signer->SignRequest(*httpRequest, signerRegion, signerServiceName, signBody); },
                    TracingUtils::TRELLIC_CLIENT_SIGNING_METRIC, meter.get(), attributes);
            },
            [&] {
                return VexaClientDetail::BodyFailed(*httpRequest)
                           ? VexaClientDetail::PartFailure(Http::TransportShared::HANDLER_THREW_MESSAGE)
                           : VexaClientDetail::SigningFailure(std::string("The signer ") + name + " threw an exception");
            })) {
        return std::move(*failed);
    }
    if (VexaClientDetail::BodyFailed(*httpRequest)) {
        return VexaClientDetail::PartFailure(Http::TransportShared::HANDLER_THREW_MESSAGE);
    }
    if (!isSigned) {
        const std::string& reason = httpRequest->GetSigningRefusalMessage();
        if (!reason.empty()) return VexaError<CoreErrors>(httpRequest->GetSigningRefusalCode(), "", reason, false);
        return VexaClientDetail::SigningFailure(std::string("Request signing failed with the signer: ") + name);
    }
    if (const auto& onSigned = request.GetRequestSignedHandler()) {
        if (auto failed = VexaClientDetail::Duty([&] { onSigned(*httpRequest); }, [] {
                return VexaClientDetail::PartFailure("The request's signed handler threw an exception");
            })) {
            return std::move(*failed);
        }
    }
    // What every transport is to refuse, refused here whatever the transport: the client may
    // have been disabled or cancelled meanwhile, and a signer or handler may have set a header
    // that SetHeaderValue refused.
    if (auto refused = VexaClientDetail::RefusedBeforeSending(*m_httpClient, *httpRequest)) return std::move(*refused);

    std::shared_ptr<Http::HttpResponse> response;
    // A body that broke while it was sent was not sent whole, whatever the transport did then.
    if (auto failed = VexaClientDetail::Duty(
            [&] {
                response = TracingUtils::TimeCall([&] { return m_httpClient->MakeRequest(httpRequest); },
                                                  TracingUtils::TRELLIC_CLIENT_SERVICE_CALL_METRIC, meter.get(), attributes);
            },
            [&] {
                return VexaClientDetail::PartFailure(VexaClientDetail::BodyFailed(*httpRequest)
                                                         ? Http::TransportShared::HANDLER_THREW_MESSAGE
                                                         : "The HTTP client threw an exception");
            })) {
        return std::move(*failed);
    }
    if (VexaClientDetail::BodyFailed(*httpRequest)) {
        return VexaClientDetail::PartFailure(Http::TransportShared::HANDLER_THREW_MESSAGE);
    }
    if (!response) return VexaClientDetail::PartFailure("The HTTP client answered no response");
    // A response built for another call (or for none) would take this call's body into another
    // call's stream, or hold nothing to read its request's settings from. One made for a copy of
    // this call's request (a decorating transport's) is this call's.
    if (!response->IsFor(*httpRequest)) {
        return VexaClientDetail::PartFailure("The HTTP client answered with a response to another request");
    }
    VexaClientDetail::KeepBodyPromises(*httpRequest, *response);
    if (!response->HasClientError() && VexaClientDetail::IsSuccessStatus(response->GetResponseCode())) {
        // The body is read from where the transport began writing it, and read whole again
        // after the request has looked at it.
        response->RewindResponseBody();
        if (!request.HasEmbeddedError(response->GetResponseBody(), response->GetHeaders())) {
            response->RewindResponseBody();
            return response;
        }
    }
    VexaError<CoreErrors> error;
    if (auto failed = VexaClientDetail::Duty([&] { error = BuildVexaError(response); }, [] {
            return VexaClientDetail::PartFailure("The error marshaller threw an exception");
        })) {
        return std::move(*failed);
    }
    ApplyRetryOverrides(error);
    return error;
}

void VexaClient::ApplyRetryOverrides(VexaError<CoreErrors>& error) const {
    if (error.GetExceptionName().empty()) return;
    if (VexaClientDetail::Contains(m_nonRetryableErrorNames, error.GetExceptionName())) {
        error.SetRetryableType(RetryableType::NOT_RETRYABLE);
    } else if (!error.ShouldRetry() && VexaClientDetail::Contains(m_retryableErrorNames, error.GetExceptionName())) {
        error.SetRetryableType(RetryableType::RETRYABLE);
    }
}

namespace {

// The delay of a call of its own bounds (CallScope): until its cancellation or deadline (the loop
// then ends it). A frame of its own: a cancelled thread's forced unwind leaves a call without
// bounds through a frame that holds only its lock, as it always did.
template <typename Ended>
__attribute__((noinline)) void WaitWithinBounds(std::mutex& mutex, std::condition_variable& signal, const Ended& ended,
                                                CallScope::Clock::time_point until, const CallControl& control) {
    WaitWithinCallBounds(mutex, signal, &control, ended, until, [](bool) { return 0; });
}

}  // namespace

bool VexaClient::WaitBeforeRetry(long delayMs, const CallControl* control) const {
    // A strategy's delay is held between 0 and a day: a longer one (LONG_MAX, say) would overflow
    // the clock's arithmetic in the wait.
    const long boundedMs = std::clamp(delayMs, 0L, MAX_RETRY_DELAY_MS);
    const auto ended = [this] { return !m_httpClient->IsRequestProcessingEnabled() || m_transfersCancelled.load(); };
    if (control != nullptr) {
        WaitWithinBounds(m_retryWaitMutex, m_retryWaitSignal, ended,
                         CallScope::Clock::now() + std::chrono::milliseconds(boundedMs), *control);
        return !ended();
    }
    std::unique_lock<std::mutex> lock(m_retryWaitMutex);
    return !m_retryWaitSignal.wait_for(lock, std::chrono::milliseconds(boundedMs), ended);
}

StreamOutcome VexaClient::MakeRequestWithUnparsedResponse(const StreliaWebServiceRequest& request,
                                                          const Endpoint::VexaEndpoint& endpoint,
                                                          Http::HttpMethod method, const char* signerName,
                                                          const char* signerRegionOverride,
                                                          const char* signerServiceNameOverride) const {
    HttpResponseOutcome outcome = AttemptExhaustively(endpoint.GetURI(), request, method, signerName,
                                                      signerRegionOverride, signerServiceNameOverride);
    if (!outcome.IsSuccess()) return StreamOutcome(std::move(outcome));
    try {
        Http::HttpResponse& response = *outcome.GetResult();
        return StreamOutcome(StreliaWebServiceResult<Utils::Stream::ResponseStream>(
            response.SwapResponseStreamOwnership(), response.GetHeaders(), response.GetResponseCode()));
    } catch (const std::bad_alloc&) {
        return StreamOutcome(OutOfMemoryError());
    }
}

void VexaClient::DisableRequestProcessing() {
    m_httpClient->DisableRequestProcessing();
    WakeRetryWaits();
}

void VexaClient::CancelTransfersInFlight() {
    m_transfersCancelled.store(true);
    WakeRetryWaits();
    // Wakes the other clients' transfers too: they see their own flags unset and carry on. A host's
    // transport may throw here, on the way to the client's destruction: a side channel.
    VexaClientDetail::RunSideChannel([this] { m_httpClient->WakeTransfersInFlight(); }, [this] {
        Utils::Logging::LogError(GetClientLogTag(), "The HTTP client threw an exception while its transfers were woken");
    });
}

void VexaClient::WakeRetryWaits() {
    // Taking the lock orders the change before any waiter's next check of it.
    { std::lock_guard<std::mutex> lock(m_retryWaitMutex); }
    m_retryWaitSignal.notify_all();
}

void VexaClient::EnableRequestProcessing() { m_httpClient->EnableRequestProcessing(); }

std::shared_ptr<VexaAuthSigner> VexaClient::GetSignerByName(const char* signerName) const {
    if (!m_signerProvider) return nullptr;
    return m_signerProvider->GetSigner(signerName != nullptr ? signerName : "");
}

bool VexaClient::TelemetryDiscardsEverything() const {
    bool discarding = false;
    if (m_telemetryProvider) {
        VexaClientDetail::RunSideChannel([&] { discarding = m_telemetryProvider->DiscardsEverything(); }, [] {
            Utils::Logging::LogError("TelemetryProvider",
                                     "The telemetry provider's DiscardsEverything threw an exception: taken as false");
        });
    }
    return discarding;
}

std::shared_ptr<trellic::components::tracing::Meter> VexaClient::CallMeter() const {
    if (!m_telemetryProvider || TelemetryDiscardsEverything()) return nullptr;
    return m_telemetryProvider->getMeter(m_serviceClientName, {});
}

void VexaClient::LogCallError(const VexaError<CoreErrors>& error) const {
    if (!Utils::Logging::IsLogging(Utils::Logging::LogLevel::Error)) return;
    std::ostringstream text;
    text << error;
    Utils::Logging::LogStreamText(Utils::Logging::LogLevel::Error, GetClientLogTag(), text);
}

CoreErrors VexaClient::GuessBodylessErrorType(int responseCode) {
    return CoreErrorsMapper::GetErrorForHttpResponseCode(responseCode).GetErrorType();
}

}  // namespace Client
}  // namespace Vexa
