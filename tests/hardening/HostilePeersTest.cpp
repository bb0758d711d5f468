// Hostile peers and careless callers, through the client base, libcurl and a local server: bounded
// response bodies, finite deadlines, checked redirects, refused request documents and endpoints,
// escaped server text, no exception out of an operation, and no token copy left in freed memory.
#include "FreedMemoryScanner.h"

#include "../../platform/core/source/http/WaitingLine.h"

#include <BufferStream.h>
#include <LocalHttpServer.h>
#include <ScopedEnvironment.h>

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vexa::Client::ClientConfiguration;
using Vexa::Client::CoreErrors;
using Vexa::Http::HttpMethod;
using VexaTest::LocalHttpServer;
using VexaTest::Response;
using namespace std::chrono_literals;

constexpr char kSessionToken[] = "SESSION-TOKEN-7f3a9c1e5b2d4806-do-not-keep";
constexpr char kBearerToken[] = "BEARER-TOKEN-0c6e2a8f4d1b9357-do-not-keep";

// A request whose body and headers the test sets; the body may come from a JSON value.
class HostileRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "Probe"; }
    std::string SerializePayload() const override { return document ? document->WriteReadable() : body; }
    Vexa::HeaderValueCollection GetHeaders() const override {
        Vexa::HeaderValueCollection all = headers;
        all.emplace(Vexa::Http::CONTENT_TYPE_HEADER, Vexa::Http::JSON_CONTENT_TYPE);
        return all;
    }
    std::string body;
    std::shared_ptr<Vexa::Utils::Json::JsonValue> document;
    Vexa::HeaderValueCollection headers;
};

ClientConfiguration BaseConfiguration() {
    ClientConfiguration configuration;
    configuration.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    return configuration;
}

// Retries after 1 ms, so that a test of a retried call does not wait.
ClientConfiguration QuicklyRetryingConfiguration() {
    ClientConfiguration configuration = BaseConfiguration();
    Vexa::Client::StandardRetryOptions retries;
    retries.baseDelayMs = 1;
    configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
    return configuration;
}

std::unique_ptr<Vexa::Client::VexaJsonClient> V4Client(
    const ClientConfiguration& configuration,
    const std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>& credentials) {
    auto signer = std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, "probe", "north-1");
    auto client = std::make_unique<Vexa::Client::VexaJsonClient>(
        configuration, signer, std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    client->SetServiceClientName("Probe");
    return client;
}

std::unique_ptr<Vexa::Client::VexaJsonClient> V4Client(
    const ClientConfiguration& configuration,
    const Vexa::Auth::VexaCredentials& given = Vexa::Auth::VexaCredentials("AKIDHOSTILE", "hostile-secret-key",
                                                                            kSessionToken)) {
    return V4Client(configuration, std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(given));
}

std::unique_ptr<Vexa::Client::VexaJsonClient> BearerClient(const ClientConfiguration& configuration) {
    auto tokens = std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken(kBearerToken));
    auto client = std::make_unique<Vexa::Client::VexaJsonClient>(
        configuration, std::make_shared<Vexa::Auth::BearerTokenAuthSignerProvider>(tokens),
        std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    client->SetServiceClientName("Probe");
    return client;
}

Vexa::Client::JsonOutcome Call(const Vexa::Client::VexaJsonClient& client, const std::string& url,
                               const HostileRequest& request = HostileRequest(),
                               HttpMethod method = HttpMethod::HTTP_GET,
                               const char* signer = Vexa::Auth::YENDRAL_SIGNER) {
    return client.MakeRequest(Vexa::Http::URI(url), request, method, signer);
}

// A JSON string of exactly `size` bytes.
std::string JsonText(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST(ResponseBodyLimit, ABodyOverTheLimitEndsTheCallBeforeItIsKept) {
    constexpr std::uint64_t kLimit = 1 << 20;
    struct Case {
        const char* name;
        std::size_t bodySize;
        bool chunked;
        bool fits;
    };
    const Case cases[] = {
        {"declared length over the limit", 8u << 20, false, false},
        {"chunked body over the limit", 8u << 20, true, false},
        {"declared length at the limit", kLimit, false, true},
        {"chunked body at the limit", kLimit, true, true},
    };
    LocalHttpServer server;
    ClientConfiguration configuration = BaseConfiguration();
    configuration.maxResponseBodyBytes = kLimit;
    const auto client = V4Client(configuration);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response answer = Response::Json(200, JsonText(c.bodySize));
        server.Enqueue(c.chunked ? std::move(answer).Chunked() : std::move(answer));
        auto kept = std::make_shared<std::atomic<long long>>(0);
        HostileRequest request;
        request.SetDataReceivedEventHandler(
            [kept](const Vexa::Http::HttpRequest*, Vexa::Http::HttpResponse*, long long bytes) { *kept += bytes; });

        const auto outcome = Call(*client, server.BaseUrl() + "/big", request);

        EXPECT_LE(kept->load(), static_cast<long long>(kLimit));
        if (c.fits) {
            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
            EXPECT_EQ(outcome.GetResult().GetPayload().View().AsString().size(), c.bodySize - 2);
            continue;
        }
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_RESPONSE);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_NE(outcome.GetError().GetMessage().find("limit of 1048576 bytes"), std::string::npos)
            << outcome.GetError().GetMessage();
    }
}

