/*
 * Exercises the curl-based HTTP client against a small server on the loopback interface, checking
 * both what the caller gets back and what went over the wire. A typical test queues answers on the
 * server, builds a request, passes it to MakeRequest and compares the response with the request
 * the server recorded. Tests that need other timeouts, redirects or pool sizes start from
 * TestConfig and build a client of their own. Answers have to be queued before the call that
 * consumes them. A test that acts on a call in flight first waits until the server has seen its
 * request.
 */
#include "BufferStream.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

using Vexa::Client::ClientConfiguration;
using Vexa::Client::CoreErrors;
using Vexa::Http::CurlHttpClient;
using Vexa::Http::HttpMethod;
using Vexa::Http::HttpRequest;
using Vexa::Http::HttpResponse;
using Vexa::Http::URI;
using VexaTest::LocalHttpServer;
using VexaTest::Response;
using namespace std::chrono_literals;

namespace {

// Baseline that tests adjust on their own copy. The user agent is compared literally in several
// tests, so changing it here means changing it there too.
ClientConfiguration TestConfig() {
    ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    // The limits are generous for loopback, so a timeout shows up only in tests that lower one of
    // them on purpose.
    config.connectTimeoutMs = 2000;
    config.requestTimeoutMs = 10000;
    config.userAgent = "vexa-test/1.0";
    return config;
}

// The stringstream can seek, so the client can learn the body's length before sending;
// UnseekableStream below covers the opposite case.
std::shared_ptr<std::iostream> TextStream(const std::string& text) { return std::make_shared<std::stringstream>(text); }

// Reads from the current position to the end, so a second call on the same stream yields an empty
// string. An empty stream also gives an empty string: the insertion sets failbit on the local
// stream only.
std::string ReadAll(std::iostream& stream) {
    std::ostringstream out;
    out << stream.rdbuf();
    return out.str();
}

// A body stream that cannot seek, so its length is unknown until it is read.
class UnseekableBuffer : public std::streambuf {
public:
    // The inherited seek functions of std::streambuf report failure, and leaving them alone is
    // what makes the stream unseekable. The get area is set once over the whole string, so reading
    // past it hits end of file.
    explicit UnseekableBuffer(std::string data) : m_data(std::move(data)) {
        setg(&m_data[0], &m_data[0], &m_data[0] + m_data.size());
    }

private:
    // Owns the bytes the get area points into, so it must not be changed or reallocated while the
    // buffer is being read.
    std::string m_data;
};

using UnseekableStream = VexaTest::BufferStream<UnseekableBuffer>;

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
    // The address is zero-initialised, so bind asks for port 0 and the kernel picks a free one.
    // Closing the socket without ever listening leaves a port number that refuses connections.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size of the address, so
    // it must be set beforehand.
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is still in network byte order after getsockname, while the callers put it into a
    // URL as a decimal number.
    return ntohs(address.sin_port);
}

// Each test gets a fresh instance of this fixture, so queued answers, recorded requests and pooled
// connections do not carry over between tests. That is why tests can expect absolute request
// counts such as 0 or 3.
class CurlHttpClientTest : public ::testing::Test {
protected:
    std::shared_ptr<HttpRequest> NewRequest(HttpMethod method, const std::string& path = "/") const {
        return std::make_shared<HttpRequest>(URI(server.BaseUrl() + path), method);
    }

    // Declared before the client so that it is destroyed after it: the client's connections go
    // away while the server still exists.
    LocalHttpServer server;
    CurlHttpClient client{TestConfig()};
};

