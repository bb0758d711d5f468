// End-to-end exchanges through the client bases: a real V4 signer, the libcurl transport and a
// local HTTP server.
#include <gtest/gtest.h>

#include <BufferStream.h>
#include <CallerStreams.h>
#include <LocalHttpServer.h>
#include <RecordingLogSystem.h>
#include <SignatureVerifier.h>
#include <TempFile.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/RpcV2ErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/client/VexaRpcV2CborClient.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/http/URI.h>
#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/telemetry/TracingUtils.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using Vexa::Http::HttpMethod;
using VexaTest::LocalHttpServer;
using VexaTest::Response;
using CoreError = Vexa::Client::VexaError<CoreErrors>;

// TestSigner signs with these four values and VerifySignature checks with them, so they have to
// change together.
constexpr char kAccessKeyId[] = "AKIDCLIENTTEST";
constexpr char kSecretKey[] = "client-test-secret-key-0123";
constexpr char kRegion[] = "north-1";
constexpr char kSigningName[] = "things";
// Given to each client in MakeClient; the telemetry test expects it back as the scope and as the
// service attribute.
constexpr char kServiceClientName[] = "Things";

// Codes of the made-up service, cast into the core enumeration so that they travel in the same
// error type as the core ones.
const CoreErrors kConflict = static_cast<CoreErrors>(129);
const CoreErrors kInternalServer = static_cast<CoreErrors>(130);

// A request of a made-up service: every part a test sets goes on the wire.
class ThingRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    // The telemetry test expects this text as the method attribute.
    const char* GetServiceRequestName() const override { return "GetThing"; }
    // The payload is the body text unchanged, so a test can send arbitrary bytes, including zeros.
    std::string SerializePayload() const override { return body; }
    Vexa::HeaderValueCollection GetHeaders() const override {
        Vexa::HeaderValueCollection all = headers;
        // emplace leaves an existing entry alone, so a content type put into headers under the
        // same key wins over the contentType field.
        all.emplace(Vexa::Http::CONTENT_TYPE_HEADER, contentType);
        return all;
    }
    void AddQueryStringParameters(Vexa::Http::URI& uri) const override {
        // Values are handed over unescaped; the escaping is the URI's part. That lets "a&b=c"
        // arrive as one value.
        for (const auto& parameter : query) uri.AddQueryStringParameter(parameter.first, parameter.second);
    }

    std::string body;
    std::string contentType = Vexa::Http::JSON_CONTENT_TYPE;
    Vexa::HeaderValueCollection headers;
    // A list of pairs, not a map, so the order is kept and a name may occur twice.
    std::vector<std::pair<std::string, std::string>> query;
};

// The made-up service's error table: two names of its own, every other name left to the core.
template <typename BASE>
class ThingsErrorMarshaller : public BASE {
public:
    // strcmp needs a name that is not null and compares case. The service's names come first, so
    // they would win over a core entry of the same name.
    CoreError FindErrorByName(const char* name) const override {
        // The name and message stay empty here, and the finished error carries those read from the
        // response. The last value is the retry word: false for a conflict, true for the internal
        // error below.
        if (std::strcmp(name, "ConflictException") == 0) return {kConflict, "", "", false};
        if (std::strcmp(name, "InternalServerException") == 0) return {kInternalServer, "", "", true};
        return BASE::FindErrorByName(name);
    }
};

// Keeps delays at one or two milliseconds so that retrying tests finish quickly. maxAttempts
// counts the first send too, so the default 3 allows two retries.
std::shared_ptr<Vexa::Client::RetryStrategy> FastRetries(long maxAttempts = 3, long retryQuota = 500) {
    Vexa::Client::StandardRetryOptions options;
    options.maxAttempts = maxAttempts;
    options.baseDelayMs = 1;
    options.throttlingBaseDelayMs = 2;
    options.retryQuota = retryQuota;
    return std::make_shared<Vexa::Client::StandardRetryStrategy>(options);
}

Vexa::Client::ClientConfiguration Configuration(std::shared_ptr<Vexa::Client::RetryStrategy> retryStrategy) {
    Vexa::Client::ClientConfiguration configuration;
    configuration.retryStrategy = std::move(retryStrategy);
    return configuration;
}

// The signer takes the service name before the region. Both are plain text, so swapping them would
// compile and only show up as failed verifications.
std::shared_ptr<Vexa::Client::VexaAuthV4Signer> TestSigner() {
    auto credentials = std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey));
    return std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, kSigningName, kRegion);
}

// Builds either kind of client with the test signer and the service's error table. CLIENT and
// MARSHALLER have to belong to the same protocol.
template <typename CLIENT, typename MARSHALLER>
std::unique_ptr<CLIENT> MakeClient(const Vexa::Client::ClientConfiguration& configuration) {
    auto client = std::make_unique<CLIENT>(configuration, TestSigner(), std::make_shared<MARSHALLER>());
    client->SetServiceClientName(kServiceClientName);
    return client;
}

using JsonMarshaller = ThingsErrorMarshaller<Vexa::Client::JsonErrorMarshaller>;
using CborMarshaller = ThingsErrorMarshaller<Vexa::Client::RpcV2ErrorMarshaller>;

// Does not retry unless a strategy is given, so a test that queues a single answer sees exactly
// one request even when the error is retryable.
std::unique_ptr<Vexa::Client::VexaJsonClient> JsonClient(
    std::shared_ptr<Vexa::Client::RetryStrategy> retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>()) {
    return MakeClient<Vexa::Client::VexaJsonClient, JsonMarshaller>(Configuration(std::move(retryStrategy)));
}

std::unique_ptr<Vexa::Client::VexaRpcV2CborClient> CborClient() {
    return MakeClient<Vexa::Client::VexaRpcV2CborClient, CborMarshaller>(
        Configuration(std::make_shared<Vexa::Client::NoRetryStrategy>()));
}

Vexa::Http::URI ThingsUri(const LocalHttpServer& server) { return Vexa::Http::URI(server.BaseUrl() + "/things"); }

// The return type follows the client, a JSON or a CBOR outcome. The default request is a temporary
// that lives until the full expression with the call ends, which is enough because MakeRequest
// returns a finished outcome.
template <typename CLIENT>
auto Call(const CLIENT& client, const LocalHttpServer& server, const ThingRequest& request = ThingRequest(),
          HttpMethod method = HttpMethod::HTTP_GET) {
    return client.MakeRequest(ThingsUri(server), request, method, Vexa::Auth::YENDRAL_SIGNER);
}

