#pragma once

#include <vexa/core/endpoint/EndpointParameter.h>
#include <vexa/core/client/VexaError.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vexa {
namespace Http {
class URI;
class HttpRequest;
class HttpResponse;

// Per-request parameters a host may attach for the core (free-form key/value pairs).
struct ServiceSpecificParameters {
    std::map<std::string, std::string> parameterMap;
};
}  // namespace Http

namespace Client {
class AsyncOperationState;

// Compression a client may apply to request bodies; no request of this family selects one.
struct RequestCompressionConfig {
    bool useRequestCompression = false;
    std::size_t requestMinCompressionSizeBytes = 10240;
};
enum class CompressionAlgorithm { NONE = 0, GZIP = 1 };
}  // namespace Client

using HeaderValueCollection = Client::HeaderValueCollection;

// Response-body stream factory: the transport writes the body into the stream it returns.
using IOStreamFactory = std::function<std::iostream*()>;

// Base of every operation request: event handlers, service-specific parameters and the feature
// queries the core asks while it builds, signs and sends the request. A handler that throws ends
// its call with INTERNAL_FAILURE, not retried: the request-signed and retry handlers name
// themselves ("The request's signed handler threw an exception", "The request's retry handler
// threw an exception"), the transfer's handlers and the body stream give "A handler or stream of
// the request threw an exception", the response-stream factory "The response stream factory threw
// an exception".
class StreliaWebServiceRequest {
public:
    using RequestSignedHandler = std::function<void(const Http::HttpRequest&)>;
    using HeadersReceivedEventHandler = std::function<void(const Http::HttpRequest*, Http::HttpResponse*)>;
    using DataReceivedEventHandler = std::function<void(const Http::HttpRequest*, Http::HttpResponse*, long long)>;
    using DataSentEventHandler = std::function<void(const Http::HttpRequest*, long long)>;
    using ContinueRequestHandler = std::function<bool(const Http::HttpRequest*)>;
    using RequestRetryHandler = std::function<void(const StreliaWebServiceRequest&)>;

    StreliaWebServiceRequest() = default;
    StreliaWebServiceRequest(const StreliaWebServiceRequest&) = default;
    StreliaWebServiceRequest(StreliaWebServiceRequest&&) = default;
    StreliaWebServiceRequest& operator=(const StreliaWebServiceRequest&) = default;
    StreliaWebServiceRequest& operator=(StreliaWebServiceRequest&&) = default;
    virtual ~StreliaWebServiceRequest();

    // The body stream the transport sends (null for no body).
    virtual std::shared_ptr<std::iostream> GetBody() const = 0;
    // Headers of this request, before signing.
    virtual HeaderValueCollection GetHeaders() const = 0;

    virtual HeaderValueCollection GetAdditionalCustomHeaders() const { return m_additionalCustomHeaders; }
    virtual void SetAdditionalCustomHeaderValue(const std::string& headerName, const std::string& headerValue) {
        m_additionalCustomHeaders[headerName] = headerValue;
    }

    virtual void AddQueryStringParameters(Http::URI& /*uri*/) const {}
    virtual void PutToPresignedUrl(Http::URI& uri) const {
        DumpBodyToUrl(uri);
        AddQueryStringParameters(uri);
    }

    virtual bool IsStreaming() const { return false; }
    virtual bool IsEventStreamRequest() const { return false; }
    virtual bool HasEventStreamResponse() const { return false; }
    virtual bool SignBody() const { return true; }
    virtual bool HasEmbeddedError(std::iostream& /*body*/, const HeaderValueCollection& /*headers*/) const { return false; }
    virtual bool IsChunked() const { return false; }
    virtual bool IsLongPollingOperation() const { return false; }

    virtual void SetRequestSignedHandler(const RequestSignedHandler& handler) {
        RequestSignedHandler copy(handler);
        std::swap(m_onRequestSigned, copy);
    }
    virtual const RequestSignedHandler& GetRequestSignedHandler() const { return m_onRequestSigned; }

    virtual void SetHeadersReceivedEventHandler(const HeadersReceivedEventHandler& handler) { CopySet(m_onHeadersReceived, handler); }
    virtual void SetHeadersReceivedEventHandler(HeadersReceivedEventHandler&& handler) { MoveSet(m_onHeadersReceived, handler); }
    virtual void SetDataReceivedEventHandler(const DataReceivedEventHandler& handler) { CopySet(m_onDataReceived, handler); }
    virtual void SetDataReceivedEventHandler(DataReceivedEventHandler&& handler) { MoveSet(m_onDataReceived, handler); }
    virtual void SetDataSentEventHandler(const DataSentEventHandler& handler) { CopySet(m_onDataSent, handler); }
    virtual void SetDataSentEventHandler(DataSentEventHandler&& handler) { MoveSet(m_onDataSent, handler); }
    virtual void SetContinueRequestHandler(const ContinueRequestHandler& handler) { CopySet(m_continueRequest, handler); }
    virtual void SetContinueRequestHandler(ContinueRequestHandler&& handler) { MoveSet(m_continueRequest, handler); }
    virtual void SetRequestRetryHandler(const RequestRetryHandler& handler) { CopySet(m_requestRetry, handler); }
    virtual void SetRequestRetryHandler(RequestRetryHandler&& handler) { MoveSet(m_requestRetry, handler); }