// Runs the cases one after another on the same client and checks both ends of each exchange: the
// response the caller sees and the request the server recorded.
TEST_F(CurlHttpClientTest, EachMethodSendsItsHeadersAndBody) {
    struct Case {
        HttpMethod method;
        const char* wireName;
        const char* body;  // null: no body stream
        const char* contentLength;  // null: no content-length expected
    };
    // The lengths are byte counts of the bodies: {"a":1} has 7 bytes and put-body has 8. A POST
    // without a body still announces a length of 0, while GET, HEAD and DELETE without a body send
    // no content-length at all.
    const Case cases[] = {
        {HttpMethod::HTTP_GET, "GET", nullptr, nullptr},
        {HttpMethod::HTTP_POST, "POST", "{\"a\":1}", "7"},
        {HttpMethod::HTTP_POST, "POST", nullptr, "0"},
        {HttpMethod::HTTP_PUT, "PUT", "put-body", "8"},
        {HttpMethod::HTTP_PATCH, "PATCH", "{}", "2"},
        {HttpMethod::HTTP_DELETE, "DELETE", nullptr, nullptr},
        {HttpMethod::HTTP_DELETE, "DELETE", "gone", "4"},
        {HttpMethod::HTTP_HEAD, "HEAD", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wireName) + (c.body ? " with body" : ""));
        // The header is queued in mixed case and looked up in lower case below, which shows that
        // response header names match whatever their case.
        server.Enqueue(Response::Json(201, "{\"ok\":true}").WithHeader("X-Zelq-RequestId", "req-1"));
        auto request = NewRequest(c.method, "/v1/items");
        ASSERT_TRUE(request->SetHeaderValue("X-Custom", "Value One"));
        // libcurl takes a header line with nothing after the colon as an order to drop that
        // header, so an empty value needs separate handling to reach the wire.
        ASSERT_TRUE(request->SetHeaderValue("x-empty", ""));
        if (c.body) {
            request->AddContentBody(TextStream(c.body));
            ASSERT_TRUE(request->SetHeaderValue("content-type", "application/json"));
        }

        const auto response = client.MakeRequest(request);

        ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
        EXPECT_EQ(response->GetResponseCode(), 201);
        EXPECT_EQ(response->GetHeader("x-zelq-requestid"), "req-1");
        // The header map stores names in lower case, so a direct lookup with count has to use that
        // form.
        EXPECT_EQ(response->GetHeaders().count("x-zelq-requestid"), 1u);
        // A HEAD answer carries no body even though the queued response has one, so the client
        // must finish without waiting for those bytes.
        EXPECT_EQ(ReadAll(response->GetResponseBody()), c.method == HttpMethod::HTTP_HEAD ? "" : "{\"ok\":true}");
        EXPECT_EQ(&response->GetOriginatingRequest(), request.get());
        EXPECT_EQ(request->GetResolvedRemoteHost(), "127.0.0.1");

        const auto received = server.LastRequest();
        EXPECT_EQ(received.method, c.wireName);
        EXPECT_EQ(received.path, "/v1/items");
        EXPECT_EQ(received.Header("x-custom"), "Value One");
        // Header gives an empty string for an absent header as well, so only HasHeader can tell an
        // empty header from a missing one.
        EXPECT_TRUE(received.HasHeader("x-empty"));
        EXPECT_EQ(received.Header("user-agent"), "vexa-test/1.0");
        EXPECT_EQ(received.body, c.body ? c.body : "");
        EXPECT_EQ(received.HasHeader("content-length"), c.contentLength != nullptr);
        if (c.contentLength) {
            EXPECT_EQ(received.Header("content-length"), c.contentLength);
        }
        EXPECT_EQ(received.Header("content-type"), c.body ? "application/json" : "");
        // Only the request's own headers go out: curl adds no defaults of its own.
        EXPECT_FALSE(received.HasHeader("accept"));
        EXPECT_FALSE(received.HasHeader("expect"));
    }
}

// Checks the encoded form on the wire and, for the query, the decoded pairs too, so that both a
// missing and a doubled encoding would be noticed.
TEST_F(CurlHttpClientTest, PathLabelsAndQueryParametersArePercentEncodedOnTheWire) {
    auto request = NewRequest(HttpMethod::HTTP_GET);
    URI& uri = request->GetUri();
    // AddPathSegments treats slashes as separators, and the leading and trailing ones add no empty
    // segments: the expected path has no double slash.
    uri.AddPathSegments("/v1/brand-profiles/");
    // AddPathSegment takes the text as one label, so its slash becomes %2F instead of splitting
    // the path. The last two bytes are a UTF-8 é, encoded byte by byte as %C3%A9.
    uri.AddPathSegment(std::string("a/b?c#d e%f\xC3\xA9"));
    uri.AddPathSegments("/attributes");
    uri.AddQueryStringParameter("tagKeys", "z&x=1");
    uri.AddQueryStringParameter("maxResults", "10");
    // Reuses a key on purpose: both tagKeys entries must survive in insertion order, with
    // maxResults between them. The space becomes %20 and the plus %2B, so a server that reads a
    // plus as a space still gets the right value.
    uri.AddQueryStringParameter("tagKeys", "a b+c");

    const auto response = client.MakeRequest(request);

    ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
    const auto received = server.LastRequest();
    EXPECT_EQ(received.path, "/v1/brand-profiles/a%2Fb%3Fc%23d%20e%25f%C3%A9/attributes");
    EXPECT_EQ(received.rawQuery, "tagKeys=z%26x%3D1&maxResults=10&tagKeys=a%20b%2Bc");
    const std::vector<std::pair<std::string, std::string>> query{
        {"tagKeys", "z&x=1"}, {"maxResults", "10"}, {"tagKeys", "a b+c"}};
    EXPECT_EQ(received.query, query);
}