// CBOR map of text keys to text values, definite or indefinite.
std::string CborTextMap(const std::vector<std::pair<std::string, std::string>>& pairs, bool indefinite = false) {
    Vexa::Kivo::Cbor::CborEncoder encoder(nullptr);
    // A definite map announces its number of pairs up front, so the count must match the pairs
    // written below.
    if (!indefinite) encoder.WriteMapStart(pairs.size());
    for (const auto& pair : pairs) {
        encoder.WriteText(Vexa::Kivo::ByteCursorFromArray(pair.first.data(), pair.first.size()));
        encoder.WriteText(Vexa::Kivo::ByteCursorFromArray(pair.second.data(), pair.second.size()));
    }
    const Vexa::Kivo::ByteCursor encoded = encoder.GetEncodedData();
    // Copies by length, since the encoded bytes may contain zeros, and into a string of its own,
    // since the encoder is gone once the function returns.
    const std::string items(reinterpret_cast<const char*>(encoded.ptr), encoded.len);
    // The indefinite form wraps the same items between the opening byte 0xBF and the break byte
    // 0xFF and states no count.
    return indefinite ? "\xbf" + items + "\xff" : items;
}

// Checks the request as the server recorded it, so a header or path that the transport altered
// after signing makes it fail.
VexaTest::VerificationResult VerifySignature(const VexaTest::RecordedRequest& received) {
    VexaTest::ReceivedRequest wire{received.method, received.target, received.headers, received.body};
    return VexaTest::SignatureVerifier(kAccessKeyId, kSecretKey, kRegion, kSigningName).Verify(wire);
}

}  // namespace

TEST(ClientExchange, SuccessSendsASignedRequestAndKeepsPayloadHeadersAndStatus) {
    VexaTest::ScopedRecordingLog log;
    LocalHttpServer server;
    server.Enqueue(Response::Json(201, R"({"id":"t-1","size":3})").WithHeader("x-zelq-requestid", "req-42"));
    const auto client = JsonClient();
    ThingRequest request;
    request.body = R"({"name":"a b"})";
    request.query = {{"filter", "a&b=c"}};
    request.headers = {{"x-zelq-trace", "trace-1"}};
    int signedCalls = 0;
    // Runs after signing, so the authorization header must be there already. The counter further
    // down shows it ran once for this single attempt.
    request.SetRequestSignedHandler([&](const Vexa::Http::HttpRequest& signedRequest) {
        ++signedCalls;
        EXPECT_TRUE(signedRequest.HasHeader(Vexa::Http::AUTHORIZATION_HEADER));
    });
    Vexa::Http::URI uri = ThingsUri(server);
    // Added as one segment: the space becomes %20 and the slash %2F, so the server sees
    // /things/a%20b%2Fc and not an extra path level.
    uri.AddPathSegment("a b/c");

    auto outcome = client->MakeRequest(uri, request, HttpMethod::HTTP_POST, Vexa::Auth::YENDRAL_SIGNER);

    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    EXPECT_EQ(outcome.GetResult().GetResponseCode(), 201);
    EXPECT_EQ(outcome.GetResult().GetPayload().View().GetString("id"), "t-1");
    EXPECT_EQ(outcome.GetResult().GetPayload().View().GetInteger("size"), 3);
    EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("x-zelq-requestid"), "req-42");
    EXPECT_EQ(signedCalls, 1);

    const VexaTest::RecordedRequest received = server.LastRequest();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/things/a%20b%2Fc");
    ASSERT_EQ(received.query.size(), 1u);
    // An unescaped ampersand would have split this into two parameters.
    EXPECT_EQ(received.query[0].second, "a&b=c");
    EXPECT_EQ(received.body, R"({"name":"a b"})");
    // {"name":"a b"} is 14 bytes long.
    EXPECT_EQ(received.Header("content-length"), "14");
    EXPECT_EQ(received.Header("content-type"), "application/json");
    EXPECT_EQ(received.Header("x-zelq-trace"), "trace-1");
    const auto verification = VerifySignature(received);
    EXPECT_TRUE(verification.valid) << verification.reason;
    EXPECT_FALSE(log->Contains(kSecretKey));
}

TEST(ClientExchange, EmptySuccessBodyGivesAnEmptyPayloadWithStatus200) {
    LocalHttpServer server;
    // Answers leave the queue in order, so the JSON call gets the 204 and the CBOR call the 202.
    server.Enqueue(Response::Empty(204).WithHeader("x-zelq-requestid", "req-204"));
    server.Enqueue(Response::Empty(202));

    auto json = Call(*JsonClient(), server);
    ASSERT_TRUE(json.IsSuccess());
    EXPECT_TRUE(json.GetResult().GetPayload().View().IsNull());
    // An answer without a body is reported as 200 whatever the server sent, 204 here and 202 for
    // CBOR below, whereas an answer with a body keeps its real status. The headers are kept either
    // way.
    EXPECT_EQ(json.GetResult().GetResponseCode(), 200);
    EXPECT_EQ(json.GetResult().GetHeaderValueCollection().at("x-zelq-requestid"), "req-204");

    auto cbor = Call(*CborClient(), server);
    ASSERT_TRUE(cbor.IsSuccess());
    // An empty CBOR payload has no decoder, so callers must test the pointer before they decode.
    EXPECT_EQ(cbor.GetResult().GetPayload().GetDecoder(), nullptr);
    EXPECT_EQ(cbor.GetResult().GetResponseCode(), 200);
}

