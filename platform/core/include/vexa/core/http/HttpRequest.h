#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/http/URI.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace Vexa {
namespace Client {
class CallControl;
struct CallScopeAccess;
}
namespace Http {

class HttpResponse;

// One HTTP exchange to make: URI, method, headers, an optional body stream, where the response
// body goes, and the transfer's event handlers.
//
// Header names are kept in lower case. SetHeaderValue refuses a name that is not an HTTP token
// and a value holding CR, LF or NUL (a header must never be able to start another header); the
// refusal is remembered, and the client never hands such a request to a transport (see
// GetRejectionReason).
class HttpRequest {
public:
    using HeadersReceivedEventHandler = std::function<void(const HttpRequest*, HttpResponse*)>;
    using DataReceivedEventHandler = std::function<void(const HttpRequest*, HttpResponse*, long long)>;
    using DataSentEventHandler = std::function<void(const HttpRequest*, long long)>;
    // Asked while the transfer runs; answering false stops it (the response then carries the
    // client error USER_CANCELLED).
    using ContinueRequestHandler = std::function<bool(const HttpRequest*)>;

    // A new request is a call of its own; a copy belongs to the call of the request it copies.
    HttpRequest(URI uri, HttpMethod method);
    HttpRequest(const HttpRequest&) = default;
    HttpRequest& operator=(const HttpRequest&) = default;
    // Header values (a session or bearer token among them) are zeroed before their memory is
    // given back: when the request is destroyed, and when a value is replaced or deleted.
    ~HttpRequest();

    // Whether the two are the same call: the same request, or copies of one (a transport that
    // decorates another may hand it a copy, stamped with headers of its own). A request made
    // anew, even with the same settings, is another call.
    bool IsSameCallAs(const HttpRequest& other) const { return m_call == other.m_call; }

    const URI& GetUri() const { return m_uri; }
    URI& GetUri() { return m_uri; }
    void SetUri(URI uri) { m_uri = std::move(uri); }
    HttpMethod GetMethod() const { return m_method; }
    void SetMethod(HttpMethod method) { m_method = method; }