TEST_F(CurlHttpClientTest, UnsafeRequestsAreRefusedWithNothingSent) {
    // Each entry pairs a trace name with a change that spoils an otherwise valid POST. The header
    // cases also check that SetHeaderValue returns false at once.
    const std::vector<std::pair<const char*, std::function<void(HttpRequest&)>>> cases = {
        {"dot label", [](HttpRequest& r) { r.GetUri().AddPathSegment(std::string(".")); }},
        {"dot-dot label", [](HttpRequest& r) { r.GetUri().AddPathSegment(std::string("/../")); }},
        {"dot-dot in greedy label", [](HttpRequest& r) { r.GetUri().AddPathSegments(std::string("a/../b")); }},
        {"CR LF in value",
         [](HttpRequest& r) { EXPECT_FALSE(r.SetHeaderValue("x-a", "v\r\nx-injected: 1")); }},
        {"LF in value", [](HttpRequest& r) { EXPECT_FALSE(r.SetHeaderValue("x-a", "v\nx")); }},
        {"CR in name", [](HttpRequest& r) { EXPECT_FALSE(r.SetHeaderValue("x-a\r\nx-b", "v")); }},
        {"space in name", [](HttpRequest& r) { EXPECT_FALSE(r.SetHeaderValue("x a", "v")); }},
        {"content-length without body", [](HttpRequest& r) { r.SetContentLength(5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto request = NewRequest(HttpMethod::HTTP_POST, "/v1/");
        // A caller may ignore the false from SetHeaderValue, so a rejected header must also make
        // the later MakeRequest fail rather than go out without that header.
        c.second(*request);

        const auto response = client.MakeRequest(request);

        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::INVALID_PARAMETER_VALUE);
        EXPECT_FALSE(response->GetClientErrorMessage().empty());
        // The message must stay on one line even when the refused value held a line break.
        EXPECT_EQ(response->GetClientErrorMessage().find('\n'), std::string::npos);
        // A response code of -1 means that no HTTP answer was received.
        EXPECT_EQ(response->GetResponseCode(), -1);
    }
    // Checked after the loop, so a single request sent by one of the cases above is enough to fail
    // it.
    EXPECT_EQ(server.RequestCount(), 0u);
}

// An HTTP error status is still a completed exchange: the client error stays unset, and the
// status, headers and body remain readable for the caller to act on.
TEST_F(CurlHttpClientTest, ServerErrorsPassThroughAsResponses) {
    server.Enqueue(Response::Json(503, "{\"message\":\"busy\"}").WithHeader("Retry-After", "1"));

    const auto response = client.MakeRequest(NewRequest(HttpMethod::HTTP_GET));

    EXPECT_FALSE(response->HasClientError());
    EXPECT_EQ(response->GetResponseCode(), 503);
    EXPECT_EQ(response->GetHeader("Retry-After"), "1");
    EXPECT_EQ(ReadAll(response->GetResponseBody()), "{\"message\":\"busy\"}");
}

// Each case makes the transport fail in a different way and expects the same error type, with
// curl's own error text kept in the message.
TEST_F(CurlHttpClientTest, TransportFailuresAreRetryableNetworkErrors) {
    struct Case {
        const char* name;
        std::function<void(ClientConfiguration&)> configure;
        // Called only when the request is built, so the answer is queued just before the call that
        // meets it.
        std::function<std::string()> baseUrl;  // queues the server's behaviour, answers the target
    };
    // The 30 s delays are far beyond the limits of 200 ms and 1000 ms, so those calls can end only
    // through their timeout. The refused case queues nothing because it never reaches the
    // fixture's server.
    const Case cases[] = {
        {"connection dropped without answer", [](ClientConfiguration&) {},
         [this] {
             server.Enqueue(Response::Drop());
             return server.BaseUrl();
         }},
        {"whole-request timeout", [](ClientConfiguration& c) { c.httpRequestTimeoutMs = 200; },
         [this] {
             server.Enqueue(Response::Json(200, "{}").WithDelay(30s));
             return server.BaseUrl();
         }},
        {"stalled answer", [](ClientConfiguration& c) { c.requestTimeoutMs = 1000; },
         [this] {
             server.Enqueue(Response::Json(200, "{}").WithDelay(30s));
             return server.BaseUrl();
         }},
        {"connection refused", [](ClientConfiguration&) {},
         [] { return "http://127.0.0.1:" + std::to_string(ClosedPort()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfiguration config = TestConfig();
        c.configure(config);
        // The cases differ in configuration, so each builds its own client instead of using the
        // fixture's.
        const CurlHttpClient failing(config);

        const auto response = failing.MakeRequest(std::make_shared<HttpRequest>(URI(c.baseUrl() + "/x"), HttpMethod::HTTP_GET));

        EXPECT_TRUE(response->HasClientError());
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION);
        EXPECT_NE(response->GetClientErrorMessage().find("curl error"), std::string::npos)
            << response->GetClientErrorMessage();
    }
}

// httpRequestTimeoutMs bounds the whole attempt: each redirect hop gets only what the hops before
// it left, so a chain of hops that each answer well within the limit ends at the limit with curl's
// timeout instead of being followed to its end, and the message gives the attempt's limit, not
// what the last hop had. The first hop answers at once, so a redirect is followed whatever the
// machine's load; which hop the limit meets is left to the clock.
TEST(AttemptDeadline, ARedirectChainOfSlowHopsEndsAtTheLimit) {
    struct Case {
        const char* name;
        // Counts the quick first redirect too, so 5 means one immediate hop and four delayed ones.
        int redirects;
        std::chrono::milliseconds hop;
    };
    // The delayed hops add up to 3.6 s and 1.2 s, both over the 1 s limit, while a single hop of
    // 0.9 s or 0.6 s stays under it. After one hop of 0.9 s, for example, the next has at most 0.1
    // s left.
    for (const Case& c : {Case{"a quick hop, then four of 0.9 s", 5, 900ms}, Case{"a quick hop, then two of 0.6 s", 3, 600ms}}) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.Enqueue(Response::Empty(302).WithHeader("location", "/hop1"));
        // Starts at 2 because the immediate redirect to /hop1 is already queued. Answers are
        // served in queue order, so the final 200 must be queued last.
        for (int hop = 2; hop <= c.redirects; ++hop)
            server.Enqueue(Response::Empty(302).WithHeader("location", "/hop" + std::to_string(hop)).WithDelay(c.hop));
        server.Enqueue(Response::Json(200, "{}"));
        ClientConfiguration config = TestConfig();
        config.followRedirects = true;
        // requestTimeoutMs keeps its 10 s from TestConfig, so this is the limit that ends the
        // chain.
        config.httpRequestTimeoutMs = 1000;
        const CurlHttpClient client(config);

        const auto response = client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));

        // Every hop answers within the limit, so a limit counted per hop would reach the 200.
        EXPECT_TRUE(response->HasClientError()) << "answered " << response->GetResponseCode();
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION);
        // The 1000 is the configured limit rather than the time the last hop had left. The match
        // stops after "during redirect " because the hop that fails can vary.
        EXPECT_NE(response->GetClientErrorMessage().find("curl error 28: Operation timed out after 1000 milliseconds "
                                                         "(httpRequestTimeoutMs), during redirect "),
                  std::string::npos)
            << response->GetClientErrorMessage();
        // A chain followed to its end would make one request per redirect plus one for the 200,
        // for example 6 with 5 redirects.
        EXPECT_LT(server.RequestCount(), static_cast<std::size_t>(c.redirects) + 1);
    }
}