// The parse error keeps what a user needs to report it: the status, headers and request id sent.
TEST(ClientExchange, UnparsableSuccessBodyGivesTheParseErrorOnceWithTheResponseDetails) {
    // Shared by both protocols, so a JSON and a CBOR parse failure have to look alike apart from
    // message, status and request id.
    const auto expectDetails = [](const CoreError& error, int status, const char* requestId) {
        EXPECT_EQ(error.GetErrorType(), CoreErrors::INVALID_RESPONSE);
        EXPECT_FALSE(error.ShouldRetry());
        EXPECT_EQ(error.GetResponseCode(), status);
        EXPECT_EQ(error.GetRequestId(), requestId);
        EXPECT_TRUE(error.ResponseHeaderExists("x-zelq-requestid"));
        // Stops here if the header is missing, because at() below would throw.
        ASSERT_TRUE(error.ResponseHeaderExists("x-extra"));
        EXPECT_EQ(error.GetResponseHeaders().at("x-extra"), "kept");
        EXPECT_EQ(error.GetRemoteHostIpAddress(), "127.0.0.1");
    };
    LocalHttpServer server;
    server.SetDefaultResponse(
        Response::Json(200, "{\"id\": ").WithHeader("x-zelq-requestid", "req-j").WithHeader("x-extra", "kept"));
    // Retries are available to this client, yet the request count stays at 1: a body that does not
    // parse is final.
    auto json = Call(*JsonClient(FastRetries()), server);
    ASSERT_FALSE(json.IsSuccess());
    EXPECT_EQ(json.GetError().GetMessage(), "Failed to parse JSON response body");
    expectDetails(json.GetError(), 200, "req-j");
    EXPECT_EQ(server.RequestCount(), 1u);

    server.SetDefaultResponse(
        Response::Cbor(201, "\xa1\x61").WithHeader("x-zelq-requestid", "req-c").WithHeader("x-extra", "kept"));
    auto cbor = Call(*CborClient(), server);
    ASSERT_FALSE(cbor.IsSuccess());
    EXPECT_EQ(cbor.GetError().GetMessage(), "Failed to parse CBOR response body");
    expectDetails(cbor.GetError(), 201, "req-c");
}

// A small body can describe many values; past the configured count the call ends before anything
// is built from it, and is not retried.
TEST(ClientExchange, BodiesHoldingMoreValuesThanConfiguredEndTheCallWithoutRetry) {
    // Allows three attempts, so that the request count at the end can show that none were used for
    // a refusal.
    auto configuration = Configuration(FastRetries());
    configuration.maxResponseValues = 5;  // the bodies below hold 5 values, then 6
    const auto json = MakeClient<Vexa::Client::VexaJsonClient, JsonMarshaller>(configuration);
    const auto cbor = MakeClient<Vexa::Client::VexaRpcV2CborClient, CborMarshaller>(configuration);
    // The outer object, the array and its three empty objects make 5 values; the key "items" is
    // not counted. One more empty object makes 6.
    const Response jsonFits = Response::Json(200, R"({"items":[{},{},{}]})");
    const Response jsonOver = Response::Json(200, R"({"items":[{},{},{},{}]})").WithHeader("x-zelq-requestid", "r-j");
    const Response cborFits = Response::Cbor(200, "\xa1\x61i\x83\xa0\xa0\xa0");  // {"i": [{}, {}, {}]}
    const Response cborOver = Response::Cbor(200, "\xa1\x61i\x84\xa0\xa0\xa0\xa0").WithHeader("x-zelq-requestid", "r-c");
    LocalHttpServer server;
    // A generic lambda, because the JSON and CBOR outcomes are different types that carry the same
    // error type.
    const auto expectRefused = [](const auto& outcome, const char* requestId) {
        ASSERT_FALSE(outcome.IsSuccess());
        const CoreError& error = outcome.GetError();
        EXPECT_EQ(error.GetErrorType(), CoreErrors::INVALID_RESPONSE);
        EXPECT_NE(error.GetMessage().find("more than the limit of 5 values (maxResponseValues)"), std::string::npos)
            << error.GetMessage();
        EXPECT_FALSE(error.ShouldRetry());
        EXPECT_EQ(error.GetRequestId(), requestId);
    };

    server.SetDefaultResponse(jsonFits);
    ASSERT_TRUE(Call(*json, server).IsSuccess());
    server.SetDefaultResponse(jsonOver);
    expectRefused(Call(*json, server), "r-j");
    server.SetDefaultResponse(cborFits);
    ASSERT_TRUE(Call(*cbor, server).IsSuccess());
    server.SetDefaultResponse(cborOver);
    expectRefused(Call(*cbor, server), "r-c");
    EXPECT_EQ(server.RequestCount(), 4u);  // none retried

    // An error body over the limit is not built into a payload: the status still decides.
    server.SetDefaultResponse(Response::Json(400, R"({"code":"Nope","message":"m","items":[{},{}]})"));
    const auto jsonError = Call(*json, server);
    ASSERT_FALSE(jsonError.IsSuccess());
    // The object, the two strings, the array and its two objects make 6 values, one over the
    // limit, so not even the error name is read from the body.
    EXPECT_EQ(jsonError.GetError().GetExceptionName(), "");
    EXPECT_EQ(jsonError.GetError().GetResponseCode(), 400);
    server.SetDefaultResponse(Response::Json(400, R"({"code":"Nope","message":"m","items":[{}]})"));
    // With one object fewer the body holds exactly 5 values, is parsed, and gives its name.
    EXPECT_EQ(Call(*json, server).GetError().GetExceptionName(), "Nope");

    // 0 lifts the limit.
    server.SetDefaultResponse(cborOver);
    // The changed limit goes in through clients built after this line, not through the two above.
    configuration.maxResponseValues = 0;
    EXPECT_TRUE(Call(*MakeClient<Vexa::Client::VexaRpcV2CborClient, CborMarshaller>(configuration), server).IsSuccess());
    server.SetDefaultResponse(jsonOver);
    EXPECT_TRUE(Call(*MakeClient<Vexa::Client::VexaJsonClient, JsonMarshaller>(configuration), server).IsSuccess());
}

TEST(ClientExchange, CborBodiesTravelBinarySafeAndKeepTheRealStatus) {
    LocalHttpServer server;
    // The explicit length 3 keeps the zero byte; without it the string would end after "a".
    const std::string answer = CborTextMap({{"id", std::string("a\0b", 3)}});
    server.Enqueue(Response::Cbor(201, answer));
    ThingRequest request;
    request.contentType = Vexa::Http::CBOR_CONTENT_TYPE;
    // A map with one pair whose key is "k" and whose value is a byte string of two bytes, 0 and 1.
    // That makes 6 bytes, the content length expected below.
    request.body = std::string("\xa1\x61k\x42\x00\x01", 6);

    auto outcome = Call(*CborClient(), server, request, HttpMethod::HTTP_POST);

    ASSERT_TRUE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetResult().GetResponseCode(), 201);
    // A reference into the outcome, which therefore has to stay alive while values are read.
    auto& decoder = *outcome.GetResult().GetPayload().GetDecoder();
    // value_or(0) turns a failed read into 0, so the comparison with 1 fails cleanly instead of
    // reading an empty optional.
    EXPECT_EQ(decoder.PopNextMapStart().value_or(0), 1u);
    // Skips the key "id"; values come out in the order in which they were written.
    decoder.PopNextTextVal();
    const auto value = decoder.PopNextTextVal();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value->ptr), value->len), std::string("a\0b", 3));
    EXPECT_EQ(server.LastRequest().body, request.body);
    EXPECT_EQ(server.LastRequest().Header("content-length"), "6");
    EXPECT_TRUE(VerifySignature(server.LastRequest()).valid);
}

