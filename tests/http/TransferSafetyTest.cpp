// The transport against callers whose handlers or streams throw or lie about their length, against
// a client that aborts its running transfers, and the memory a body and a redirect may take.

#include "BufferStream.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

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

// One handle, so that every call of a test runs on the handle the previous one left behind.
ClientConfiguration OneHandle() {
    ClientConfiguration config;
    config.maxConnections = 1;
    config.requestTimeoutMs = 10000;
    return config;
}

// A buffer whose reads or writes throw, as a stream with exceptions(badbit) then does.
class ThrowingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { throw std::runtime_error("write refused"); }
    int_type underflow() override { throw std::runtime_error("read refused"); }
};

class ThrowingStream : public VexaTest::BufferStream<ThrowingBuffer> {
public:
    ThrowingStream() { exceptions(std::ios::badbit); }
};

// A seekable body that claims `claimed` bytes but holds only `data`.
class ShortBuffer : public std::stringbuf {
public:
    ShortBuffer(const std::string& data, std::streamoff claimed) : std::stringbuf(data), m_claimed(claimed) {}

protected:
    // Measuring the length (seek to the end, then tell) gives the claimed length.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        const bool tell = direction == std::ios_base::cur && offset == 0;
        if ((direction == std::ios_base::end && offset == 0) || (tell && m_atClaimedEnd)) {
            m_atClaimedEnd = true;
            return pos_type(m_claimed);
        }
        m_atClaimedEnd = false;
        return std::stringbuf::seekoff(offset, direction, which);
    }

private:
    std::streamoff m_claimed;
    bool m_atClaimedEnd = false;
};

using ShortStream = VexaTest::BufferStream<ShortBuffer>;

}  // namespace

// Whatever a caller's handler or stream throws stays inside the transfer: the call ends with an
// error, and the same handle serves the next call.
TEST(TransferSafety, AThrowingHandlerOrStreamEndsOnlyItsOwnCall) {
    const auto fail = [] { throw std::runtime_error("caller failure"); };
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> arrange;
        const char* message;
    };
    const std::string threw = "A handler or stream of the request threw an exception";
    const Case cases[] = {
        {"data received",
         [&](HttpRequest& r) {
             r.SetDataReceivedEventHandler([&](const HttpRequest*, HttpResponse*, long long) { fail(); });
         },
         threw.c_str()},
        {"headers received",
         [&](HttpRequest& r) { r.SetHeadersReceivedEventHandler([&](const HttpRequest*, HttpResponse*) { fail(); }); },
         threw.c_str()},
        {"continue request",
         [&](HttpRequest& r) { r.SetContinueRequestHandler([&](const HttpRequest*) -> bool { throw 7; }); },
         threw.c_str()},
        {"data sent",
         [&](HttpRequest& r) {
             r.AddContentBody(std::make_shared<std::stringstream>("body"));
             r.SetDataSentEventHandler([&](const HttpRequest*, long long) { fail(); });
         },
         threw.c_str()},
        {"response stream", [](HttpRequest& r) { r.SetResponseStreamFactory([] { return new ThrowingStream; }); },
         "The response stream failed while the body was written to it"},
        {"request stream",
         [](HttpRequest& r) {
             r.AddContentBody(std::make_shared<ThrowingStream>());
             r.SetContentLength(4);
         },
         threw.c_str()},
        {"response stream factory",
         [](HttpRequest& r) { r.SetResponseStreamFactory([]() -> std::iostream* { throw std::runtime_error("no"); }); },
         "The response stream factory threw an exception"},
    };
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(200, "{\"a\":1}"));
    CurlHttpClient client(OneHandle());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<HttpRequest>(URI(server.BaseUrl() + "/x"), HttpMethod::HTTP_POST);
        c.arrange(*request);
        const auto response = client.MakeRequest(request);
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::INTERNAL_FAILURE);
        EXPECT_EQ(response->GetClientErrorMessage(), c.message);

        const auto next =
            client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl() + "/y"), HttpMethod::HTTP_GET));
        EXPECT_FALSE(next->HasClientError()) << next->GetClientErrorMessage();
        EXPECT_EQ(next->GetResponseCode(), 200);
    }
}

