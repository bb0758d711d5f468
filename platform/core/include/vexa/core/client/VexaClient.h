#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/stream/ResponseStream.h>
#include <vexa/core/utils/Outcome.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>
#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/core/client/VexaError.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trellic {
namespace components {
namespace tracing {
class Meter;
class TelemetryProvider;
}  // namespace tracing
}  // namespace components
}  // namespace trellic

namespace Vexa {
namespace Auth {
class VexaAuthSignerProvider;
}  // namespace Auth
namespace Endpoint {
class VexaEndpoint;
}  // namespace Endpoint
namespace Http {
class HttpClient;
class HttpRequest;
class HttpResponse;
class URI;
}  // namespace Http

namespace Client {

class CallControl;
class ClientConfiguration;
class VexaAuthSigner;
class VexaErrorMarshaller;

// What a call with an unparsed response body answers: the body stream, headers and status.
using StreamOutcome = Utils::Outcome<StreliaWebServiceResult<Utils::Stream::ResponseStream>, VexaError<CoreErrors>>;

// Core of every service client: builds the HTTP request of an operation request, signs it, sends
// it and retries it under the client's retry strategy, and answers the response or the error.
// The protocol client (VexaProtocolClient) adds the parsing of bodies and error responses.
//
// Everything a client holds is set at construction and only read by calls, so one client serves
// calls from any number of threads.
class VexaClient {
public:
    // The HTTP client is the configuration's httpClient, else the one its factory makes, else the
    // core's HTTP client for the configuration; the retry strategy and telemetry provider are
    // the configuration's, else those their factories make (a default retry strategy when there
    // is neither). Signers are looked up by name in the signer provider.
    VexaClient(const ClientConfiguration& configuration,
               const std::shared_ptr<Auth::VexaAuthSignerProvider>& signerProvider,
               const std::shared_ptr<VexaErrorMarshaller>& errorMarshaller);
    // One signer, served under its own name (and the null signer for anonymous access).
    VexaClient(const ClientConfiguration& configuration, const std::shared_ptr<VexaAuthSigner>& signer,
               const std::shared_ptr<VexaErrorMarshaller>& errorMarshaller);
    VexaClient(const VexaClient&) = delete;
    VexaClient& operator=(const VexaClient&) = delete;
    virtual ~VexaClient();

    // Span prefix and service dimension of every call (for example "Kestrin").
    virtual const char* GetServiceClientName() const;
    virtual void SetServiceClientName(const std::string& name);

    // The error of a failed exchange (transport failure or error status); the protocol client
    // supplies it.
    virtual VexaError<CoreErrors> BuildVexaError(const std::shared_ptr<Http::HttpResponse>& response) const = 0;

    // The HTTP request of an operation request: the URI as given (the calls below then add the
    // request's query parameters to it), the
    // request's headers and additional custom headers, its body with its length, its response
    // stream factory and event handlers, the client's cancellation flag and response-body limit.
    // A header that may not be sent (CR, LF or NUL in the value, or a name that is not a token) is
    // refused and marks the request as not sendable, as a "." or ".." path segment of the URI does.
    virtual std::shared_ptr<Http::HttpRequest> BuildHttpRequest(const Http::URI& uri,
                                                                const StreliaWebServiceRequest& request,
                                                                Http::HttpMethod method) const;
    // Sets content-length to the body's length, or transfer-encoding "chunked" for a chunked
    // request or a stream whose length cannot be told.
    virtual void AddContentLengthToRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                           const std::shared_ptr<std::iostream>& body, bool isChunked) const;
    // INTERNAL_FAILURE, "Out of memory during the call", not retryable; made whatever the heap does
    // (AsyncCall::KeepOutOfMemoryError: shorter words, or none, when even those cannot be had).
    static VexaError<CoreErrors> OutOfMemoryError();
    // The refusal of a request, before anything is resolved or sent, whose required member
    // `missingMember` is not set (MISSING_PARAMETER), or else whose path label `emptyLabel` is
    // empty once its slashes are trimmed (INVALID_PARAMETER_VALUE): logged at error level under the
    // operation's name, not retryable. Its texts are made here, once, for every operation.
    static VexaError<CoreErrors> RefusedRequestError(const char* operationName, const char* missingMember,
                                                     const char* emptyLabel);
    // The error of a success body that does not parse: INVALID_RESPONSE, not retryable.
    virtual VexaError<CoreErrors> CreateParseError() const;
    // Log tag of the client's error log lines.
    virtual const char* GetClientLogTag() const;

    // Builds, signs with the signer named signerName (region and service may be null for the
    // signer's own), sends and retries the request. Answers the response of a 2xx status, or the
    // error of the last attempt. A missing signer, a signer provider or signer that throws and a
    // failed signature are CLIENT_SIGNING_FAILURE (or the code and message of the reason the
    // signer recorded on the request), and a request that may not be sent is
    // INVALID_PARAMETER_VALUE; none of them is sent or retried. The client itself refuses to hand
    // the HTTP client a request while request processing is disabled or the client's calls are
    // cancelled (USER_CANCELLED). A part the host supplied that throws or answers what it may not
    // (an HTTP client answering null or a response made for another call, a retry strategy, an
    // error marshaller, the request's signed or retry handler) ends the call with INTERNAL_FAILURE
    // naming it, not retried; so does a response stream that refuses the body. Running out of
    // memory ends it with OutOfMemoryError().
    //
    // A retryable error is retried while the retry strategy allows it and its budget pays for it,
    // after the strategy's delay (at most MAX_RETRY_DELAY_MS); an error that is not retryable is
    // not put to the strategy at all. Every attempt is signed afresh, and the request's retry handler
    // runs before each retry. Disabling request processing ends a wait at once and the call
    // answers the error it had. Exception names listed in the configuration's
    // retryableErrorNames / nonRetryableErrorNames make an error retryable / not retryable.
    HttpResponseOutcome AttemptExhaustively(const Http::URI& uri, const StreliaWebServiceRequest& request,
                                            Http::HttpMethod method, const char* signerName,
                                            const char* signerRegion = nullptr,
                                            const char* signerServiceName = nullptr) const;