// A host may share one HTTP client between clients: each client's own limit bounds its calls,
// whatever the HTTP client's configuration says (0 there lifts nothing for the others).
TEST(ResponseBodyLimit, EachClientKeepsItsOwnLimitOnASharedHttpClient) {
    constexpr std::size_t kBody = 100000;
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(200, JsonText(kBody)));
    for (const std::uint64_t httpClientLimit : {std::uint64_t{0}, std::uint64_t{256} << 20}) {
        SCOPED_TRACE("HTTP client limit " + std::to_string(httpClientLimit));
        ClientConfiguration shared = BaseConfiguration();
        shared.maxResponseBodyBytes = httpClientLimit;
        ClientConfiguration small = BaseConfiguration();
        small.httpClient = Vexa::Http::CreateHttpClient(shared);
        small.maxResponseBodyBytes = 4096;
        ClientConfiguration large = small;
        large.maxResponseBodyBytes = 2 * kBody;
        const auto bounded = V4Client(small);
        const auto roomy = V4Client(large);

        const auto refused = Call(*bounded, server.BaseUrl() + "/big");
        ASSERT_FALSE(refused.IsSuccess());
        EXPECT_EQ(refused.GetError().GetErrorType(), CoreErrors::INVALID_RESPONSE);
        EXPECT_EQ(refused.GetError().GetMessage(),
                  "The response body is larger than the limit of 4096 bytes (maxResponseBodyBytes)");
        const auto kept = Call(*roomy, server.BaseUrl() + "/big");
        ASSERT_TRUE(kept.IsSuccess()) << kept.GetError().GetMessage();
        EXPECT_EQ(kept.GetResult().GetPayload().View().AsString().size(), kBody - 2);
        // The bounded client's next call on the handle the roomy one used is bounded again.
        EXPECT_FALSE(Call(*bounded, server.BaseUrl() + "/big").IsSuccess());
    }
}

// A response stream that runs out of memory when the body is written into it.
class ExhaustedBuffer : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::bad_alloc(); }
    int_type overflow(int_type) override { throw std::bad_alloc(); }
};

struct ExhaustedStream : std::iostream {
    ExhaustedStream() : std::iostream(&buffer) { exceptions(std::ios::badbit); }
    ExhaustedBuffer buffer;
};

// Each part of the request a host supplies that runs inside the transfer (curl's callbacks) runs
// out of memory in turn: the call answers the out-of-memory error, as for the SDK's own
// allocations, and the client's next call goes through.
TEST(OutOfMemory, AHostPartRunningOutInsideTheTransferIsTheCallRunningOut) {
    const auto exhausted = [](auto&&...) { throw std::bad_alloc(); };
    const struct {
        const char* part;
        std::function<void(HostileRequest&)> set;
    } parts[] = {
        // Asked once the success answer's headers are in.
        {"the response-stream factory", [&](HostileRequest& r) { r.SetResponseStreamFactory([]() -> std::iostream* { throw std::bad_alloc(); }); }},
        {"the response stream", [](HostileRequest& r) { r.SetResponseStreamFactory([] { return new ExhaustedStream; }); }},
        {"the headers-received handler", [&](HostileRequest& r) { r.SetHeadersReceivedEventHandler(exhausted); }},
        {"the data-received handler", [&](HostileRequest& r) { r.SetDataReceivedEventHandler(exhausted); }},
        {"the data-sent handler", [&](HostileRequest& r) { r.SetDataSentEventHandler(exhausted); }},
        {"the continue-request handler", [](HostileRequest& r) {
             r.SetContinueRequestHandler([](const Vexa::Http::HttpRequest*) -> bool { throw std::bad_alloc(); });
         }},
    };
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(200, R"({"answer":"a body to write"})"));
    const auto client = V4Client(BaseConfiguration());
    for (const auto& part : parts) {
        SCOPED_TRACE(part.part);
        HostileRequest request;
        request.body = R"({"question":"a body to send"})";
        part.set(request);

        const auto outcome = Call(*client, server.BaseUrl() + "/x", request);

        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
        EXPECT_EQ(outcome.GetError().GetMessage(), "Out of memory during the call");
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_TRUE(Call(*client, server.BaseUrl() + "/x").IsSuccess());
    }
}