// An abort ends a transfer that waits for its peer at once; the client is usable again once request
// processing is enabled.
TEST(TransferSafety, AbortEndsRunningTransfersAtOnce) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{}").WithDelay(20s));
    server.Enqueue(Response::Json(200, "{}").WithDelay(20s));
    CurlHttpClient client(ClientConfiguration{});
    std::shared_ptr<HttpResponse> responses[2];
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            responses[i] =
                client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));
        });
    }
    ASSERT_TRUE(server.WaitForRequests(2, 10s));
    const auto start = std::chrono::steady_clock::now();
    client.AbortTransfersInFlight();
    for (std::thread& caller : callers) caller.join();
    // Far short of the peer's 20 s, with room for a thread held back on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    for (const auto& response : responses) {
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::USER_CANCELLED);
        EXPECT_EQ(response->GetClientErrorMessage(), "Request cancelled: the client is shutting down");
    }

    client.EnableRequestProcessing();
    const auto next = client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));
    EXPECT_EQ(next->GetResponseCode(), 200) << next->GetClientErrorMessage();
}

// A request whose cancellation flag is set ends at once once woken, and one already cancelled is
// not sent; the other transfers of the same client carry on and the handles stay usable.
TEST(TransferSafety, ACancelledRequestEndsAloneAndLeavesItsHandleClean) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{}").WithDelay(20s));
    server.Enqueue(Response::Json(200, "{}").WithDelay(1s));
    ClientConfiguration config;
    config.maxConnections = 2;
    CurlHttpClient client(config);
    std::atomic<bool> cancelled{false};
    auto doomed = std::make_shared<HttpRequest>(URI(server.BaseUrl() + "/doomed"), HttpMethod::HTTP_GET);
    doomed->SetCancellationFlag(&cancelled);
    std::shared_ptr<HttpResponse> doomedResponse;
    std::shared_ptr<HttpResponse> otherResponse;
    std::thread doomedCaller([&] { doomedResponse = client.MakeRequest(doomed); });
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    std::thread otherCaller([&] {
        otherResponse = client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));
    });
    ASSERT_TRUE(server.WaitForRequests(2, 10s));

    const auto start = std::chrono::steady_clock::now();
    cancelled.store(true);
    client.WakeTransfersInFlight();
    doomedCaller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // far short of the peer's 20 s
    EXPECT_EQ(doomedResponse->GetClientErrorType(), CoreErrors::USER_CANCELLED);
    EXPECT_EQ(doomedResponse->GetClientErrorMessage(), "Request cancelled: the client is shutting down");
    otherCaller.join();
    EXPECT_EQ(otherResponse->GetResponseCode(), 200) << otherResponse->GetClientErrorMessage();

    const auto refused = client.MakeRequest(doomed);
    EXPECT_EQ(refused->GetClientErrorType(), CoreErrors::USER_CANCELLED);
    EXPECT_EQ(server.RequestCount(), 2u);

    // Both handles in use at once again, each answering normally.
    std::shared_ptr<HttpResponse> next[2];
    std::thread nextCallers[2];
    for (int i = 0; i < 2; ++i) {
        server.Enqueue(Response::Json(200, "{}").WithDelay(200ms));
        nextCallers[i] = std::thread([&, i] {
            next[i] = client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));
        });
    }
    for (std::thread& caller : nextCallers) caller.join();
    for (const auto& response : next) EXPECT_EQ(response->GetResponseCode(), 200) << response->GetClientErrorMessage();
}

