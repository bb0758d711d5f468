#pragma once

#include <vexa/core/client/CoreErrorsMapper.h>
#include <vexa/core/client/VexaClient.h>
#include <vexa/core/client/VexaErrorMarshaller.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/telemetry/TracingUtils.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/Outcome.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>
#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/core/client/VexaError.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace Vexa {
namespace Client {

// The request/response layer of a protocol over one payload type (a JSON value or a CBOR value):
// hands a resolved request to the core to be signed, retried and sent, turns the answer into a
// parsed payload or an error, and picks the signer settings out of a resolved endpoint.
//
// OUTCOME is Utils::Outcome<StreliaWebServiceResult<PAYLOAD>, VexaError<CoreErrors>>. PAYLOAD is
// constructible from the body stream and tells WasParseSuccessful().
template <typename OUTCOME, typename PAYLOAD>
class VexaProtocolClient : public VexaClient {
public:
    using OutcomeType = OUTCOME;
    using PayloadType = PAYLOAD;
    using ResultType = StreliaWebServiceResult<PAYLOAD>;

    using VexaClient::VexaClient;

    // Signs, sends and retries through the core, then parses the answer. Running out of memory
    // on the way (a huge answer, for example) is an error outcome, never an exception.
    OUTCOME MakeRequest(const Http::URI& uri, const StreliaWebServiceRequest& request, Http::HttpMethod method,
                        const char* signerName, const char* signerRegion = nullptr,
                        const char* signerServiceName = nullptr) const {
        try {
            HttpResponseOutcome httpOutcome =
                AttemptExhaustively(uri, request, method, signerName, signerRegion, signerServiceName);
            return ProcessHttpResponse(httpOutcome, request.GetServiceRequestName());
        } catch (const std::bad_alloc&) {
            return OUTCOME(OutOfMemoryError());
        }
    }

    // One of three steps, timed under the deserialisation metric: a failed exchange carries its
    // error over; a success without a body gives an empty payload with status 200, whatever the
    // server sent; any other body is parsed, and a body that does not parse gives
    // CreateParseError() carrying the response's status, headers and request id. Without a meter
    // nothing is recorded.
    OUTCOME ProcessHttpResponse(HttpResponseOutcome& httpOutcome, const char* requestName) const {
        using trellic::components::tracing::TracingUtils;
        const auto step = [this, &httpOutcome] {
            if (!httpOutcome.IsSuccess()) return OUTCOME(std::move(httpOutcome));
            if (!HasBody(*httpOutcome.GetResult()))
                return OUTCOME(ResultType(EmptyPayload(), httpOutcome.GetResult()->GetHeaders(), 200));
            return ParseBody(*httpOutcome.GetResult());
        };
        const auto meter = CallMeter();
        if (!meter) return step();
        const std::string serviceClientName = GetServiceClientName();
        return TracingUtils::TimeCall(step, TracingUtils::TRELLIC_CLIENT_DESERIALIZATION_METRIC, meter.get(), [&] {
            return trellic::components::tracing::Attributes{{TracingUtils::TRELLIC_METHOD_DIMENSION, requestName},
                                                            {TracingUtils::TRELLIC_SERVICE_DIMENSION, serviceClientName}};
        });
    }

    // The error of a failed exchange: a transport failure (retryable only for a network
    // connection failure), a failed status without a body (retryable for 408, 419, 429, 440, 500,
    // 502, 503, 504, 509, 598 and 599), or what the error marshaller reads from the body (the status's error when it answers none); then
    // the response's headers, status and remote address (a client without error marshaller: the
    // status's error). Logged at error level.
    VexaError<CoreErrors> BuildVexaError(const std::shared_ptr<Http::HttpResponse>& response) const override {
        VexaError<CoreErrors> error;
        const int status = response->GetResponseCode();
        if (response->HasClientError()) {
            const CoreErrors type = response->GetClientErrorType();
            error = VexaError<CoreErrors>(type, "", response->GetClientErrorMessage(),
                                          type == CoreErrors::NETWORK_CONNECTION);
        } else if (!HasBody(*response)) {
            error = VexaError<CoreErrors>(GuessBodylessErrorType(status), "", "No response body.",
                                          CoreErrorsMapper::IsRetryableHttpResponseCode(status));
        } else if (!GetErrorMarshaller()) {
            // A client made without an error marshaller cannot read the body: the status speaks.
            error = VexaError<CoreErrors>(GuessBodylessErrorType(status), "", "The client has no error marshaller",
                                          CoreErrorsMapper::IsRetryableHttpResponseCode(status));
        } else {
            error = GetErrorMarshaller()->Marshall(*response);
            // A host's marshaller that answered no error: the status speaks, as for a bodiless answer.
            if (error.GetErrorType() == CoreErrors::NOT_SET) {
                error = VexaError<CoreErrors>(GuessBodylessErrorType(status), "", "The error marshaller answered no error",
                                              CoreErrorsMapper::IsRetryableHttpResponseCode(status));
            }
        }
        AttachResponse(error, *response);

        LogCallError(error);
        return error;
    }