// Starts with a 500 to show that an error status does not cost the connection; the later calls get
// the server's default answer.
TEST_F(CurlHttpClientTest, ConnectionIsReusedAcrossCalls) {
    server.Enqueue(Response::Json(500, "{}"));
    for (int i = 0; i < 3; ++i) {
        const auto response = client.MakeRequest(NewRequest(HttpMethod::HTTP_GET));
        ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The remote port is the client's side of the TCP connection, so equal ports mean the same
    // connection.
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);
    EXPECT_EQ(requests[1].remotePort, requests[2].remotePort);
}

// Six threads make five calls each through one shared client that may hold two connections. All 30
// calls must succeed, so a caller that finds the pool busy has to wait for a connection rather
// than fail.
TEST_F(CurlHttpClientTest, ConcurrentCallsShareAPoolBoundedByMaxConnections) {
    ClientConfiguration config = TestConfig();
    config.maxConnections = 2;
    const CurlHttpClient pooled(config);
    // A default answer serves calls without being used up, unlike a queued one. The short delay
    // makes the calls overlap, so that they compete for the pool.
    server.SetDefaultResponse(Response::Json(200, "{}").WithDelay(5ms));

    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                const auto response = pooled.MakeRequest(NewRequest(HttpMethod::HTTP_GET));
                if (!response->HasClientError() && response->GetResponseCode() == 200) ++succeeded;
            }
        });
    }
    for (auto& caller : callers) caller.join();

    EXPECT_EQ(succeeded.load(), 30);
    std::set<int> connections;
    for (const auto& request : server.Requests()) connections.insert(request.remotePort);
    // An upper bound rather than an equality, because the calls could also be served by a single
    // connection.
    EXPECT_LE(connections.size(), 2u);
}