// A body that ends before its announced length fails at once instead of waiting for the stall
// guard.
TEST(TransferSafety, ABodyShorterThanAnnouncedFailsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> arrange;
    };
    const Case cases[] = {
        {"seekable stream that claims more",
         [](HttpRequest& r) { r.AddContentBody(std::make_shared<ShortStream>("abc", 10)); }},
        {"content-length over the body",
         [](HttpRequest& r) {
             r.AddContentBody(std::make_shared<std::stringstream>("abc"));
             r.SetContentLength(10);
         }},
    };
    LocalHttpServer server;
    ClientConfiguration config = OneHandle();
    config.requestTimeoutMs = 3000;
    CurlHttpClient client(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_PUT);
        c.arrange(*request);
        const auto start = std::chrono::steady_clock::now();
        const auto response = client.MakeRequest(request);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::INTERNAL_FAILURE);
        EXPECT_EQ(response->GetClientErrorMessage(), "The request body ended after 3 of its 10 announced bytes");
    }
}

// The in-memory body never reserves more than the limit, whether the answer fits or is refused.
TEST(TransferSafety, TheInMemoryBodyNeverReservesMoreThanTheLimit) {
    constexpr std::size_t kLimit = 1 << 20;
    LocalHttpServer server;
    server.Enqueue(Response::Text(200, std::string(kLimit - 100, 'a')).Chunked());
    server.Enqueue(Response::Text(200, std::string(kLimit + kLimit / 2, 'a')).Chunked());
    ClientConfiguration config = OneHandle();
    config.maxResponseBodyBytes = kLimit;
    CurlHttpClient client(config);
    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits);
        const auto response =
            client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));
        EXPECT_EQ(response->HasClientError(), !fits);
        auto& body = dynamic_cast<Vexa::Utils::Stream::BodyStream&>(response->GetResponseBody());
        EXPECT_LE(body.Buffer().Contents().capacity(), kLimit);
    }
}

// A redirect's body is dropped: a short one is read so that the connection serves the followed
// request, one longer than maxRedirectBodyBytes is not read at all and the redirect goes out on a
// new connection.
TEST(TransferSafety, ALongRedirectBodyIsNotRead) {
    struct Case {
        std::size_t bodySize;
        std::uint64_t limit;  // 0: the default
        bool sameConnection;
    };
    for (const Case& c : {Case{1000, 0, true}, Case{std::size_t{64} << 20, 0, false}, Case{1000, 500, false},
                          Case{1000, 1000, true}}) {
        SCOPED_TRACE(std::to_string(c.bodySize) + " bytes, limit " + std::to_string(c.limit));
        LocalHttpServer server;
        server.Enqueue(
            Response::Text(302, std::string(c.bodySize, 'r')).WithHeader("location", server.BaseUrl() + "/moved"));
        server.Enqueue(Response::Json(200, "{}"));
        ClientConfiguration config = OneHandle();
        config.followRedirects = true;
        if (c.limit != 0) config.maxRedirectBodyBytes = c.limit;
        CurlHttpClient client(config);
        const auto response =
            client.MakeRequest(std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET));
        ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
        EXPECT_EQ(response->GetResponseCode(), 200);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].path, "/moved");
        EXPECT_EQ(requests[0].remotePort == requests[1].remotePort, c.sameConnection);
    }
}