TEST(ClientExchange, JsonServiceErrorsMapThroughTheServiceTableThenTheCoreTableThenTheStatus) {
    struct Case {
        const char* label;
        Response response;
        CoreErrors type;
        const char* exceptionName;
        const char* message;
        // Not just a yes or no: throttling has a word of its own, apart from other retryable
        // errors.
        RetryableType retry;
    };
    // In the first row the text up to "#" and the text from ":" on are dropped, which leaves
    // ConflictException. An unknown name is still reported while the type comes from the status,
    // as with GadgetMissing and 404. A body that is not JSON gives no name and no message, only
    // the type for 502.
    const Case cases[] = {
        {"service name with namespace and suffix",
         Response::Json(409, R"({"__type":"vexa.things#ConflictException:http://doc","message":"it clashes"})"),
         kConflict, "ConflictException", "it clashes", RetryableType::NOT_RETRYABLE},
        {"header names the error, upper-case message key",
         Response::Json(500, R"({"Message":"boom"})").WithHeader("x-zelq-errortype", "InternalServerException"),
         kInternalServer, "InternalServerException", "boom", RetryableType::RETRYABLE},
        {"core name under code", Response::Json(400, R"({"code":"ThrottlingException","message":"slow down"})"),
         CoreErrors::THROTTLING, "ThrottlingException", "slow down", RetryableType::RETRYABLE_THROTTLING},
        {"unknown name falls back to the status", Response::Json(404, R"({"__type":"GadgetMissing","message":"m"})"),
         CoreErrors::RESOURCE_NOT_FOUND, "GadgetMissing", "m", RetryableType::NOT_RETRYABLE},
        {"names are compared with their case", Response::Json(400, R"({"__type":"throttlingexception"})"),
         CoreErrors::VALIDATION, "throttlingexception", "", RetryableType::NOT_RETRYABLE},
        {"body that is not JSON", Response::Text(502, "<html>bad gateway</html>", "text/html"),
         CoreErrors::SERVICE_UNAVAILABLE, "", "", RetryableType::RETRYABLE},
    };
    const auto client = JsonClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LocalHttpServer server;
        // The table is const, so the response is copied before the request id header is added.
        server.Enqueue(Response(c.response).WithHeader("x-zelq-requestid", "req-e"));
        auto outcome = Call(*client, server);
        ASSERT_FALSE(outcome.IsSuccess());
        const CoreError& error = outcome.GetError();
        EXPECT_EQ(error.GetErrorType(), c.type);
        EXPECT_EQ(error.GetExceptionName(), c.exceptionName);
        EXPECT_EQ(error.GetMessage(), c.message);
        // The client itself does not retry here, so the word can be checked from one answer even
        // where it says retryable.
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        EXPECT_EQ(error.GetResponseCode(), c.response.status);
        EXPECT_EQ(error.GetRequestId(), "req-e");
        EXPECT_EQ(error.GetRemoteHostIpAddress(), "127.0.0.1");
        EXPECT_EQ(error.GetResponseHeaders().at("x-zelq-requestid"), "req-e");
    }
}

TEST(ClientExchange, JsonErrorKeepsTheParsedBodyAsPayload) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(400, R"({"__type":"ValidationException","message":"bad","fieldList":[{"path":"a"}]})"));
    auto outcome = Call(*JsonClient(), server);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::VALIDATION);
    // The parsed body stays with the error, so fields beyond the name and message, such as this
    // list, remain readable.
    EXPECT_EQ(outcome.GetError().GetJsonPayload().View().GetArray("fieldList").GetLength(), 1u);
}

TEST(ClientExchange, CborServiceErrorsReadTheMapAndKeepTheRawBody) {
    struct Case {
        const char* label;
        Response response;
        CoreErrors type;
        const char* exceptionName;
        const char* message;
    };
    // The error name is not the first entry, so the reader has to step over keys it does not know.
    const std::string definite = CborTextMap({{"extra", "x"}, {"__type", "vexa.things#ConflictException"}, {"message", "taken"}});
    // Combines the form without a count with the upper-case "Message" key, and puts the message
    // before the name.
    const std::string indefinite = CborTextMap({{"Message", "later"}, {"__type", "ThrottlingException"}}, true);
    const std::string nameless = CborTextMap({{"message", "who"}});
    const Case cases[] = {
        {"definite map", Response::Cbor(409, definite), kConflict, "ConflictException", "taken"},
        {"indefinite map", Response::Cbor(400, indefinite), CoreErrors::THROTTLING, "ThrottlingException", "later"},
        {"name from the header", Response::Cbor(500, nameless).WithHeader("x-zelq-errortype", "InternalServerException"),
         kInternalServer, "InternalServerException", "who"},
        {"undecodable body", Response::Cbor(403, "\xff\xfe"), CoreErrors::ACCESS_DENIED, "", ""},
    };
    const auto client = CborClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LocalHttpServer server;
        server.Enqueue(c.response);
        auto outcome = Call(*client, server);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
        EXPECT_EQ(outcome.GetError().GetExceptionName(), c.exceptionName);
        EXPECT_EQ(outcome.GetError().GetMessage(), c.message);
        // The raw bytes are kept even when they cannot be decoded, as in the last row, where the
        // type comes from the 403 alone.
        EXPECT_EQ(outcome.GetError().GetCborPayload(), c.response.body);
        EXPECT_EQ(outcome.GetError().GetResponseCode(), c.response.status);
    }
}

TEST(ClientExchange, BodylessErrorsGuessFromTheStatusAndRetryOnlyTheListedOnes) {
    struct Case {
        int status;
        CoreErrors type;
        // Stands apart from the type: 503 and 501 both map to SERVICE_UNAVAILABLE, but only 503 is
        // retryable, and 598 and 599 are while 597 is not.
        bool retryable;
    };
    const Case cases[] = {
        {503, CoreErrors::SERVICE_UNAVAILABLE, true}, {501, CoreErrors::SERVICE_UNAVAILABLE, false},
        {598, CoreErrors::SERVICE_UNAVAILABLE, true}, {599, CoreErrors::SERVICE_UNAVAILABLE, true},
        {597, CoreErrors::SERVICE_UNAVAILABLE, false}, {429, CoreErrors::THROTTLING, true},
        {408, CoreErrors::REQUEST_TIMEOUT, true},     {404, CoreErrors::RESOURCE_NOT_FOUND, false},
    };
    const auto client = JsonClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LocalHttpServer server;
        server.Enqueue(Response::Empty(c.status));
        auto outcome = Call(*client, server);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
        EXPECT_EQ(outcome.GetError().GetExceptionName(), "");
        // A fixed message stands in where the server gave none.
        EXPECT_EQ(outcome.GetError().GetMessage(), "No response body.");
        EXPECT_EQ(outcome.GetError().GetResponseCode(), c.status);
        EXPECT_EQ(outcome.GetError().ShouldRetry(), c.retryable);
    }
}