// A connection is given back from its lease's destructor, and passed on by a waiter that no
// longer wants it: running out of memory there could only end the process, so neither allocates.
TEST(OutOfMemory, GivingAConnectionBackNeverAllocates) {
    Vexa::Http::WaitingLine<int> line(4);
    const auto wanted = [] { return false; };
    int item = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(line.Acquire(item, wanted), Vexa::Http::WaitingLine<int>::Grant::ROOM);

    const std::size_t before = VexaTest::AllocationsOnThisThread();
    for (int i = 0; i < 4; ++i) line.GiveBack(i);
    EXPECT_EQ(VexaTest::AllocationsOnThisThread(), before);
}

TEST(Deadlines, ADrippingServerCannotHoldACall) {
    struct Case {
        const char* name;
        std::function<void(ClientConfiguration&)> configure;
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        // The default stall guard: under 1 KiB/s for requestTimeoutMs (3 s).
        {"default configuration", [](ClientConfiguration&) {}, 8s},
        // With the rate guard as good as off, the whole-attempt deadline still ends it.
        {"attempt deadline", [](ClientConfiguration& c) {
             c.minTransferRateBytesPerSecond = 1;
             c.httpRequestTimeoutMs = 1500;
         }, 5s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        server.Enqueue(Response::Json(200, JsonText(4096)).Dripping(300ms));
        ClientConfiguration configuration = BaseConfiguration();
        c.configure(configuration);
        const auto client = V4Client(configuration);

        const auto start = std::chrono::steady_clock::now();
        const auto outcome = Call(*client, server.BaseUrl() + "/drip");
        const auto elapsed = std::chrono::steady_clock::now() - start;

        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::NETWORK_CONNECTION);
        EXPECT_LT(elapsed, c.within);
    }
}

// The attempt's deadline counts from when it starts waiting for a connection: behind a slow
// service on one connection, a call still waiting when its httpRequestTimeoutMs runs out, or
// handed the connection only once the line had taken most of it, ends with an error saying it
// waited (not retried: a retry would join the end of the same line), and no call lasts much longer
// than the limit, however long the line.
TEST(Deadlines, ACallWaitingForAConnectionKeepsItsDeadline) {
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(200, "{}").WithDelay(1000ms));
    ClientConfiguration configuration = BaseConfiguration();
    configuration.maxConnections = 1;
    configuration.httpRequestTimeoutMs = 1500;
    const auto client = V4Client(configuration);

    constexpr int kCallers = 5;
    std::vector<Vexa::Client::JsonOutcome> outcomes(kCallers);
    std::vector<std::chrono::steady_clock::duration> took(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            outcomes[i] = Call(*client, server.BaseUrl() + "/slow");
            took[i] = std::chrono::steady_clock::now() - start;
        });
    }
    for (std::thread& caller : callers) caller.join();

    int waited = 0;
    std::string endings;
    for (int i = 0; i < kCallers; ++i) {
        const auto& outcome = outcomes[i];
        endings += "\n  " + (outcome.IsSuccess() ? std::string("success") : outcome.GetError().GetMessage());
        // 1.5 s and a margin; one after another they would take 5 s.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took[i]).count(), 2500) << i;
        if (outcome.IsSuccess() || outcome.GetError().GetErrorType() != CoreErrors::REQUEST_TIMEOUT) continue;
        ++waited;
        EXPECT_EQ(outcome.GetError().GetMessage().rfind("The request waited ", 0), 0u) << outcome.GetError().GetMessage();
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
    }
    // One answer takes 1 s: the first call is answered, and every other one has spent more than
    // half of its 1.5 s in the line by the time the connection is free.
    EXPECT_GE(waited, kCallers - 1 - 1) << "the calls ended:" << endings;
}

