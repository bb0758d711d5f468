#pragma once

#include <atomic>
#include <memory>

namespace Vexa {
namespace Http {

class HttpRequest;
class HttpResponse;

// Sends HTTP requests. Implementations are thread-safe: one client serves any number of threads.
class HttpClient {
public:
    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    virtual ~HttpClient() = default;

    // Makes one attempt at the exchange and never answers null: a failure that left no complete
    // response is a client error on the returned response (CoreErrors::NETWORK_CONNECTION for
    // failures worth retrying).
    //
    // The body. The simplest transport writes every answer's body into the response's in-memory
    // stream (GetResponseBody() as the response starts); the client then keeps the request's
    // promises itself once MakeRequest returns: a body longer than the request's
    // GetMaxResponseBodyBytes() (when it has one) ends the attempt with INVALID_RESPONSE, and a
    // success answer's body (2xx) is copied into the stream of the request's response-stream
    // factory, called once for that answer. A transport may do better, as the built-in one does:
    // stop receiving as soon as the body passes the limit (a client error on the response), and
    // call HttpResponse::OpenResponseStream once the headers of a success answer are complete and
    // write the body straight into the caller's stream. A transport that calls OpenResponseStream
    // takes on both duties for that response: the client then neither checks the body's length
    // nor copies it. A transport must never open the caller's stream for an error answer or a
    // redirect.
    virtual std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request) const = 0;

    // While disabled, MakeRequest answers at once with the client error USER_CANCELLED. Transfers
    // already in progress run to their end, so that a shutting-down client can wait for them.
    void DisableRequestProcessing() { m_requestProcessingEnabled.store(false); }
    // Enabling again also ends an abort (see AbortTransfersInFlight).
    void EnableRequestProcessing() {
        m_transfersAborted.store(false);
        m_requestProcessingEnabled.store(true);
    }
    bool IsRequestProcessingEnabled() const { return m_requestProcessingEnabled.load(); }

    // Disables request processing and ends the transfers in progress at once: each ends with the
    // client error USER_CANCELLED (never retried). For a client that is going away and has waited
    // long enough for its calls.
    void AbortTransfersInFlight() {
        DisableRequestProcessing();
        m_transfersAborted.store(true);
        WakeTransfersInFlight();
    }
    bool AreTransfersAborted() const { return m_transfersAborted.load(); }

    // Makes every transfer in progress look at AreTransfersAborted() and its request's
    // cancellation flag now rather than at its next event (an implementation that blocks waiting
    // for the peer or for a free connection wakes up here). Transfers that are neither aborted nor
    // cancelled carry on.
    virtual void WakeTransfersInFlight() {}

private:
    std::atomic<bool> m_requestProcessingEnabled{true};
    std::atomic<bool> m_transfersAborted{false};
};

}  // namespace Http
}  // namespace Vexa