    // The same exchange against the endpoint's URI, answering the response body unparsed (in the
    // stream of the request's response stream factory, or in memory) with headers and status.
    StreamOutcome MakeRequestWithUnparsedResponse(const StreliaWebServiceRequest& request,
                                                  const Endpoint::VexaEndpoint& endpoint, Http::HttpMethod method,
                                                  const char* signerName, const char* signerRegionOverride = nullptr,
                                                  const char* signerServiceNameOverride = nullptr) const;

    // Stops sending: calls in progress and new calls end with USER_CANCELLED, and waits between
    // retries end at once.
    void DisableRequestProcessing();
    void EnableRequestProcessing();
    // Ends this client's calls for good, whoever else shares its HTTP client: their transfers in
    // progress end at once with USER_CANCELLED (not retried), waits between retries end, and no
    // request of this client is sent any more. Calls of other clients on the same HTTP client
    // carry on. For a client that is going away and has waited long enough for its calls.
    void CancelTransfersInFlight();

    const std::shared_ptr<trellic::components::tracing::TelemetryProvider>& GetTelemetryProvider() const {
        return m_telemetryProvider;
    }
    const std::shared_ptr<Http::HttpClient>& GetHttpClient() const { return m_httpClient; }
    const std::shared_ptr<RetryStrategy>& GetRetryStrategy() const { return m_retryStrategy; }
    const std::shared_ptr<VexaErrorMarshaller>& GetErrorMarshaller() const { return m_errorMarshaller; }
    // The configuration's maxResponseValues (0: no limit).
    std::uint64_t GetMaxResponseValues() const { return m_maxResponseValues; }
    // The configuration's maxResponseBodyBytes (0: no limit): every HTTP request the client builds
    // carries it, so it holds whoever owns the HTTP client.
    std::uint64_t GetMaxResponseBodyBytes() const { return m_maxResponseBodyBytes; }
    // The signer registered under the name, or null.
    std::shared_ptr<VexaAuthSigner> GetSignerByName(const char* signerName) const;

    // Error code for a failed response without a body, from its status.
    static CoreErrors GuessBodylessErrorType(int responseCode);

protected:
    // The telemetry provider's DiscardsEverything(); false without telemetry, or when it throws
    // (logged).
    bool TelemetryDiscardsEverything() const;
    // The meter a call records on: null when the client has no telemetry or it discards everything,
    // or when its meter provider answers none.
    std::shared_ptr<trellic::components::tracing::Meter> CallMeter() const;
    // Writes the error of a failed exchange at error level under the client's log tag.
    void LogCallError(const VexaError<CoreErrors>& error) const;

private:
    HttpResponseOutcome AttemptAll(const Http::URI& uri, const StreliaWebServiceRequest& request,
                                   Http::HttpMethod method, const char* signerName, const char* signerRegion,
                                   const char* signerServiceName) const;
    HttpResponseOutcome AttemptOneRequest(const std::shared_ptr<Http::HttpRequest>& httpRequest,
                                          const StreliaWebServiceRequest& request, const char* signerName,
                                          const char* signerRegion, const char* signerServiceName,
                                          const std::shared_ptr<trellic::components::tracing::Meter>& meter) const;
    void ApplyRetryOverrides(VexaError<CoreErrors>& error) const;
    // False when request processing was disabled or the client's calls cancelled before the
    // delay passed. A call of its own bounds (`control`) stops waiting at its deadline or
    // cancellation, answering true: the retry loop ends it then.
    bool WaitBeforeRetry(long delayMs, const CallControl* control) const;
    // Makes the waits between retries look at their end conditions now.
    void WakeRetryWaits();

    std::shared_ptr<Http::HttpClient> m_httpClient;
    std::shared_ptr<Auth::VexaAuthSignerProvider> m_signerProvider;
    std::shared_ptr<VexaErrorMarshaller> m_errorMarshaller;
    std::shared_ptr<RetryStrategy> m_retryStrategy;
    std::shared_ptr<trellic::components::tracing::TelemetryProvider> m_telemetryProvider;
    std::vector<std::string> m_retryableErrorNames;
    std::vector<std::string> m_nonRetryableErrorNames;
    std::string m_serviceClientName;
    std::uint64_t m_maxResponseValues = 0;
    std::uint64_t m_maxResponseBodyBytes = 0;
    mutable std::mutex m_retryWaitMutex;
    mutable std::condition_variable m_retryWaitSignal;
    // Every HTTP request the client builds carries it (see CancelTransfersInFlight).
    std::atomic<bool> m_transfersCancelled{false};
};

}  // namespace Client
}  // namespace Vexa