TEST(Deadlines, EveryCallHasAFiniteDefaultDeadlineAndAMeaningfulRate) {
    const ClientConfiguration defaults;
    EXPECT_GT(defaults.httpRequestTimeoutMs, 0);
    EXPECT_GE(defaults.minTransferRateBytesPerSecond, 1024);
    EXPECT_GT(defaults.maxResponseBodyBytes, 0u);
}

TEST(Redirects, FollowedOnlyOnTheSameHostWithinTheLimit) {
    LocalHttpServer server;
    LocalHttpServer elsewhere;
    // Retries are on: a refused redirect must not be retried.
    ClientConfiguration configuration = QuicklyRetryingConfiguration();
    configuration.followRedirects = true;
    const auto client = V4Client(configuration);

    struct Case {
        const char* name;
        std::string location;
        std::size_t requestsHere;
        const char* refusal;
    };
    const Case cases[] = {
        {"loop on itself", server.BaseUrl() + "/loop", 1 + configuration.maxRedirects, "Too many redirects (more than 5)"},
        {"another host", elsewhere.BaseUrl() + "/steal", 1, "Redirect refused: the location is on another host"},
        {"user information", "http://thief@127.0.0.1:" + std::to_string(server.Port()) + "/x", 1,
         "Redirect refused: the location is on another host"},
        {"ftp", "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/file", 1,
         "Redirect refused: only http and https locations are followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.RequestCount();
        server.SetDefaultResponse(Response::Empty(302).WithHeader("Location", c.location));
        HostileRequest request;
        request.body = "{\"secret\": \"body\"}";

        const auto outcome = Call(*client, server.BaseUrl() + "/loop", request, HttpMethod::HTTP_POST);

        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetMessage(), c.refusal);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_EQ(server.RequestCount() - before, c.requestsHere);
    }
    EXPECT_EQ(elsewhere.RequestCount(), 0u);

    // On the same host the request goes again, body and signature headers included.
    server.SetDefaultResponse(Response::Json(200, "{\"done\": true}"));
    server.Enqueue(Response::Empty(307).WithHeader("Location", "/moved"));
    HostileRequest request;
    request.body = "{\"a\": 1}";
    const auto outcome = Call(*client, server.BaseUrl() + "/first", request, HttpMethod::HTTP_PUT);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    const auto last = server.LastRequest();
    EXPECT_EQ(last.path, "/moved");
    EXPECT_EQ(last.method, "PUT");
    EXPECT_EQ(last.body, request.body);
    EXPECT_EQ(last.Header("x-vexa-security-token"), kSessionToken);
}

// A JSON value nested `depth` levels deep: {"n": {"n": ... {} }}.
std::shared_ptr<Vexa::Utils::Json::JsonValue> Nested(std::size_t depth) {
    Vexa::Utils::Json::JsonValue value;
    for (std::size_t i = 1; i < depth; ++i) {
        Vexa::Utils::Json::JsonValue outer;
        outer.WithObject("n", std::move(value));
        value = std::move(outer);
    }
    return std::make_shared<Vexa::Utils::Json::JsonValue>(std::move(value));
}

TEST(RequestDocuments, ADocumentDeeperThanTheReaderAcceptsIsRefusedAndNothingIsSent) {
    LocalHttpServer server;
    const auto client = V4Client(BaseConfiguration());
    const std::size_t limit = Vexa::Utils::Json::MaxNestingDepth;

    HostileRequest accepted;
    accepted.document = Nested(limit);
    const auto sent = Call(*client, server.BaseUrl() + "/doc", accepted, HttpMethod::HTTP_POST);
    ASSERT_TRUE(sent.IsSuccess()) << sent.GetError().GetMessage();
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_TRUE(Vexa::Utils::Json::JsonValue(server.LastRequest().body).WasParseSuccessful());

    for (std::size_t depth : {limit + 1, std::size_t{5000}}) {
        SCOPED_TRACE(depth);
        HostileRequest refused;
        refused.document = Nested(depth);
        const auto outcome = Call(*client, server.BaseUrl() + "/doc", refused, HttpMethod::HTTP_POST);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_PARAMETER_VALUE);
        EXPECT_NE(outcome.GetError().GetMessage().find("could not be written"), std::string::npos)
            << outcome.GetError().GetMessage();
    }
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(CarelessCallers, UnsafeEndpointsAndHeaderValuesAreRefusedBeforeSending) {
    LocalHttpServer server;
    const auto client = V4Client(BaseConfiguration());
    const std::string port = std::to_string(server.Port());
    struct Case {
        const char* name;
        std::string url;
        Vexa::HeaderValueCollection headers;
        const char* message;
    };
    const Case cases[] = {
        {"user information", "http://user:pw@127.0.0.1:" + port + "/x", {}, "user information"},
        {"host hidden behind user information", "http://127.0.0.1:" + port + "@evil.example/x", {}, "user information"},
        {"unknown scheme", "ftp://127.0.0.1:" + port + "/x", {}, "neither http nor https"},
        {"IPv6 literal without its ']'", "http://[::1:" + port + "/x", {}, "no closing ']'"},
        {"escape in a header value", server.BaseUrl() + "/x", {{"x-note", "a\x1b[2Jb"}}, "control character"},
        {"DEL in a header value", server.BaseUrl() + "/x", {{"x-note", "a\x7f"}}, "control character"},
        {"vertical tab in a header value", server.BaseUrl() + "/x", {{"x-note", "a\vb"}}, "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileRequest request;
        request.headers = c.headers;
        const auto outcome = Call(*client, c.url, request);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_PARAMETER_VALUE);
        EXPECT_NE(outcome.GetError().GetMessage().find(c.message), std::string::npos) << outcome.GetError().GetMessage();
    }
    EXPECT_EQ(server.RequestCount(), 0u);

    HostileRequest tab;
    tab.headers = {{"x-note", "a\tb"}};
    EXPECT_TRUE(Call(*client, server.BaseUrl() + "/x", tab).IsSuccess());
}

