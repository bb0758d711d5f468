#pragma once

#include <vexa/core/http/HttpClient.h>

#include <memory>

namespace Vexa {
namespace Client {
class ClientConfiguration;
}  // namespace Client

namespace Http {

// HttpClient over libcurl.
//
// Transfers run on a pool of at most `maxConnections` curl handles, each keeping its connections
// open for the next request (a caller waits while every handle is busy). Settings read from the
// configuration: connectTimeoutMs (connection set-up), requestTimeoutMs (longest stall with no
// data moving, in whole seconds, rounded up), httpRequestTimeoutMs (whole attempt: the wait for a
// handle, connecting and every redirect hop; 0 or less = no limit), verifySSL (peer and host-name
// checks), caFile, caPath, proxyHost/proxyPort/nonProxyHosts (without a proxy host no proxy is
// used, whatever the environment says), enableTcpKeepAlive/tcpKeepAliveIntervalMs,
// followRedirects, disableExpectHeader, userAgent (sent when the request has no user-agent header)
// and maxResponseBodyBytes (for a request that carries no response-body limit of its own: a
// client's requests carry its own).
//
// The body stream is read from its start at every call (its length comes from the request's
// content-length header, or from the stream; a stream of unknown length is sent chunked) and
// the response body is written into the response's stream as it arrives. Only the request's
// own headers go out, besides host, content-length or transfer-encoding, and the user agent.
//
// Failures become client errors on the response:
//   NETWORK_CONNECTION (99, worth retrying): name resolution, connection refused or reset,
//     connection closed without (a complete) answer, TLS handshake failure, timeouts;
//   USER_CANCELLED: request processing disabled, transfers aborted (AbortTransfersInFlight: a
//     running transfer ends at once), the request's cancellation flag set (a running transfer,
//     or one waiting for a free handle, ends once woken by WakeTransfersInFlight; one not
//     started yet is not sent), or the continue-request handler said no;
//   INVALID_PARAMETER_VALUE: the request holds a "." or ".." path segment, a refused header or
//     a content-length that does not fit its body; nothing is sent;
//   INTERNAL_FAILURE (not retryable): every other failure, TLS certificate verification
//     included, body streams that fail to read or write or end before their announced length,
//     and a handler, stream or stream factory of the request that throws (the exception is
//     caught, the transfer stopped and the handle left clean for the next call).
//
// A redirect's body (when redirects are followed) is read up to the configuration's
// maxRedirectBodyBytes and dropped; a longer one is cut short and the redirect followed on a new
// connection. The in-memory response body never reserves more than the response-body limit.
class CurlHttpClient : public HttpClient {
public:
    explicit CurlHttpClient(const Client::ClientConfiguration& clientConfiguration);
    ~CurlHttpClient() override;

    std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request) const override;
    void WakeTransfersInFlight() override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Http
}  // namespace Vexa