    // Sets (or replaces) a header. Returns false, stores nothing and marks the request as not
    // sendable when the name is not a token or the value holds CR, LF or NUL.
    bool SetHeaderValue(const std::string& name, const std::string& value);
    // The header's value, "" when absent. Names are matched without regard to case.
    std::string GetHeaderValue(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    void DeleteHeader(const std::string& name);
    const HeaderValueCollection& GetHeaders() const { return m_headers; }
    void SetContentLength(std::uint64_t length);
    // True once SetHeaderValue has refused a header.
    bool HasRejectedHeader() const { return !m_rejectedHeaderMessage.empty(); }

    // Why this request must not be sent: an invalid path segment or a refused header; "" when it
    // may be sent. The text never holds a header value.
    std::string GetRejectionReason() const;

    // The body, read from its start by the transport at every attempt; null for no body.
    void AddContentBody(const std::shared_ptr<std::iostream>& body) { m_body = body; }
    const std::shared_ptr<std::iostream>& GetContentBody() const { return m_body; }

    // Where the body of a success answer (2xx) is written; an empty factory selects an in-memory
    // stream. It is called per success answer, once its headers are in (see
    // HttpResponse::OpenResponseStream); other answers' bodies stay in memory.
    void SetResponseStreamFactory(const IOStreamFactory& factory) { m_responseStreamFactory = factory; }
    const IOStreamFactory& GetResponseStreamFactory() const { return m_responseStreamFactory; }

    void SetHeadersReceivedEventHandler(const HeadersReceivedEventHandler& handler) { m_onHeadersReceived = handler; }
    const HeadersReceivedEventHandler& GetHeadersReceivedEventHandler() const { return m_onHeadersReceived; }
    void SetDataReceivedEventHandler(const DataReceivedEventHandler& handler) { m_onDataReceived = handler; }
    const DataReceivedEventHandler& GetDataReceivedEventHandler() const { return m_onDataReceived; }
    void SetDataSentEventHandler(const DataSentEventHandler& handler) { m_onDataSent = handler; }
    const DataSentEventHandler& GetDataSentEventHandler() const { return m_onDataSent; }
    void SetContinueRequestHandler(const ContinueRequestHandler& handler) { m_continueRequest = handler; }
    const ContinueRequestHandler& GetContinueRequestHandler() const { return m_continueRequest; }

    // The address the transport connected to (for example "127.0.0.1"), filled in by the transport.
    void SetResolvedRemoteHost(const std::string& host) { m_resolvedRemoteHost = host; }
    const std::string& GetResolvedRemoteHost() const { return m_resolvedRemoteHost; }

    // The flag of whoever may cancel this request (null: none). Once it is set, a transport ends
    // the request's transfer at once and refuses to start it, with the client error
    // USER_CANCELLED. The flag must outlive every transfer of the request.
    void SetCancellationFlag(const std::atomic<bool>* flag) { m_cancellationFlag = flag; }
    // True once the request's transfers are to end: its client's flag above is set, the call's own
    // cancellation (a Client::CallCancellation of a scope its caller opened) was triggered, or the
    // call's own deadline came.
    bool IsCancelled() const {
        return (m_cancellationFlag != nullptr && m_cancellationFlag->load()) ||
               (m_callCancellable && IsCallCancelled());
    }

    // The call's own bounds, from the scopes (Client::CallScope) open where the call was made; the
    // client sets them before the first attempt and a copy keeps them. For a transport:
    // - IsCallCancellable(): the call carries a cancellation or a deadline, which nothing wakes a
    //   host's transport for: a transport that waits looks at IsCancelled() at least every 10 ms;
    // - GetCallDeadline(): when the whole call must have ended (time_point::max(): no deadline);
    //   an attempt ends by it, or by the transport's own bound when that comes first.
    // A transport that looks at neither still has the call end at its next wait: once MakeRequest
    // returns, a call cancelled meanwhile ends USER_CANCELLED, and one past its deadline
    // REQUEST_TIMEOUT, whatever the answer, and no attempt follows.
    void SetCallControl(std::shared_ptr<const Client::CallControl> control);
    bool IsCallCancellable() const { return m_callCancellable; }
    std::chrono::steady_clock::time_point GetCallDeadline() const { return m_callDeadline; }

    // Where the attempt's own bound (httpRequestTimeoutMs of the built-in transport) counts from:
    // an asynchronous call's first attempt counts from the call's submission (its XxxCallable or
    // XxxAsync), so the time it waited in the executor's queue counts; the clock's epoch (every
    // other attempt): from when the transport takes it. Set by the client before each attempt.
    void SetAttemptStart(std::chrono::steady_clock::time_point start) { m_attemptStart = start; }
    std::chrono::steady_clock::time_point GetAttemptStart() const { return m_attemptStart; }

    // The most response-body bytes the request's transfer keeps (0: no limit), set by the client
    // that sends it, so that each client sharing an HTTP client keeps its own limit. A request
    // without one is bounded by the HTTP client's own configuration.
    void SetMaxResponseBodyBytes(std::uint64_t limit) {
        m_maxResponseBodyBytes = limit;
        m_hasMaxResponseBodyBytes = true;
    }
    bool HasMaxResponseBodyBytes() const { return m_hasMaxResponseBodyBytes; }
    std::uint64_t GetMaxResponseBodyBytes() const { return m_maxResponseBodyBytes; }

    // The kind of call this request makes (the operation's name, for example), for a transport or
    // host part that tells calls apart. Kept as a fingerprint of the name (0: none set).
    void SetCallKind(std::string_view name) { m_callKind = CallKindOf(name); }
    std::uint64_t GetCallKind() const { return m_callKind; }
    // The fingerprint of a kind's name (never 0).
    static std::uint64_t CallKindOf(std::string_view name);

    // When the call's first attempt began to wait for a connection (the clock's epoch: it has not
    // waited yet). The built-in HTTP client sets it at the first attempt and gives it to every
    // retry of the call (the client sends each attempt with the same request), which so keeps its
    // place in the line for a connection. A copy keeps it.
    void SetLinePlace(std::chrono::steady_clock::time_point place) { m_linePlace = place; }
    std::chrono::steady_clock::time_point GetLinePlace() const { return m_linePlace; }

    // Why a signer refused to sign this request: the call's error code and a message that never
    // holds a secret or a credential's text. A signer that refuses records it here (each run of a
    // built-in signer first clears what an earlier one left), and a host's signer that signs
    // through another reads it here; the client clears it before each attempt is signed and reads
    // it when signing fails. "" when none was recorded. It is plain data: a copy of the request
    // carries the reason it holds, and nothing else of a signing.
    void SetSigningRefusal(Client::CoreErrors code, std::string message) {
        m_signingRefusalCode = code;
        m_signingRefusalMessage = std::move(message);
    }
    void ClearSigningRefusal() { m_signingRefusalMessage.clear(); }
    Client::CoreErrors GetSigningRefusalCode() const { return m_signingRefusalCode; }
    const std::string& GetSigningRefusalMessage() const { return m_signingRefusalMessage; }

private:
    friend struct Client::CallScopeAccess;
    bool IsCallCancelled() const;

    std::uint64_t m_call;  // numbered in the order requests are made anew; copies keep it
    URI m_uri;
    HttpMethod m_method;
    HeaderValueCollection m_headers;
    std::string m_rejectedHeaderMessage;
    std::shared_ptr<std::iostream> m_body;
    IOStreamFactory m_responseStreamFactory;
    HeadersReceivedEventHandler m_onHeadersReceived;
    DataReceivedEventHandler m_onDataReceived;
    DataSentEventHandler m_onDataSent;
    ContinueRequestHandler m_continueRequest;
    std::string m_resolvedRemoteHost;
    const std::atomic<bool>* m_cancellationFlag = nullptr;
    std::uint64_t m_maxResponseBodyBytes = 0;
    bool m_hasMaxResponseBodyBytes = false;
    std::uint64_t m_callKind = 0;
    std::chrono::steady_clock::time_point m_linePlace{};
    Client::CoreErrors m_signingRefusalCode = Client::CoreErrors::CLIENT_SIGNING_FAILURE;
    std::string m_signingRefusalMessage;
    std::shared_ptr<const Client::CallControl> m_callControl;
    std::chrono::steady_clock::time_point m_callDeadline = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point m_attemptStart{};
    bool m_callCancellable = false;
};

}  // namespace Http
}  // namespace Vexa