// The access key id is written into the Authorization header as it is: one that could add a
// parameter, end the field or read differently elsewhere is refused before anything is sent, with a
// message that does not repeat it. No credentials at all still means an unsigned request.
TEST(CarelessCallers, AccessKeyIdsOutsideLettersDigitsAndDashUnderscoreDotAreRefused) {
    LocalHttpServer server;
    struct Case {
        std::string id;
        const char* secret;
        const char* refusal;  // null: sent
    };
    const char* const kCharacters = "The access key id holds characters other than letters, digits, '-', '_' and '.'";
    const Case cases[] = {
        {"AKIDEXAMPLE", "secret", nullptr},
        {"ak-id_0.9", "secret", nullptr},
        {"", "", nullptr},  // anonymous: sent unsigned
        {"AK/ID, Signature=x", "secret", kCharacters},
        {"  AKID  ", "secret", kCharacters},
        {"AK ID", "secret", kCharacters},
        {"AK\xc3\x9c", "secret", kCharacters},  // "AKÜ" in UTF-8
        {"AK=ID", "secret", kCharacters},
        {"AK,ID", "secret", kCharacters},
        {"AK\tID", "secret", kCharacters},
        {"", "secret", "The access key id is empty"},
        {"AKIDEXAMPLE", "", "The secret access key is empty"},
    };
    ClientConfiguration configuration = BaseConfiguration();
    configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>();
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.id + "]");
        const auto client = V4Client(configuration, Vexa::Auth::VexaCredentials(c.id, c.secret));
        const std::size_t before = server.RequestCount();

        const auto outcome = Call(*client, server.BaseUrl() + "/x");

        if (c.refusal == nullptr) {
            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
            ASSERT_EQ(server.RequestCount(), before + 1);
            const std::string authorization = server.LastRequest().Header("authorization");
            if (c.id.empty()) {
                EXPECT_EQ(authorization, "");
            } else {
                EXPECT_NE(authorization.find(" Credential=" + c.id + "/"), std::string::npos) << authorization;
            }
            continue;
        }
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
        EXPECT_EQ(outcome.GetError().GetMessage(), c.refusal);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_EQ(server.RequestCount(), before);
    }
}