    // Replaces what the endpoint's authentication scheme gives: its name (when not empty) as the
    // signer name, its signing region set, else its signing region, as the region, and its
    // signing name as the service. The texts stay valid while the endpoint lives.
    void ExtractSignerInfo(const Endpoint::VexaEndpoint& endpoint, const char*& signerName,
                           const char*& signerRegion, const char*& signerServiceName) const {
        const auto& attributes = endpoint.GetAttributes();
        if (!attributes || !attributes->authScheme) return;
        const Internal::Endpoint::EndpointAuthScheme& scheme = *attributes->authScheme;
        if (!scheme.GetName().empty()) signerName = scheme.GetName().c_str();
        if (scheme.GetSigningRegion()) signerRegion = scheme.GetSigningRegion()->c_str();
        if (scheme.GetSigningRegionSet()) signerRegion = scheme.GetSigningRegionSet()->c_str();
        if (scheme.GetSigningName()) signerServiceName = scheme.GetSigningName()->c_str();
    }

private:
    static constexpr const char* UNREADABLE_RESPONSE_STREAM_MESSAGE =
        "The response stream could not be read back after the body was written to it";

    // The bytes written into the body stream, as its put position tells (-1 for a stream in a
    // failed state); a body is read from where writing began (see RewindResponseBody).
    static bool HasBody(const Http::HttpResponse& response) { return response.GetResponseBodyLength() >= 1; }

    // What the server answered beside an error: its headers, status and remote address.
    static void AttachResponse(VexaError<CoreErrors>& error, const Http::HttpResponse& response) {
        error.SetResponseHeaders(response.GetHeaders());
        error.SetResponseCode(response.GetResponseCode());
        error.SetRemoteHostIpAddress(response.GetOriginatingRequest().GetResolvedRemoteHost());
    }

    // A null JSON value, or a CBOR value without decoder.
    static PAYLOAD EmptyPayload() {
        PAYLOAD payload;
        if constexpr (std::is_same<PAYLOAD, Utils::Json::JsonValue>::value) payload.AsNull();
        return payload;
    }

    // A body that does not parse, or holds more values than the configuration allows, gives
    // CreateParseError() with what the server answered beside it (status, headers, request id,
    // remote address), so the failure can be reported.
    // A caller's response stream that cannot give the body back (see
    // HttpResponse::ReadResponseBody) ends the call with INTERNAL_FAILURE naming the stream.
    OUTCOME ParseBody(const Http::HttpResponse& response) const {
        std::optional<PAYLOAD> read;
        if (!response.ReadResponseBody([&](std::istream& body) { read.emplace(body, GetMaxResponseValues()); }) ||
            !read) {
            VexaError<CoreErrors> error(CoreErrors::INTERNAL_FAILURE, "", UNREADABLE_RESPONSE_STREAM_MESSAGE, false);
            AttachResponse(error, response);
            LogCallError(error);
            return OUTCOME(std::move(error));
        }
        PAYLOAD& payload = *read;
        if (!payload.WasParseSuccessful()) {
            VexaError<CoreErrors> error = CreateParseError();
            if (payload.ExceededValueLimit()) {
                error.SetMessage("The response body holds more than the limit of " +
                                 std::to_string(GetMaxResponseValues()) + " values (maxResponseValues)");
            }
            AttachResponse(error, response);
            error.SetRequestId(response.GetHeader(Http::X_ZELQ_REQUEST_ID_HEADER));
            return OUTCOME(std::move(error));
        }
        return OUTCOME(ResultType(std::move(payload), response.GetHeaders(), response.GetResponseCode()));
    }
};

}  // namespace Client
}  // namespace Vexa