TEST_F(CurlHttpClientTest, BodiesAreStreamedInBothDirections) {
    const std::string payload(300000, 'p');
    const std::string answer(200000, 'a');
    // Queued twice, one answer for each of the two attempts below.
    server.Enqueue(Response::Text(200, answer, "application/octet-stream"));
    server.Enqueue(Response::Text(200, answer, "application/octet-stream"));

    auto request = NewRequest(HttpMethod::HTTP_PUT, "/upload");
    auto body = TextStream(payload);
    body->seekg(0, std::ios::end);  // the transport reads from the start whatever the position
    request->AddContentBody(body);
    std::iostream* target = nullptr;
    // The factory runs once per attempt and the response takes over the new stream. The raw
    // pointer only records which stream was made last, for the identity checks below.
    request->SetResponseStreamFactory([&target] { return target = new std::stringstream; });
    long long sent = 0;
    long long receivedBytes = 0;
    int headerEvents = 0;
    // The handlers report the bytes of each step, not a running total, so the test adds them up
    // itself.
    request->SetDataSentEventHandler([&sent](const HttpRequest*, long long n) { sent += n; });
    request->SetDataReceivedEventHandler([&receivedBytes](const HttpRequest*, HttpResponse*, long long n) { receivedBytes += n; });
    // The status and headers must already be readable on the response when this handler runs.
    request->SetHeadersReceivedEventHandler([&headerEvents](const HttpRequest*, HttpResponse* r) {
        ++headerEvents;
        EXPECT_EQ(r->GetResponseCode(), 200);
        EXPECT_EQ(r->GetHeader("content-type"), "application/octet-stream");
    });

    // The same request sent twice (as a retry does) carries the whole body both times.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto response = client.MakeRequest(request);
        ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
        EXPECT_EQ(&response->GetResponseBody(), target);
        EXPECT_EQ(server.LastRequest().body, payload);

        // Ownership moves to this local object, which keeps the stream alive until the end of the
        // iteration. The response is left with a different stream, so GetResponseBody can still be
        // called on it.
        const Vexa::Utils::Stream::ResponseStream handedOver = response->SwapResponseStreamOwnership();
        EXPECT_EQ(&handedOver.GetUnderlyingStream(), target);
        EXPECT_EQ(ReadAll(handedOver.GetUnderlyingStream()), answer);
        EXPECT_NE(&response->GetResponseBody(), target);
    }
    // The totals span both attempts: 600000 bytes sent and 400000 received, with one headers event
    // per attempt.
    EXPECT_EQ(sent, 2 * static_cast<long long>(payload.size()));
    EXPECT_EQ(receivedBytes, 2 * static_cast<long long>(answer.size()));
    EXPECT_EQ(headerEvents, 2);
}