// What the environment holds that cannot sign (half a pair, a key id the headers cannot carry, a
// session token with a line break) is refused before sending as the environment's error, naming the
// variables and never their values, and not retried; neither variable at all still means an
// unsigned request.
TEST(CarelessCallers, EnvironmentCredentialsThatCannotSignAreRefusedBeforeSendingNamingTheVariables) {
    struct Case {
        const char* id;       // null: the variable is unset
        const char* secret;   // null: the variable is unset
        const char* token;    // null: the variable is unset
        const char* refusal;  // null: sent unsigned
    };
    const char* const kNoSecret =
        "The environment variable VEXA_ACCESS_KEY_ID is set but VEXA_SECRET_ACCESS_KEY is not: set both, or neither";
    const char* const kNoId =
        "The environment variable VEXA_SECRET_ACCESS_KEY is set but VEXA_ACCESS_KEY_ID is not: set both, or neither";
    const Case cases[] = {
        {nullptr, "lonely-secret", nullptr, kNoId},
        {"", "lonely-secret", nullptr, kNoId},
        {"AKIDLONELY", nullptr, nullptr, kNoSecret},
        {"AKIDLONELY", "", "token", kNoSecret},
        {"AK/ID, Signature=x", "secret", nullptr,
         "The environment variable VEXA_ACCESS_KEY_ID holds characters other than letters, digits, '-', '_' and '.'"},
        {"AKIDEXAMPLE", "secret", "tok\r\nen",
         "The environment variable VEXA_SESSION_TOKEN holds CR, LF or another control character"},
        {nullptr, nullptr, nullptr, nullptr},
        {"", "", nullptr, nullptr},
    };
    LocalHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id ? c.id : "(unset)") + " / " + (c.secret ? c.secret : "(unset)"));
        const VexaTest::ScopedEnvironment id("VEXA_ACCESS_KEY_ID", c.id);
        const VexaTest::ScopedEnvironment secret("VEXA_SECRET_ACCESS_KEY", c.secret);
        const VexaTest::ScopedEnvironment session("VEXA_SESSION_TOKEN", c.token);
        ClientConfiguration configuration = BaseConfiguration();
        configuration.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>();
        const auto client = V4Client(configuration, std::make_shared<Vexa::Auth::DefaultVexaCredentialsProviderChain>(
                                                         configuration.credentialProviderConfig));
        const std::size_t before = server.RequestCount();

        const auto outcome = Call(*client, server.BaseUrl() + "/x");

        if (c.refusal == nullptr) {
            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
            EXPECT_EQ(server.LastRequest().Header("authorization"), "");
            continue;
        }
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
        EXPECT_EQ(outcome.GetError().GetMessage(), c.refusal);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_EQ(server.RequestCount(), before);
    }
}

// A session token without its pair is a broken set-up, not anonymous access, wherever it comes
// from: refused before sending with a message naming what is missing (never the token). Nothing at
// all still sends unsigned.
TEST(CarelessCallers, ASessionTokenWithoutItsPairIsRefusedBeforeSending) {
    // A host's provider answering what a broken source of its own gave.
    class HostProvider : public Vexa::Auth::VexaCredentialsProvider {
    public:
        explicit HostProvider(const char* token) : m_token(token) {}
        Vexa::Auth::VexaCredentials GetVexaCredentials() override { return Vexa::Auth::VexaCredentials("", "", m_token); }

    private:
        const std::string m_token;
    };
    const auto environment = [](const char* token) {
        return [token](std::function<void()> call) {
            const VexaTest::ScopedEnvironment id("VEXA_ACCESS_KEY_ID", nullptr);
            const VexaTest::ScopedEnvironment secret("VEXA_SECRET_ACCESS_KEY", nullptr);
            const VexaTest::ScopedEnvironment session("VEXA_SESSION_TOKEN", token);
            call();
        };
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>()> provider;
        std::function<void(std::function<void()>)> around;
        const char* refusal;  // null: sent unsigned
    };
    const char* const kTokenAlone = "The credentials hold a session token but no access key id and no secret access key";
    const auto fromCode = [](const char* token) {
        return [token] {
            return std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("", "", token));
        };
    };
    const auto defaultChain = [] {
        return std::make_shared<Vexa::Auth::DefaultVexaCredentialsProviderChain>(
            ClientConfiguration().credentialProviderConfig);
    };
    const auto plain = [](std::function<void()> call) { call(); };
    const Case cases[] = {
        {"from code", fromCode(kSessionToken), plain, kTokenAlone},
        {"from the environment", defaultChain, environment(kSessionToken),
         "The environment variable VEXA_SESSION_TOKEN is set but VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY are not"},
        {"from a host's provider", [] { return std::make_shared<HostProvider>(kSessionToken); }, plain, kTokenAlone},
        {"nothing from code", fromCode(""), plain, nullptr},
        {"nothing in the environment", defaultChain, environment(nullptr), nullptr},
    };
    LocalHttpServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.around([&] {
            const auto client = V4Client(BaseConfiguration(), c.provider());
            const std::size_t before = server.RequestCount();

            const auto outcome = Call(*client, server.BaseUrl() + "/x");

            if (c.refusal == nullptr) {
                ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
                EXPECT_EQ(server.LastRequest().Header("authorization"), "");
                return;
            }
            ASSERT_FALSE(outcome.IsSuccess());
            EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
            EXPECT_EQ(outcome.GetError().GetMessage(), c.refusal);
            EXPECT_FALSE(outcome.GetError().ShouldRetry());
            EXPECT_EQ(server.RequestCount(), before);
        });
    }
}