namespace {

// A body whose stream gains `more` on its first read: its length (and its signature) were taken
// before it grew.
class GrowingBuffer : public std::stringbuf {
public:
    GrowingBuffer(const std::string& data, std::string more) : std::stringbuf(data), m_more(std::move(more)) {}

protected:
    std::streamsize xsgetn(char* data, std::streamsize count) override {
        Grow();
        return std::stringbuf::xsgetn(data, count);
    }
    int_type underflow() override {
        Grow();
        return std::stringbuf::underflow();
    }

private:
    void Grow() {
        if (m_more.empty()) return;
        const auto at = pubseekoff(0, std::ios::cur, std::ios::in);
        str(str() + m_more);
        pubseekpos(at, std::ios::in);
        m_more.clear();
    }
    std::string m_more;
};

class GrowingStream : public std::iostream {
public:
    GrowingStream(const std::string& data, const std::string& more) : std::iostream(nullptr), m_buffer(data, more) {
        rdbuf(&m_buffer);
    }

private:
    GrowingBuffer m_buffer;
};

// A response stream whose every write takes `pause`.
class SlowBuffer : public std::stringbuf {
public:
    explicit SlowBuffer(std::chrono::milliseconds pause) : m_pause(pause) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::this_thread::sleep_for(m_pause);
        return std::stringbuf::xsputn(data, count);
    }

private:
    std::chrono::milliseconds m_pause;
};

class SlowStream : public std::iostream {
public:
    explicit SlowStream(std::chrono::milliseconds pause) : std::iostream(nullptr), m_buffer(pause) { rdbuf(&m_buffer); }

private:
    SlowBuffer m_buffer;
};

}  // namespace

// A body holding more than its announced length (declared short, or grown after its length was
// taken and it was signed) is not sent at its first length under a signature of more: the call ends
// with an error saying so, and the peer is sent none of the body.
TEST(TransferSafety, ABodyThatGrewAfterItsLengthWasTakenIsNotSent) {
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> arrange;
    };
    const Case cases[] = {
        {"content-length under the body",
         [](HttpRequest& r) {
             r.AddContentBody(std::make_shared<std::stringstream>("abcdef"));
             r.SetContentLength(3);
         }},
        {"a body that grows at its first read",
         [](HttpRequest& r) {
             r.AddContentBody(std::make_shared<GrowingStream>("abc", "def"));
             r.SetContentLength(3);
         }},
    };
    LocalHttpServer server;
    CurlHttpClient client(OneHandle());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_PUT);
        c.arrange(*request);
        const auto response = client.MakeRequest(request);
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::INTERNAL_FAILURE);
        EXPECT_EQ(response->GetClientErrorMessage(),
                  "The request body grew after its length was taken: it holds more than its 3 announced bytes");
    }
    EXPECT_TRUE(server.Requests().empty());
    // The handle goes on serving: a body of its announced length is sent whole.
    auto request = std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_PUT);
    request->AddContentBody(std::make_shared<std::stringstream>("abc"));
    request->SetContentLength(3);
    const auto response = client.MakeRequest(request);
    ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].body, "abc");
}