TEST(ClientExchange, FailedResponsesAreLoggedOnceAtErrorLevelWithTheClientTag) {
    // Recording at Error level keeps lower entries out, so the count of one below is about error
    // entries alone.
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
    LocalHttpServer server;
    // The message holds printf conversions, which must reach the log as plain text and not be
    // interpreted as a format.
    server.Enqueue(Response::Json(409, R"({"__type":"ConflictException","message":"%s%n"})").WithHeader("x-zelq-requestid", "r1"));
    ASSERT_FALSE(Call(*JsonClient(), server).IsSuccess());

    const auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Vexa::Utils::Logging::LogLevel::Error);
    EXPECT_EQ(entries[0].tag, "VexaJsonClient");
    // rfind with position 0 returns 0 only if the message starts with this text. What follows in
    // the entry is left open.
    EXPECT_EQ(entries[0].message.rfind("HTTP response code: 409\nResolved remote host IP address: 127.0.0.1\n"
                                       "Request ID: r1\nException name: ConflictException\nError message: %s%n\n",
                                       0),
              0u);
}

TEST(ClientExchange, RetryableErrorsAreRetriedUpToTheLimitAndOthersAreSentOnce) {
    struct Case {
        const char* label;
        std::vector<Response> responses;
        bool success;
        // Counts every send, the first one included.
        std::size_t requests;
    };
    const Case cases[] = {
        {"recovers on the third attempt", {Response::Empty(503), Response::Empty(503), Response::Json(200, "{}")}, true, 3},
        {"persistent 503 stops at three attempts", {Response::Empty(503), Response::Empty(503), Response::Empty(503)},
         false, 3},
        {"400 is not retried", {Response::Json(400, R"({"__type":"ValidationException"})")}, false, 1},
        {"throttling is retried",
         {Response::Json(429, R"({"__type":"ThrottlingException"})"), Response::Json(200, "{}")}, true, 2},
        {"dropped connection is retried", {Response::Drop(), Response::Json(200, "{}")}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LocalHttpServer server;
        // Answers any request beyond the queued ones, so an unwanted extra attempt shows up in the
        // count and not as a hang.
        server.SetDefaultResponse(Response::Json(500, R"({"message":"not expected"})"));
        for (const Response& response : c.responses) server.Enqueue(response);
        const auto client = JsonClient(FastRetries());
        ThingRequest request;
        int retryCalls = 0;
        request.SetRequestRetryHandler([&](const Vexa::StreliaWebServiceRequest&) { ++retryCalls; });

        auto outcome = Call(*client, server, request);

        EXPECT_EQ(outcome.IsSuccess(), c.success);
        ASSERT_EQ(server.RequestCount(), c.requests);
        // The handler runs once for each retry and not for the first send, hence one less than the
        // number of requests.
        EXPECT_EQ(retryCalls, static_cast<int>(c.requests) - 1);
        // A resent request must carry a valid signature just like the first.
        for (const auto& received : server.Requests()) EXPECT_TRUE(VerifySignature(received).valid);
    }
}

TEST(ClientExchange, ConnectionFailureIsARetryableNetworkError) {
    LocalHttpServer server;
    // The connection closes without an answer, so there is no status and no body to judge by.
    server.SetDefaultResponse(Response::Drop());
    auto outcome = Call(*JsonClient(FastRetries()), server);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::NETWORK_CONNECTION);
    EXPECT_TRUE(outcome.GetError().ShouldRetry());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "");
    // Three sends, the maximum of FastRetries: the error is still marked retryable after the
    // attempts have run out.
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST(ClientExchange, SpentRetryBudgetStopsRetriesUntilSuccessesRefillIt) {
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Empty(503));
    // Two retries' worth of tokens, and up to five attempts per call.
    const auto strategy = FastRetries(5, 10);
    const auto client = JsonClient(strategy);

    // The first send and two retries make 3 requests. The budget is then spent, which ends the
    // call before its five attempts are used.
    EXPECT_FALSE(Call(*client, server).IsSuccess());
    EXPECT_EQ(server.RequestCount(), 3u);
    EXPECT_EQ(strategy->GetRetryQuota(), 0);

    // The budget belongs to the strategy and not to a call, so this call starts with nothing left
    // and sends once, for 4 requests in total.
    EXPECT_FALSE(Call(*client, server).IsSuccess());
    EXPECT_EQ(server.RequestCount(), 4u);

    server.SetDefaultResponse(Response::Json(200, "{}"));
    EXPECT_TRUE(Call(*client, server).IsSuccess());
    // A first-try success gives one token back, less than a retry costs.
    EXPECT_EQ(strategy->GetRetryQuota(), 1);
}

TEST(ClientExchange, DisablingRequestProcessingEndsTheWaitBeforeARetry) {
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Empty(503));
    Vexa::Client::StandardRetryOptions slow;
    // A one-minute delay with a cap just as high, so that only an interruption can end the wait
    // within the time checked below.
    slow.baseDelayMs = 60000;
    slow.maxBackoffMs = 60000;
    const auto client = JsonClient(std::make_shared<Vexa::Client::StandardRetryStrategy>(slow));

    const auto started = std::chrono::steady_clock::now();
    // The call blocks, so it runs on another thread. The future is declared after the server and
    // the client, and its destructor waits for the thread, so both outlive the call even if an
    // assertion leaves the test early.
    auto call = std::async(std::launch::async, [&] { return Call(*client, server); });
    // Processing may be switched off only once the first request has arrived; otherwise the call
    // could be refused before it sends anything.
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
    client->DisableRequestProcessing();
    auto outcome = call.get();

    ASSERT_FALSE(outcome.IsSuccess());
    // The interrupted call returns the error of the attempt already made, not a cancellation.
    EXPECT_EQ(outcome.GetError().GetResponseCode(), 503);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // A new call made while processing is off is cancelled at once, and the request count stays at
    // 1.
    auto refused = Call(*client, server);
    EXPECT_EQ(refused.GetError().GetErrorType(), CoreErrors::USER_CANCELLED);
    EXPECT_EQ(server.RequestCount(), 1u);

    server.SetDefaultResponse(Response::Json(200, "{}"));
    client->EnableRequestProcessing();
    EXPECT_TRUE(Call(*client, server).IsSuccess());
}