// A host's signer built on the V4 signer, overriding SignRequest to add a header of its own and
// counting its runs; it signs through the built-in code.
class StampingSigner : public Vexa::Client::VexaAuthV4Signer {
public:
    using VexaAuthV4Signer::VexaAuthV4Signer;
    using VexaAuthV4Signer::SignRequest;
    bool SignRequest(Vexa::Http::HttpRequest& request, const char* region, const char* serviceName,
                     bool signBody) const override {
        request.SetHeaderValue("x-host-stamp", std::to_string(++runs));
        return VexaAuthV4Signer::SignRequest(request, region, serviceName, signBody);
    }
    mutable std::atomic<int> runs{0};
};

// The client runs a host's override on every attempt, and the built-in signer's reason for a
// refusal still reaches the call's error through it.
template <typename Signer>
void ExpectTheHostSignerRunsOnEveryAttempt() {
    LocalHttpServer server;
    const ClientConfiguration configuration = QuicklyRetryingConfiguration();
    const auto clientWith = [&](const std::shared_ptr<Signer>& signer) {
        return Vexa::Client::VexaJsonClient(configuration, signer, std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    };
    const auto signerFor = [](const char* id) {
        return std::make_shared<Signer>(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
                                            Vexa::Auth::VexaCredentials(id, "host-secret")),
                                        "probe", "north-1");
    };

    const auto good = signerFor("AKIDHOST");
    server.Enqueue(Response::Json(500, R"({"__type":"InternalServerException","message":"once"})"));
    server.Enqueue(Response::Json(200, "{}"));
    const auto outcome = Call(clientWith(good), server.BaseUrl() + "/x");
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(good->runs.load(), 2);
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.LastRequest().Header("x-host-stamp"), "2");
    EXPECT_NE(server.LastRequest().Header("authorization").find(" Credential=AKIDHOST/"), std::string::npos);

    const auto bad = signerFor("AK ID");
    const auto refused = Call(clientWith(bad), server.BaseUrl() + "/x");
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(bad->runs.load(), 1);
    EXPECT_EQ(refused.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
    EXPECT_EQ(refused.GetError().GetMessage(),
              "The access key id holds characters other than letters, digits, '-', '_' and '.'");
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(HostSigners, AnOverrideOfTheFourArgumentSignRequestRunsOnEveryAttempt) {
    ExpectTheHostSignerRunsOnEveryAttempt<StampingSigner>();
}

// A seekable body of `size` bytes whose reading fails after its first `good` bytes: the failing
// read throws inside the buffer, which the stream turns into badbit (no exception reaches the
// reader, as no exceptions are asked for). `failures` counts the failed reads.
class FailingBodyBuffer : public std::streambuf {
public:
    FailingBodyBuffer(std::size_t size, std::size_t good, std::shared_ptr<int> failures)
        : m_data(size, 'b'), m_good(good), m_failures(std::move(failures)) {}

protected:
    int_type underflow() override {
        if (m_next >= m_data.size()) return traits_type::eof();
        if (m_next >= m_good) {
            ++*m_failures;
            throw std::runtime_error("the device failed");
        }
        const std::size_t count = std::min(sizeof m_window, m_good - m_next);
        std::copy_n(m_data.data() + m_next, count, m_window);
        setg(m_window, m_window, m_window + count);
        m_next += count;
        return traits_type::to_int_type(m_window[0]);
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        const auto current = static_cast<off_type>(m_next) - (egptr() - gptr());
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::end ? static_cast<off_type>(m_data.size())
                                                                : current;
        return seekpos(pos_type(base + offset), which);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        const auto at = static_cast<off_type>(position);
        if (at < 0 || at > static_cast<off_type>(m_data.size())) return pos_type(off_type(-1));
        m_next = static_cast<std::size_t>(at);
        setg(m_window, m_window, m_window);
        return position;
    }

private:
    std::string m_data;
    std::size_t m_good;
    std::shared_ptr<int> m_failures;
    std::size_t m_next = 0;
    char m_window[4096];
};

// A request whose body is the given stream; `signBody` false leaves its payload unsigned, so that
// the transport is the first to read it.
class StreamBodyRequest : public HostileRequest {
public:
    std::shared_ptr<std::iostream> GetBody() const override { return stream; }
    bool SignBody() const override { return signBody; }
    std::shared_ptr<std::iostream> stream;
    bool signBody = true;
};

// A body stream that fails, or throws (exceptions(badbit)), while it is read ends the call with an
// INTERNAL_FAILURE that names the caller's stream, whoever reads it: the signer hashing it (then
// nothing is sent) or the transport sending it. The call is not retried.
TEST(CarelessCallers, ARequestStreamFailingWhileItIsReadEndsTheCallWithAnInternalFailure) {
    LocalHttpServer server;
    const auto client = V4Client(QuicklyRetryingConfiguration());
    for (const bool signBody : {true, false}) {
        for (const bool throws : {false, true}) {
            for (const std::size_t good : {std::size_t{0}, std::size_t{5000}}) {
                SCOPED_TRACE(std::string(signBody ? "hashed by the signer" : "sent by the transport") +
                             (throws ? ", throwing" : ", failing") + ", after " + std::to_string(good) + " bytes");
                auto failures = std::make_shared<int>(0);
                StreamBodyRequest request;
                request.signBody = signBody;
                request.stream =
                    std::make_shared<VexaTest::BufferStream<FailingBodyBuffer>>(std::size_t{20000}, good, failures);
                if (throws) request.stream->exceptions(std::ios::badbit);

                const auto outcome = Call(*client, server.BaseUrl() + "/upload", request, HttpMethod::HTTP_PUT);

                ASSERT_FALSE(outcome.IsSuccess());
                EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
                EXPECT_EQ(outcome.GetError().GetMessage(), "A handler or stream of the request threw an exception");
                EXPECT_FALSE(outcome.GetError().ShouldRetry());
                EXPECT_EQ(*failures, 1);
            }
        }
        if (signBody) {
            EXPECT_EQ(server.RequestCount(), 0u);
        }
    }

    // The same client sends a body that reads well.
    auto failures = std::make_shared<int>(0);
    StreamBodyRequest whole;
    whole.stream = std::make_shared<VexaTest::BufferStream<FailingBodyBuffer>>(std::size_t{20000}, std::size_t{20000},
                                                                            failures);
    const auto sent = Call(*client, server.BaseUrl() + "/upload", whole, HttpMethod::HTTP_PUT);
    ASSERT_TRUE(sent.IsSuccess()) << sent.GetError().GetMessage();
    EXPECT_EQ(server.LastRequest().body, std::string(20000, 'b'));
    EXPECT_EQ(*failures, 0);
}

TEST(ServerText, ControlCharactersAreEscapedWhereAnErrorIsPrinted) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(400, "{\"__type\": \"Bad\\u001b[31mName\", \"message\": \"line\\nforged: yes\"}")
                       .WithHeader("x-zelq-requestid", "req\x1b[2J-1"));
    const auto client = V4Client(BaseConfiguration());

    const auto outcome = Call(*client, server.BaseUrl() + "/x");
    ASSERT_FALSE(outcome.IsSuccess());
    std::ostringstream printed;
    printed << outcome.GetError();
    const std::string text = printed.str();

    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_NE(text.find("Request ID: req\\x1b[2J-1"), std::string::npos) << text;
    EXPECT_NE(text.find("Error message: line\\x0aforged: yes"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nforged"), std::string::npos) << text;
}

TEST(Tokens, NoCopyOfATokenIsLeftInFreedMemory) {
    LocalHttpServer server;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Vexa::Client::VexaJsonClient>()> makeClient;
        const char* signer;
        const char* token;
    };
    const Case cases[] = {
        {"session token", [] { return V4Client(BaseConfiguration()); }, Vexa::Auth::YENDRAL_SIGNER, kSessionToken},
        {"bearer token", [] { return BearerClient(BaseConfiguration()); }, Vexa::Auth::BEARER_SIGNER, kBearerToken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t leftBehind = 0;
        {
            const auto client = c.makeClient();
            VexaTest::FreedMemoryScanner scanner(c.token);
            for (int i = 0; i < 20; ++i) {
                HostileRequest request;
                request.body = "{\"i\": " + std::to_string(i) + "}";
                ASSERT_TRUE(Call(*client, server.BaseUrl() + "/t", request, HttpMethod::HTTP_POST, c.signer).IsSuccess());
            }
            leftBehind = scanner.Copies();
        }
        EXPECT_EQ(leftBehind, 0u);
        EXPECT_NE(server.LastRequest().body.find("\"i\""), std::string::npos);
    }
}

}  // namespace