// Without a length there is no content-length to announce, so the body goes out in chunks and the
// server puts it back together.
TEST_F(CurlHttpClientTest, BodyOfUnknownLengthIsSentChunked) {
    auto request = NewRequest(HttpMethod::HTTP_POST, "/stream");
    request->AddContentBody(std::make_shared<UnseekableStream>("chunk me"));

    const auto response = client.MakeRequest(request);

    ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
    const auto received = server.LastRequest();
    EXPECT_EQ(received.Header("transfer-encoding"), "chunked");
    EXPECT_EQ(received.body, "chunk me");
}

// Disabling works as a gate at the start of a call: later calls are refused without contacting the
// server, while one that has already passed runs to its normal end.
TEST_F(CurlHttpClientTest, DisabledProcessingRefusesNewCallsAndLetsRunningOnesFinish) {
    client.DisableRequestProcessing();
    EXPECT_FALSE(client.IsRequestProcessingEnabled());
    EXPECT_EQ(client.MakeRequest(NewRequest(HttpMethod::HTTP_GET))->GetClientErrorType(), CoreErrors::USER_CANCELLED);
    EXPECT_EQ(server.RequestCount(), 0u);

    client.EnableRequestProcessing();
    // The delay keeps the call in flight long enough for processing to be disabled before the
    // answer arrives.
    server.Enqueue(Response::Json(200, "{}").WithDelay(300ms));
    std::shared_ptr<HttpResponse> running;
    std::thread caller([&] { running = client.MakeRequest(NewRequest(HttpMethod::HTTP_GET)); });
    // Without this wait the client could be disabled before the thread's call had started, and
    // that call would be refused instead of finishing.
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    client.DisableRequestProcessing();
    // The join must come before running is read, since the other thread assigns it.
    caller.join();

    EXPECT_FALSE(running->HasClientError());
    EXPECT_EQ(running->GetResponseCode(), 200);
}

// The answer is delayed by 30 s, so the call can be cancelled only if the handler is asked while
// the transfer is waiting, not just when data arrives.
TEST_F(CurlHttpClientTest, ContinueRequestHandlerCanStopTheTransfer) {
    server.Enqueue(Response::Json(200, "{}").WithDelay(30s));
    auto request = NewRequest(HttpMethod::HTTP_GET);
    // Atomic because this thread clears it while the handler reads it during the call on the other
    // thread.
    std::atomic<bool> keepGoing{true};
    request->SetContinueRequestHandler([&keepGoing](const HttpRequest*) { return keepGoing.load(); });
    std::shared_ptr<HttpResponse> response;
    std::thread caller([&] { response = client.MakeRequest(request); });
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    keepGoing = false;
    caller.join();

    EXPECT_EQ(response->GetClientErrorType(), CoreErrors::USER_CANCELLED);
}

