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
    // failures worth retrying). The response is made for `request`, or for a copy of it that a
    // transport decorating another hands on (HttpResponse's constructor takes it).
    //
    // What the client keeps itself, whatever the transport: it does not start an attempt once it
    // has seen that processing is disabled, that its calls are cancelled, or that the request's
    // GetRejectionReason() refuses it (the flags may still change while the transport runs: a
    // transport looks at them itself). An answer of null, a response made for another call's
    // request or for none, or an exception out of MakeRequest ends the call with INTERNAL_FAILURE naming
    // the HTTP client, not retried. And the body: a transport may write every answer's body into
    // the response's in-memory stream (GetResponseBody() as the response starts); the client then
    // ends an attempt whose body is longer than the request's GetMaxResponseBodyBytes() with
    // INVALID_RESPONSE, and copies a success answer's body (2xx) into the stream of the request's
    // response-stream factory, called once for that answer.
    //
    // What is left to a transport: running the request's headers-received, data-received,
    // data-sent and continue handlers as the transfer goes; ending a transfer in progress once
    // the request IsCancelled() or AreTransfersAborted() (WakeTransfersInFlight says when to look
    // again; a transport that does not delays its client's shutdown until the answer is in, and
    // the call then ends as that answer says); and, to do better than the client's copy, stopping
    // as soon as a body passes the limit and calling HttpResponse::OpenResponseStream once the
    // headers of a success answer are complete, so the body goes straight into the caller's
    // stream. A transport that opens the caller's stream owns the body limit from then on (the
    // client cannot look at a body it never holds): it answers a larger body with the client
    // error INVALID_RESPONSE and the message "The response body is larger than the limit of N
    // bytes (maxResponseBodyBytes)", as the built-in transport does. A transport must never open
    // the caller's stream for an error answer or a redirect. A transport that decorates another
    // forwards WakeTransfersInFlight to it.
    //
    // A call's own bounds (the scopes its caller opened: Client::CallScope) travel on the request:
    // IsCancelled() turns true at the call's cancellation too, which nothing wakes a transport for
    // (a transport that waits and IsCallCancellable() looks again at least every 10 ms), and
    // GetCallDeadline() is when the whole call must have ended, which bounds the attempt as well.
    // GetAttemptStart(), when set, is where the attempt's own time bound counts from (an
    // asynchronous call's submission). A transport that looks at none of them is still overruled:
    // once MakeRequest returns, a call cancelled or past its deadline ends with USER_CANCELLED or
    // REQUEST_TIMEOUT, whatever the answer, and no attempt follows.
    virtual std::shared_ptr<HttpResponse> MakeRequest(const std::shared_ptr<HttpRequest>& request) const = 0;

    // While disabled, the client sends nothing: calls end at once with the client error
    // USER_CANCELLED (the built-in transport answers so too). Transfers already in progress run
    // to their end, so that a shutting-down client can wait for them.
    void DisableRequestProcessing() { m_requestProcessingEnabled.store(false); }
    // Enabling again also ends an abort (see AbortTransfersInFlight).
    void EnableRequestProcessing() {
        m_transfersAborted.store(false);
        m_requestProcessingEnabled.store(true);
    }
    bool IsRequestProcessingEnabled() const { return m_requestProcessingEnabled.load(); }

    // Disables request processing and ends the transfers in progress at once: each ends with the
    // client error USER_CANCELLED (never retried). For a client that is going away and has waited
    // long enough for its calls. An override of WakeTransfersInFlight that calls this back gets
    // the flags set and is not called again.
    void AbortTransfersInFlight() {
        DisableRequestProcessing();
        m_transfersAborted.store(true);
        static thread_local const HttpClient* aborting = nullptr;
        if (aborting == this) return;
        struct Aborting {
            const HttpClient*& slot;
            const HttpClient* outer;
            ~Aborting() { slot = outer; }
        } mark{aborting, aborting};
        aborting = this;
        WakeTransfersInFlight();
    }
    bool AreTransfersAborted() const { return m_transfersAborted.load(); }

    // Makes every transfer in progress look at AreTransfersAborted() and its request's
    // cancellation flag now rather than at its next event (an implementation that blocks waiting
    // for the peer or for a free connection wakes up here; one that hands its transfers to another
    // HttpClient forwards the call to it). Transfers that are neither aborted nor cancelled carry on.
    virtual void WakeTransfersInFlight() {}

private:
    std::atomic<bool> m_requestProcessingEnabled{true};
    std::atomic<bool> m_transfersAborted{false};
};

}  // namespace Http
}  // namespace Vexa