    virtual const HeadersReceivedEventHandler& GetHeadersReceivedEventHandler() const { return m_onHeadersReceived; }
    virtual const DataReceivedEventHandler& GetDataReceivedEventHandler() const { return m_onDataReceived; }
    virtual const DataSentEventHandler& GetDataSentEventHandler() const { return m_onDataSent; }
    virtual const ContinueRequestHandler& GetContinueRequestHandler() const { return m_continueRequest; }
    virtual const RequestRetryHandler& GetRequestRetryHandler() const { return m_requestRetry; }

    virtual bool ShouldComputeContentMd5() const { return false; }
    virtual bool ShouldValidateResponseChecksum() const { return false; }
    virtual std::vector<std::string> GetResponseChecksumAlgorithmNames() const { return {}; }
    virtual std::string GetChecksumAlgorithmName() const { return {}; }

    // The operation name, for example "ListRoles".
    virtual const char* GetServiceRequestName() const = 0;

    virtual void SetServiceSpecificParameters(const std::shared_ptr<Http::ServiceSpecificParameters>& parameters) const {
        m_serviceSpecificParameters = parameters;
    }
    virtual std::shared_ptr<Http::ServiceSpecificParameters> GetServiceSpecificParameters() const {
        return m_serviceSpecificParameters;
    }

    // Operation-context parameters for endpoint resolution; none by default.
    virtual std::vector<Endpoint::EndpointParameter> GetEndpointContextParams() const { return {}; }

    virtual Client::CompressionAlgorithm GetSelectedCompressionAlgorithm(Client::RequestCompressionConfig) const {
        return Client::CompressionAlgorithm::NONE;
    }
    virtual bool RequestChecksumRequired() const { return false; }
    virtual std::shared_ptr<Client::AsyncOperationState> GetAsyncOperationState() const { return {}; }
    virtual std::vector<std::string> GetRequestSpecificSupportedAuth() const { return {}; }
    virtual bool ChecksumAlgorithmIsSet() const { return false; }
    virtual void DumpBodyToUrl(Http::URI& /*uri*/) const {}

    // Where the transport writes the body of a success answer (2xx); null selects an in-memory
    // stream. The factory is called once that answer's headers are in, and only for it: an error
    // answer's body is kept in memory for the error (the factory is not called for it), a redirect's
    // is dropped. Each success answer gets a stream of its own: when a success is cut short and
    // the call retried, the factory is called again for the retry's answer and the call's result
    // holds that stream (a factory that opens its file with truncation thus ends with exactly one
    // whole body). A call that ends with an error after a success began leaves what arrived in the
    // stream made for it. A factory that throws ends the call with INTERNAL_FAILURE, not retried.
    const IOStreamFactory& GetResponseStreamFactory() const { return m_responseStreamFactory; }
    void SetResponseStreamFactory(const IOStreamFactory& factory) { m_responseStreamFactory = factory; }

private:
    template <typename F>
    static void CopySet(F& member, const F& handler) {
        F copy(handler);
        std::swap(member, copy);
    }
    template <typename F>
    static void MoveSet(F& member, F& handler) {
        member = F();
        member = std::move(handler);
        handler = F();
    }

    HeaderValueCollection m_additionalCustomHeaders;
    IOStreamFactory m_responseStreamFactory;
    HeadersReceivedEventHandler m_onHeadersReceived;
    DataReceivedEventHandler m_onDataReceived;
    DataSentEventHandler m_onDataSent;
    ContinueRequestHandler m_continueRequest;
    RequestSignedHandler m_onRequestSigned;
    RequestRetryHandler m_requestRetry;
    mutable std::shared_ptr<Http::ServiceSpecificParameters> m_serviceSpecificParameters;
};

// Request whose body is the text its SerializePayload returns (empty text: no body).
class StreliaSerializableWebServiceRequest : public StreliaWebServiceRequest {
public:
    std::shared_ptr<std::iostream> GetBody() const override;
    virtual std::string SerializePayload() const = 0;
};

// Request whose body is a stream the caller supplies, sent unchanged with its own content type.
class StreliaStreamingWebServiceRequest : public StreliaWebServiceRequest {
public:
    std::shared_ptr<std::iostream> GetBody() const override { return m_bodyStream; }
    HeaderValueCollection GetHeaders() const override;
    bool IsStreaming() const override { return true; }

    void SetBody(const std::shared_ptr<std::iostream>& body) { m_bodyStream = body; }
    const std::string& GetContentType() const { return m_contentType; }
    void SetContentType(const std::string& contentType) { m_contentType = contentType; }

protected:
    virtual HeaderValueCollection GetRequestSpecificHeaders() const { return {}; }

private:
    std::shared_ptr<std::iostream> m_bodyStream;
    std::string m_contentType;
};

}  // namespace Vexa