// One pooled handle serves every call in turn: what a call set (a method, a body, a user agent of
// its own, a progress handler) or how it ended (a refused redirect, a body over the limit, a dead
// server) must not leak into the next call on the same handle.
TEST(CurlHandleReuse, NothingOneCallSetsLeaksIntoTheNext) {
    LocalHttpServer server;
    ClientConfiguration config = TestConfig();
    // One connection forces the calls to share a single handle, so leftover state would show in
    // the next call.
    config.maxConnections = 1;
    // Small enough for the 1000-byte answer to fail, yet above the 8 bytes of {"ok":1}.
    config.maxResponseBodyBytes = 64;
    config.followRedirects = true;
    const CurlHttpClient client(config);
    struct Call {
        const char* name;
        HttpMethod method;
        const char* body;       // null: none
        const char* userAgent;  // the request's own user-agent header (null: none)
        bool continueHandler;
        Response answer;
        const char* wireMethod;
        const char* expectedBody;  // null: the call fails
    };
    const Response ok = Response::Json(200, "{\"ok\":1}");
    // The order matters: a plain GET follows the calls most likely to leave something behind, such
    // as a HEAD, a PUT with its own agent and handler, and the two failing calls. The 303 is
    // refused although redirects are enabled, because the request is a POST with a body.
    const Call calls[] = {
        {"head", HttpMethod::HTTP_HEAD, nullptr, nullptr, false, ok, "HEAD", ""},
        {"get after head", HttpMethod::HTTP_GET, nullptr, nullptr, false, ok, "GET", "{\"ok\":1}"},
        {"put with body", HttpMethod::HTTP_PUT, "put-body", "own-agent/2", true, ok, "PUT", "{\"ok\":1}"},
        {"get after put", HttpMethod::HTTP_GET, nullptr, nullptr, false, ok, "GET", "{\"ok\":1}"},
        {"post without body", HttpMethod::HTTP_POST, nullptr, nullptr, false, ok, "POST", "{\"ok\":1}"},
        {"delete with body", HttpMethod::HTTP_DELETE, "gone", nullptr, false, ok, "DELETE", "{\"ok\":1}"},
        {"body over the limit", HttpMethod::HTTP_GET, nullptr, nullptr, false,
         Response::Text(200, std::string(1000, 'x'), "text/plain"), "GET", nullptr},
        {"get after a failed call", HttpMethod::HTTP_GET, nullptr, nullptr, false, ok, "GET", "{\"ok\":1}"},
        {"redirect refused", HttpMethod::HTTP_POST, "{}", nullptr, false,
         Response::Json(303, "{}").WithHeader("Location", "/elsewhere"), "POST", nullptr},
        {"get after a refused redirect", HttpMethod::HTTP_GET, nullptr, nullptr, false, ok, "GET", "{\"ok\":1}"},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        server.Enqueue(call.answer);
        const std::size_t before = server.Requests().size();
        auto request = std::make_shared<HttpRequest>(URI(server.BaseUrl() + "/reuse"), call.method);
        if (call.body) request->AddContentBody(TextStream(call.body));
        if (call.userAgent) {
            ASSERT_TRUE(request->SetHeaderValue("user-agent", call.userAgent));
        }
        // The handler never cancels; it is there so that the next call runs on a handle that had
        // one installed.
        if (call.continueHandler) request->SetContinueRequestHandler([](const HttpRequest*) { return true; });

        const auto response = client.MakeRequest(request);

        // Exactly one new request per call, so the refused redirect must not have fetched
        // /elsewhere.
        ASSERT_EQ(server.Requests().size(), before + 1);
        const auto received = server.LastRequest();
        EXPECT_EQ(received.method, call.wireMethod);
        EXPECT_EQ(received.body, call.body ? call.body : "");
        // Calls without an agent of their own must fall back to the configured one, even right
        // after the PUT that replaced it.
        EXPECT_EQ(received.Header("user-agent"), call.userAgent ? call.userAgent : "vexa-test/1.0");
        // The parentheses cover body framing of either kind. It is expected with a body and also
        // for the POST without one, which sends a length of 0.
        EXPECT_EQ(received.HasHeader("content-length") || received.HasHeader("transfer-encoding"),
                  call.body != nullptr || call.method == HttpMethod::HTTP_POST);
        if (call.expectedBody) {
            ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
            EXPECT_EQ(ReadAll(response->GetResponseBody()), call.expectedBody);
        } else {
            EXPECT_TRUE(response->HasClientError());
        }
    }
    // A server that went away ends a call; the handle then serves the next server.
    const int port = ClosedPort();
    const auto dead = client.MakeRequest(
        std::make_shared<HttpRequest>(URI("http://127.0.0.1:" + std::to_string(port) + "/x"), HttpMethod::HTTP_GET));
    EXPECT_EQ(dead->GetClientErrorType(), CoreErrors::NETWORK_CONNECTION);
    // Queued only after the dead call, which went to another port and so leaves the server's queue
    // untouched.
    server.Enqueue(Response::Json(200, "{\"ok\":2}"));
    const auto after = client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl() + "/x"), HttpMethod::HTTP_GET));
    ASSERT_FALSE(after->HasClientError()) << after->GetClientErrorMessage();
    EXPECT_EQ(ReadAll(after->GetResponseBody()), "{\"ok\":2}");
    EXPECT_EQ(server.LastRequest().method, "GET");
}

TEST(HttpClientFactory, MakesAWorkingCurlClient) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{\"from\":\"factory\"}"));
    const auto client = Vexa::Http::CreateHttpClient(TestConfig());
    // dynamic_cast gives null for a null pointer as well as for another type, so this also catches
    // a factory that returned nothing before the client is used.
    ASSERT_NE(dynamic_cast<CurlHttpClient*>(client.get()), nullptr);

    const auto response =
        client->MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl() + "/f"), HttpMethod::HTTP_GET));

    EXPECT_EQ(response->GetResponseCode(), 200);
    EXPECT_EQ(ReadAll(response->GetResponseBody()), "{\"from\":\"factory\"}");
}

}  // namespace