// The stall guard (minTransferRateBytesPerSecond over requestTimeoutMs) does not count the time
// the caller's own parts take. A body going to the caller's stream or data-received handler comes
// one piece at a time, the transfer paused between two: a fast peer's answer is received whole
// however long the stream or handler takes, and a peer that drips a byte at a time, or falls
// silent after the caller's part slept, is cut within about a window with the network's error, as
// one that sends nothing. Without such a part (curl's own guard), a handler that held the
// transfer for most of the window that is then cut is named in the error, not the network.
TEST(TransferSafety, AStallInTheCallersOwnStreamIsNotTheNetworks) {
    struct Case {
        const char* name;
        std::function<Response()> answer;
        std::function<void(HttpRequest&)> arrange;
        CoreErrors type;
        std::string messageStart;
    };
    const auto bigChunkedAnswer = [] { return Response::Text(200, std::string(1 << 17, 's')).Chunked(); };
    // Its header block, then nothing for 5 s (far longer than the window) before its one body byte.
    const auto silentAfterHeaders = [] { return Response::Text(200, "d").Dripping(5s); };
    // A byte every tenth of the window: the whole body would take three windows.
    const auto dripping = [] { return Response::Text(200, std::string(30, 'd')).Dripping(100ms); };
    std::atomic<int> sleeps{0};  // the caller's parts that slept: each row's must have run
    const auto sleepOnce = [&sleeps] {
        ++sleeps;
        std::this_thread::sleep_for(1500ms);
    };
    const auto sleepingDataHandler = [sleepOnce](HttpRequest& r) {
        r.SetDataReceivedEventHandler([=, slept = false](const HttpRequest*, HttpResponse*, long long) mutable {
            if (!std::exchange(slept, true)) sleepOnce();
        });
    };
    const auto slowStream = [](HttpRequest& r) { r.SetResponseStreamFactory([] { return new SlowStream(300ms); }); };
    const auto counting = [](HttpRequest& r) {
        r.SetDataReceivedEventHandler([](const HttpRequest*, HttpResponse*, long long) {});
    };
    const std::string heldByCaller =
        "The transfer fell below minTransferRateBytesPerSecond while the request's own handlers and streams held it";
    const std::string tooSlow = "curl error 28: Operation too slow. Less than 10485760 bytes/sec transferred the last 1 seconds";
    const Case cases[] = {
        {"a fast peer's answer into a response stream that takes 300 ms a write", bigChunkedAnswer, slowStream,
         CoreErrors::NOT_SET, ""},
        {"a fast peer's answer to a data-received handler that sleeps past the window", bigChunkedAnswer,
         sleepingDataHandler, CoreErrors::NOT_SET, ""},
        {"a data-received handler that sleeps past the window, then a silent peer",
         [] { return Response::Text(200, std::string(1 << 17, 's')).SilentAfter(1024, 5s); }, sleepingDataHandler,
         CoreErrors::NETWORK_CONNECTION, tooSlow},
        {"a response-stream factory that sleeps past the window before the peer's silence", silentAfterHeaders,
         [sleepOnce](HttpRequest& r) {
             r.SetResponseStreamFactory([=] {
                 sleepOnce();
                 return new std::stringstream;
             });
         },
         CoreErrors::NETWORK_CONNECTION, tooSlow},
        {"the same silent peer, with a factory that does not sleep", silentAfterHeaders,
         [](HttpRequest& r) { r.SetResponseStreamFactory([] { return new std::stringstream; }); },
         CoreErrors::NETWORK_CONNECTION, tooSlow},
        {"a peer that waits before it answers", [] { return Response::Json(200, "{}").WithDelay(3s); }, slowStream,
         CoreErrors::NETWORK_CONNECTION, tooSlow},
        {"a dripping peer into a response stream", dripping,
         [](HttpRequest& r) { r.SetResponseStreamFactory([] { return new std::stringstream; }); },
         CoreErrors::NETWORK_CONNECTION, tooSlow},
        {"a dripping peer to a data-received handler", dripping, counting, CoreErrors::NETWORK_CONNECTION, tooSlow},
        {"a headers-received handler that sleeps past the window (curl's guard)",
         [] { return Response::Json(200, "{}").WithDelay(200ms); },
         [sleepOnce](HttpRequest& r) {
             r.SetHeadersReceivedEventHandler([=](const HttpRequest*, HttpResponse*) { sleepOnce(); });
         },
         CoreErrors::INTERNAL_FAILURE, heldByCaller},
    };
    ClientConfiguration config = OneHandle();
    config.requestTimeoutMs = 1000;
    config.minTransferRateBytesPerSecond = 10 << 20;
    CurlHttpClient client(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.Enqueue(c.answer());
        auto request = std::make_shared<HttpRequest>(URI(server.BaseUrl()), HttpMethod::HTTP_GET);
        c.arrange(*request);
        const auto response = client.MakeRequest(request);
        EXPECT_EQ(response->GetClientErrorType(), c.type);
        EXPECT_EQ(response->GetClientErrorMessage().rfind(c.messageStart, 0), 0u) << response->GetClientErrorMessage();
        if (c.type == CoreErrors::NOT_SET) {
            EXPECT_EQ(response->GetResponseBodyLength(), 1 << 17);
        }
    }
    EXPECT_EQ(sleeps, 4);
}