TEST(ClientExchange, ConfiguredTimeoutEndsASlowExchange) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{}").WithDelay(std::chrono::seconds(5)));
    Vexa::Client::ClientConfiguration configuration = Configuration(std::make_shared<Vexa::Client::NoRetryStrategy>());
    // The timeout of 300 milliseconds lies far below the server's delay of 5 seconds, and the
    // limit of 4 seconds below proves that the call did not wait for the answer.
    configuration.httpRequestTimeoutMs = 300;
    const auto client = MakeClient<Vexa::Client::VexaJsonClient, JsonMarshaller>(configuration);

    const auto started = std::chrono::steady_clock::now();
    auto outcome = Call(*client, server);

    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::NETWORK_CONNECTION);
    // No response arrived, so there is no status, and -1 says so.
    EXPECT_EQ(outcome.GetError().GetResponseCode(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(ClientExchange, UnsafeRequestsAreRefusedBeforeAnythingIsSent) {
    LocalHttpServer server;
    const auto client = JsonClient(FastRetries());

    ThingRequest plain;
    Vexa::Http::URI dotUri = ThingsUri(server);
    // Under URL rules "." and ".." are navigation and not names, so a path holding them would
    // resolve to another one: /things/.. means the root.
    dotUri.AddPathSegment(".");
    Vexa::Http::URI dotDotUri = ThingsUri(server);
    dotDotUri.AddPathSegment("..");
    ThingRequest injected;
    // The line break would end the header early and start a second one on the wire.
    injected.headers = {{"x-zelq-note", "secret-value\r\nx-evil: 1"}};

    // A null URI stands for the plain one of the server. The pointers refer to the objects above,
    // which outlive the table.
    const std::pair<const Vexa::Http::URI*, const ThingRequest*> cases[] = {
        {&dotUri, &plain}, {&dotDotUri, &plain}, {nullptr, &injected}};
    for (const auto& c : cases) {
        const Vexa::Http::URI uri = c.first != nullptr ? *c.first : ThingsUri(server);
        auto outcome = client->MakeRequest(uri, *c.second, HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::INVALID_PARAMETER_VALUE);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_FALSE(outcome.GetError().GetMessage().empty());
        // The message may explain the refusal but must not repeat the header value.
        EXPECT_EQ(outcome.GetError().GetMessage().find("secret-value"), std::string::npos);
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(ClientExchange, UnknownSignerIsASigningFailureAndNothingIsSent) {
    LocalHttpServer server;
    // The name matches no signer the client knows. Retries are allowed, yet the failure is final,
    // since another attempt would look up the same name.
    auto outcome = JsonClient(FastRetries())->MakeRequest(ThingsUri(server), ThingRequest(), HttpMethod::HTTP_GET, "NoSuchSigner");
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CoreErrors::CLIENT_SIGNING_FAILURE);
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(ClientExchange, ConfiguredErrorNamesOverrideTheRetryWord) {
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(400, R"({"__type":"ValidationException"})"));
    Vexa::Client::ClientConfiguration configuration = Configuration(FastRetries());
    // The lists go against the usual word on purpose: a validation error is otherwise final, and
    // the service's own table marks the internal error as retryable.
    configuration.retryableErrorNames = {"ValidationException"};
    configuration.nonRetryableErrorNames = {"InternalServerException"};
    const auto client = MakeClient<Vexa::Client::VexaJsonClient, JsonMarshaller>(configuration);
    EXPECT_FALSE(Call(*client, server).IsSuccess());
    // The first list makes the client use all three attempts.
    EXPECT_EQ(server.RequestCount(), 3u);

    server.SetDefaultResponse(Response::Json(500, R"({"__type":"InternalServerException"})"));
    EXPECT_FALSE(Call(*client, server).GetError().ShouldRetry());
    // Only one request was added, so the second list beat the marshaller's retry word.
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST(ClientExchange, UnparsedResponseHandsTheBodyStreamOver) {
    LocalHttpServer server;
    // Nine bytes with a zero in the middle; the explicit length keeps what follows it.
    const std::string bytes("\x89PNG\0\x01raw", 9);
    server.Enqueue(Response::Text(200, bytes, "application/octet-stream").WithHeader("x-zelq-requestid", "r-s"));
    server.Enqueue(Response::Json(404, R"({"__type":"ResourceNotFoundException","message":"gone"})"));
    const auto client = JsonClient();
    Vexa::Endpoint::VexaEndpoint endpoint(ThingsUri(server));
    ThingRequest request;
    request.contentType = Vexa::Http::OCTET_STREAM_CONTENT_TYPE;
    request.body = std::string("in\0put", 6);

    auto outcome = client->MakeRequestWithUnparsedResponse(request, endpoint, HttpMethod::HTTP_POST,
                                                           Vexa::Auth::YENDRAL_SIGNER);
    ASSERT_TRUE(outcome.IsSuccess());
    std::ostringstream body;
    // The payload is still a stream, not parsed data, and is read here from the position at which
    // it was handed over.
    body << outcome.GetResult().GetPayload().GetUnderlyingStream().rdbuf();
    EXPECT_EQ(body.str(), bytes);
    EXPECT_EQ(outcome.GetResult().GetResponseCode(), 200);
    EXPECT_EQ(outcome.GetResult().GetHeaderValueCollection().at("content-type"), "application/octet-stream");
    EXPECT_EQ(server.LastRequest().body, request.body);

    // Takes the second queued answer. An error is still parsed although the caller asked for the
    // raw body, so its type and message are available.
    auto failed = client->MakeRequestWithUnparsedResponse(request, endpoint, HttpMethod::HTTP_POST,
                                                          Vexa::Auth::YENDRAL_SIGNER);
    ASSERT_FALSE(failed.IsSuccess());
    EXPECT_EQ(failed.GetError().GetErrorType(), CoreErrors::RESOURCE_NOT_FOUND);
    EXPECT_EQ(failed.GetError().GetMessage(), "gone");
}

// The client reads exactly the body from where the transport began writing it into the caller's
// stream, whatever the stream held before, holds after it or says of its positions; a stream that
// cannot give the body back ends a parsed call with an error naming the stream (never an empty
// success, never an exception). A call handed the stream unparsed finds it at the body's start.
TEST(ClientExchange, TheBodyIsReadExactlyFromWhereItsStreamBeganToHoldIt) {
    const std::string body = R"({"served":"yes"})";
    // Longer than the body, so writing the body at the start leaves a tail behind. A reader that
    // went on to the end of the stream would meet that tail and fail to parse.
    const std::string earlier = "earlier content of the caller's file, longer than the body: ]]]";
    const VexaTest::TempFile file("client-exchange-body");
    const std::string path = file.Path();
    ASSERT_FALSE(path.empty());
    const auto withEarlierContent = [&](std::ios::openmode mode) {
        // The temporary stream closes at the end of this statement, so the old content is on disk
        // before the file is opened again. It is rewritten each time the factory runs.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << earlier;
        return new std::fstream(path, mode | std::ios::binary);
    };
    const auto throwing = [](std::iostream* stream) {
        // Even reaching the end of the file now throws, so the client has to handle exceptions
        // from the caller's stream without letting them out.
        stream->exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
        return stream;
    };
    const std::string unreadable = "The response stream could not be read back after the body was written to it";
    // Filled by the factory and read by the data handler, which have no other way to share the
    // stream. The inner pointer does not own it.
    const auto lastFile = std::make_shared<std::fstream*>(nullptr);  // the closing case's stream
    // The file rows matter because a file stream has one position for reading and writing, so the
    // body must be found again by seeking. The string stream already holds "held", so its body
    // begins at offset 4. In the append row the body lands behind the whole earlier content and
    // nothing follows it, whereas a write at the start leaves earlier.substr(body.size()).
    struct Case {
        const char* name;
        Vexa::IOStreamFactory factory;
        bool readBack;            // false: a parsed call ends with the error naming the stream
        std::string unparsedRest;  // what the stream handed back unparsed holds after the body
    } cases[] = {
        {"a file stream reading and writing at one position",
         [&] { return new std::fstream(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary); }, true, ""},
        {"a string stream written after what it held",
         [] { return new std::stringstream("held", std::ios::in | std::ios::out | std::ios::ate); }, true, ""},
        {"a file stream with exceptions on for bad, fail and end of file",
         [&] { return throwing(new std::fstream(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary)); },
         true, ""},
        {"a file stream over earlier content, positioned at its start",
         [&] { return withEarlierContent(std::ios::in | std::ios::out); }, true, earlier.substr(body.size())},
        {"a file stream over earlier content, opened to append",
         [&] { return withEarlierContent(std::ios::in | std::ios::out | std::ios::app); }, true, ""},
        {"a stream that cannot seek (a pipe)", [] { return new VexaTest::BufferStream<VexaTest::UnseekableBuffer>(); }, false, ""},
        {"a stream that cannot seek, with exceptions on",
         [&] { return throwing(new VexaTest::BufferStream<VexaTest::UnseekableBuffer>()); }, false, ""},
        {"a write-only stream", [] { return new VexaTest::BufferStream<VexaTest::WriteOnlyBuffer>(); }, false, ""},
        {"a file stream the host closes once the body arrived",
         [&] {
             // Opened exactly as in the first row, so the outcome differs only because of the
             // close.
             auto* stream = new std::fstream(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
             *lastFile = stream;
             return stream;
         },
         false, ""},
    };
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(200, body));
    const auto client = JsonClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThingRequest request;
        request.SetResponseStreamFactory(c.factory);
        // The special rows are recognised by words in their names, here "closes" and further down
        // "write-only", so rewording a name changes what the test does.
        const bool closing = std::string(c.name).find("closes") != std::string::npos;
        if (closing) {
            // Closes the stream while the exchange is still running, after data arrived and before
            // the client reads it back.
            request.SetDataReceivedEventHandler([lastFile](const Vexa::Http::HttpRequest*, Vexa::Http::HttpResponse*, long long) {
                if (*lastFile != nullptr) (*lastFile)->close();
            });
        }

        // A placeholder with the message "escaped": if an exception did get out, the assignment
        // would not happen and the checks below would meet this error.
        Vexa::Client::JsonOutcome parsed(Vexa::Client::VexaError<CoreErrors>(CoreErrors::UNKNOWN, "", "escaped", false));
        EXPECT_NO_THROW(parsed = Call(*client, server, request));
        if (c.readBack) {
            ASSERT_TRUE(parsed.IsSuccess()) << parsed.GetError().GetMessage();
            EXPECT_EQ(parsed.GetResult().GetPayload().View().GetString("served"), "yes");
        } else {
            ASSERT_FALSE(parsed.IsSuccess());
            EXPECT_EQ(parsed.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
            EXPECT_EQ(parsed.GetError().GetMessage(), unreadable);
            EXPECT_FALSE(parsed.GetError().ShouldRetry());
            // The exchange itself went well, so the real status is kept next to the internal
            // failure.
            EXPECT_EQ(parsed.GetError().GetResponseCode(), 200);
        }

        if (closing || std::string(c.name).find("write-only") != std::string::npos) continue;  // nothing to read unparsed
        // This call runs the factory again and so works on a new stream. The pipe rows succeed
        // here because handing the stream over needs no reading back.
        auto unparsed = client->MakeRequestWithUnparsedResponse(request, Vexa::Endpoint::VexaEndpoint(ThingsUri(server)),
                                                                HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
        ASSERT_TRUE(unparsed.IsSuccess()) << unparsed.GetError().GetMessage();
        std::iostream& stream = unparsed.GetResult().GetPayload().GetUnderlyingStream();
        // Removes the mask the throwing rows set, so that reading here cannot throw.
        stream.exceptions(std::ios::goodbit);
        std::ostringstream read;
        read << stream.rdbuf();
        // Reading begins at the body, not at the start of the stream, so "held" and the content
        // before an appended body must not appear.
        EXPECT_EQ(read.str(), body + c.unparsedRest);
    }
}

TEST(ClientExchange, DeserialisationIsTimedWithOperationAndServiceAttributes) {
    using trellic::components::tracing::InMemoryTelemetryProvider;
    using trellic::components::tracing::TracingUtils;
    LocalHttpServer server;
    for (const bool withMeter : {true, false}) {
        SCOPED_TRACE(withMeter);
        // The flag decides whether the provider supplies a meter. Without one the call must still
        // succeed.
        const auto telemetry = std::make_shared<InMemoryTelemetryProvider>(withMeter);
        Vexa::Client::ClientConfiguration configuration = Configuration(std::make_shared<Vexa::Client::NoRetryStrategy>());
        configuration.telemetryProvider = telemetry;
        const auto client = MakeClient<Vexa::Client::VexaJsonClient, JsonMarshaller>(configuration);

        ASSERT_TRUE(Call(*client, server).IsSuccess());

        std::size_t deserialisations = 0;
        for (const auto& point : telemetry->MetricPoints()) {
            // Other metrics may be recorded as well; only the deserialisation ones are counted.
            if (point.name != TracingUtils::TRELLIC_CLIENT_DESERIALIZATION_METRIC) continue;
            ++deserialisations;
            EXPECT_EQ(point.scope, kServiceClientName);
            const trellic::components::tracing::Attributes expected{
                {TracingUtils::TRELLIC_METHOD_DIMENSION, "GetThing"},
                {TracingUtils::TRELLIC_SERVICE_DIMENSION, kServiceClientName}};
            // Compares the whole set, so an additional attribute fails too.
            EXPECT_EQ(point.attributes, expected);
        }
        // Exactly one point for the call with a meter and none without.
        EXPECT_EQ(deserialisations, withMeter ? 1u : 0u);
    }
}

TEST(ProtocolClient, ExtractSignerInfoTakesWhatTheAuthSchemeGives) {
    using Vexa::Internal::Endpoint::EndpointAttributes;
    using Vexa::Internal::Endpoint::EndpointAuthScheme;
    struct Case {
        const char* label;
        bool withScheme;
        const char* name;
        const char* signingName;
        const char* signingRegion;
        const char* signingRegionSet;
        // The signer starts as "Bearer" and the other two as null, so those values in a row mean
        // that the scheme left the caller's choice alone.
        const char* expectedSigner;
        const char* expectedRegion;
        const char* expectedService;
    };
    // A scheme with an empty name changes nothing by itself but can still supply a region. When
    // both are given, the region set replaces the single region.
    const Case cases[] = {
        {"no scheme", false, "", nullptr, nullptr, nullptr, "Bearer", nullptr, nullptr},
        {"empty scheme", true, "", nullptr, nullptr, nullptr, "Bearer", nullptr, nullptr},
        {"name and service", true, "Yendral-V4", "things", nullptr, nullptr, "Yendral-V4", nullptr, "things"},
        {"region", true, "", nullptr, "south-2", nullptr, "Bearer", "south-2", nullptr},
        {"region set wins over region", true, "", nullptr, "south-2", "south-2,east-1", "Bearer", "south-2,east-1", nullptr},
    };
    const auto client = JsonClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Vexa::Endpoint::VexaEndpoint endpoint(Vexa::Http::URI("https://things.example"));
        if (c.withScheme) {
            EndpointAuthScheme scheme;
            scheme.SetName(c.name);
            // Null means the field is left unset, which differs from setting it to empty text.
            if (c.signingName) scheme.SetSigningName(c.signingName);
            if (c.signingRegion) scheme.SetSigningRegion(c.signingRegion);
            if (c.signingRegionSet) scheme.SetSigningRegionSet(c.signingRegionSet);
            EndpointAttributes attributes;
            attributes.authScheme = scheme;
            endpoint.SetAttributes(attributes);
        }
        // These are inputs as well as outputs: ExtractSignerInfo overwrites a value only where the
        // scheme provides one.
        const char* signer = Vexa::Auth::BEARER_SIGNER;
        const char* region = nullptr;
        const char* service = nullptr;
        client->ExtractSignerInfo(endpoint, signer, region, service);
        EXPECT_STREQ(signer, c.expectedSigner);
        // EXPECT_STREQ treats two null pointers as equal, which the rows without a region rely on.
        EXPECT_STREQ(region, c.expectedRegion);
        EXPECT_STREQ(service, c.expectedService);
    }
}

// What a parsed call reads back from the caller's stream must be what the transport wrote there
// for this call: a stream over a buffer that another writer changed meanwhile (two calls' streams
// over one buffer, against the factory's duty) ends the call with the read-back error instead of
// handing out the other bytes; the same bytes written again change nothing.
TEST(ClientExchange, ABodyChangedInTheCallersStreamAfterItWasWrittenIsNotReadBack) {
    // {"served":"mine"} and {"served":"your"} are both 17 characters long and both valid JSON, so
    // neither the length nor a parse error gives the exchange away.
    const std::string body = R"({"served":"mine"})";
    struct Case {
        const char* name;
        std::string overwrite;  // written over the body once it is in ("" for none)
        bool readBack;
    } cases[] = {
        {"nothing else written", "", true},
        {"the same bytes written over it", body, true},
        {"another call's body written over it", R"({"served":"your"})", false},
        {"another call's body written after a part of it", body.substr(0, 8) + "]]]]]]]]]", false},
    };
    LocalHttpServer server;
    server.SetDefaultResponse(Response::Json(200, body));
    const auto client = JsonClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An iostream does not own its buffer. The captured pointers keep the buffer alive until
        // the last stream over it is gone.
        const auto shared = std::make_shared<std::stringbuf>();
        ThingRequest request;
        request.SetResponseStreamFactory([shared] { return new std::iostream(shared.get()); });
        request.SetDataReceivedEventHandler([shared, &c](const Vexa::Http::HttpRequest*, Vexa::Http::HttpResponse*, long long) {
            // Waits until the buffer holds at least as much as the overwrite, which is the whole
            // body; an earlier write would be covered again by data still arriving.
            if (c.overwrite.empty() || shared->str().size() < c.overwrite.size()) return;
            // Moves only the write position back to the start and goes straight to the buffer, so
            // the client's own stream object notices nothing. The read position stays where it
            // was.
            shared->pubseekpos(0, std::ios::out);
            shared->sputn(c.overwrite.data(), static_cast<std::streamsize>(c.overwrite.size()));
        });
        const auto parsed = Call(*client, server, request);
        // Identical bytes written again are accepted, so the content decides and not the mere fact
        // of another write.
        if (c.readBack) {
            ASSERT_TRUE(parsed.IsSuccess()) << parsed.GetError().GetMessage();
            EXPECT_EQ(parsed.GetResult().GetPayload().View().GetString("served"), "mine");
        } else {
            ASSERT_FALSE(parsed.IsSuccess());
            EXPECT_EQ(parsed.GetError().GetErrorType(), CoreErrors::INTERNAL_FAILURE);
            EXPECT_EQ(parsed.GetError().GetMessage(),
                      "The response stream could not be read back after the body was written to it");
            EXPECT_FALSE(parsed.GetError().ShouldRetry());
        }
    }
}
