// Client-level generator features, proven on the generator's client-features test model through
// the client, libcurl and a signature-checking local server: the service's own configuration
// class and built-in endpoint parameters, endpoint context parameters published by requests, and
// a streamed operation (caller's stream out, unparsed stream back).

#include <gtest/gtest.h>

#include <vexa/clientfeatures/ClientFeaturesBuiltInParameters.h>
#include <vexa/clientfeatures/ClientFeaturesClient.h>
#include <vexa/clientfeatures/ClientFeaturesClientConfiguration.h>
#include <vexa/clientfeatures/model/GetWidgetRequest.h>
#include <vexa/clientfeatures/model/UploadWidgetRequest.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/region/Region.h>
#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>

#include "GeneratedStream.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"
#include "SigningServer.h"

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Vexa::ClientFeatures;
using namespace Vexa::ClientFeatures::Model;
using VexaTest::Response;

namespace {

// The client signs with these values and the server checks against the same ones, so they have to
// be changed together or signed calls are refused with 403.
constexpr char kKeyId[] = "AKIDFEATURES";
constexpr char kSecret[] = "features-secret";
constexpr char kRegion[] = "north-1";

// Binds the shared signing server to this service's key, signer region and signing name. A request
// whose signature does not match gets the 403 answer; otherwise an empty JSON object is the
// default, which is why some tests below succeed without setting an answer.
class SigningServer : public VexaTest::SigningServer {
public:
    SigningServer()
        : VexaTest::SigningServer(VexaTest::SignatureVerifier(kKeyId, kSecret, Vexa::Region::ComputeSignerRegion(kRegion),
                                                              "clientfeatures"),
                                  Response::Json(403, R"({"__type":"InvalidSignatureException","message":"refused"})"),
                                  Response::Json(200, "{}")) {}
};

class ClientFeaturesTest : public VexaTest::SignedClientTest<ClientFeaturesClient, SigningServer> {
protected:
    ClientFeaturesTest() : SignedClientTest(kRegion, Vexa::Auth::VexaCredentials(kKeyId, kSecret)) {}

    // Starts from the fixture's Config() and changes only the two account fields. The result is
    // the service's own configuration type, which selects the client constructor taking that type.
    // Empty text stands for a value that is not set.
    ClientFeaturesClientConfiguration FeaturesConfig(std::string accountId, std::string mode) const {
        ClientFeaturesClientConfiguration config(Config());
        config.accountId = std::move(accountId);
        config.accountIdEndpointMode = std::move(mode);
        return config;
    }
};

// The last read usually comes up short and fails, so gcount() decides whether it still brought
// something. With 10 bytes and a chunk of 4 the loop appends 4, 4 and 2, and the next read brings
// 0 and ends it. The chunk must not be 0, as reading nothing succeeds each time and the loop would
// not end.
std::string ReadAll(std::istream& stream, std::size_t chunk) {
    std::string text;
    std::vector<char> buffer(chunk);
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || stream.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
    }
    return text;
}

// A string stream can be measured and rewound, so a body made here has a known length and can be
// sent again. Binary mode keeps its bytes from being translated.
std::shared_ptr<std::iostream> TextBody(const std::string& text) {
    return std::make_shared<std::stringstream>(text, std::ios::in | std::ios::out | std::ios::binary);
}

// Works with the outcome of any operation. The error is returned by value, so it stays usable
// after the temporary outcome of a call expression is gone. EXPECT does not stop the helper: a
// call that succeeds by surprise is reported and the test goes on.
template <typename OUTCOME>
ClientFeaturesError ErrorOf(const OUTCOME& outcome) {
    EXPECT_FALSE(outcome.IsSuccess());
    return outcome.GetError();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The service's configuration class and its built-in endpoint parameters

TEST(ClientFeaturesConfiguration, ConstructorsKeepTheCoreSettingsAndANullProfileIsTheDefault) {
    // A plain core configuration serves as the yardstick, so the comparisons hold whatever
    // defaults the environment leads to.
    const Vexa::Client::ClientConfiguration core;
    const ClientFeaturesClientConfiguration plain;
    EXPECT_EQ(plain.region, core.region);
    EXPECT_EQ(plain.credentialProviderConfig.profile, core.credentialProviderConfig.profile);

    const ClientFeaturesClientConfiguration named("team-profile", true);
    EXPECT_EQ(named.credentialProviderConfig.profile, "team-profile");
    EXPECT_TRUE(named.credentialProviderConfig.disableImds);
    // The cast selects the constructor that takes a profile name. Null has to be recognised there,
    // because building a std::string from a null pointer is undefined.
    const ClientFeaturesClientConfiguration unnamed(static_cast<const char*>(nullptr), false);
    EXPECT_EQ(unnamed.credentialProviderConfig.profile, core.credentialProviderConfig.profile);

    const ClientFeaturesClientConfiguration smart(true, "in-region");
    // Compared with a core configuration built from the same arguments, so the test need not
    // repeat what the chosen defaults mode sets.
    EXPECT_EQ(smart.connectTimeoutMs, Vexa::Client::ClientConfiguration(true, "in-region").connectTimeoutMs);

    Vexa::Client::ClientConfiguration host;
    host.region = "south-2";
    host.accountId = "111122223333";
    // Converting a core configuration has to carry over the account as well as the region, since
    // the built-in endpoint parameters are read from the converted object.
    const ClientFeaturesClientConfiguration converted(host);
    EXPECT_EQ(converted.region, "south-2");
    EXPECT_EQ(converted.accountId, "111122223333");
    static_assert(std::is_base_of<Vexa::Client::GenericClientConfiguration, ClientFeaturesClientConfiguration>::value,
                  "the service configuration is a generic configuration");
}

TEST(ClientFeaturesBuiltIns, EachServiceParameterIsSetOnlyFromANonEmptyText) {
    struct Case {
        const char* accountId;
        const char* mode;
        bool hasAccount;
        bool hasMode;
    };
    // All four combinations of the two texts, so that a parameter set or skipped because of the
    // other one would show.
    for (const Case& c : {Case{"123456789012", "required", true, true}, Case{"123456789012", "", true, false},
                          Case{"", "disabled", false, true}, Case{"", "", false, false}}) {
        SCOPED_TRACE(std::string(c.accountId) + "/" + c.mode);
        ClientFeaturesClientConfiguration config;
        config.region = "north-1";
        config.accountId = c.accountId;
        config.accountIdEndpointMode = c.mode;
        Endpoint::ClientFeaturesBuiltInParameters builtIns;
        builtIns.SetFromClientConfiguration(config, "clientfeatures");
        ASSERT_NE(builtIns.GetParameter("Region"), nullptr);  // the core's built-ins come first
        const auto* account = builtIns.GetParameter("AccountId");
        const auto* mode = builtIns.GetParameter("AccountIdEndpointMode");
        // Presence is asserted before the values are read: a parameter that is not set is a null
        // pointer, not an empty value.
        ASSERT_EQ(account != nullptr, c.hasAccount);
        ASSERT_EQ(mode != nullptr, c.hasMode);
        if (account) {
            EXPECT_EQ(account->GetStrValue(), c.accountId);
            EXPECT_EQ(account->GetOrigin(), Vexa::Endpoint::EndpointParameter::ParameterOrigin::BUILT_IN);
        }
        if (mode) {
            EXPECT_EQ(mode->GetStrValue(), c.mode);
        }
    }

    // An empty text later removes nothing that is already there.
    ClientFeaturesClientConfiguration config;
    // Only the account is set here. The first call publishes it, and after the text is cleared
    // only the service's own step runs again on the same object.
    config.accountId = "1";
    Endpoint::ClientFeaturesBuiltInParameters builtIns;
    builtIns.SetFromClientConfiguration(config);
    config.accountId.clear();
    builtIns.SetServiceSpecificParameters(config);
    ASSERT_NE(builtIns.GetParameter("AccountId"), nullptr);
    EXPECT_EQ(builtIns.GetParameter("AccountId")->GetStrValue(), "1");
}

// A host's provider receives the service configuration and the service name from init.
TEST_F(ClientFeaturesTest, AHostProviderIsInitialisedWithTheServiceConfigurationAndName) {
    // Notes what the client passes in and then calls the base, so the provider still sets its
    // built-in parameters as usual.
    class RecordingProvider : public Endpoint::ClientFeaturesEndpointProvider {
    public:
        void InitBuiltInParameters(const ClientFeaturesClientConfiguration& config, const std::string& name) override {
            accountId = config.accountId;
            serviceName = name;
            Endpoint::ClientFeaturesEndpointProvider::InitBuiltInParameters(config, name);
        }
        std::string accountId;
        std::string serviceName;
    };
    auto provider = std::make_shared<RecordingProvider>();
    // The handle has the client's own provider type, so the move empties it and the null check
    // below can prove that ownership was taken. Moving the RecordingProvider pointer would go
    // through a temporary of the other type. The variable provider keeps its own reference,
    // through which the recorded values are read.
    std::shared_ptr<ClientFeaturesClient::EndpointProviderType> handle = provider;
    ClientFeaturesClient client(FeaturesConfig("444455556666", ""), std::move(handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(client.accessEndpointProvider(), provider);
    EXPECT_EQ(provider->accountId, "444455556666");
    EXPECT_EQ(provider->serviceName, "clientfeatures");
}

// ---------------------------------------------------------------------------------------------
// Built-ins and context parameters, as the rule set sees them in a real call

TEST_F(ClientFeaturesTest, ResolutionSeesTheBuiltInsOfEveryConstructorAndTheRequestsContextParameters) {
    const Vexa::Auth::VexaCredentials credentials(kKeyId, kSecret);
    // Constructor 2 (service configuration) and constructor 5 (core configuration, converted).
    const ClientFeaturesClient typed(credentials, nullptr, FeaturesConfig("123456789012", "preferred"));
    Vexa::Client::ClientConfiguration core(Config());
    core.accountId = "210987654321";
    // An empty mode beside a set account reaches the rule set as a missing parameter, which gives
    // the "without mode" text in the second case.
    core.accountIdEndpointMode = "";
    const ClientFeaturesClient converted(credentials, core);
    const ClientFeaturesClient none(credentials, nullptr, FeaturesConfig("", ""));

    struct Case {
        const ClientFeaturesClient* client;
        GetWidgetRequest request;
        const char* resolution;  // "" when the call reaches the server
    };
    // The test model's rules answer a tenant with an error that spells out the parameters they
    // saw, so the message shows what was published. The last two rows, with no tenant and with the
    // tenant "local", resolve to an endpoint and reach the server.
    const std::vector<Case> cases{
        {&typed, GetWidgetRequest().WithWidgetId("w").WithTenant("t-1"),
         "tenant [t-1] account [123456789012] mode [preferred]"},
        {&converted, GetWidgetRequest().WithWidgetId("w").WithTenant("t-2"), "tenant [t-2] account [210987654321] without mode"},
        {&none, GetWidgetRequest().WithWidgetId("w").WithTenant("t-3"), "tenant [t-3] without account"},
        // A member set to the empty text is still published; an unset one is not.
        {&none, GetWidgetRequest().WithWidgetId("w").WithTenant(""), "tenant [] without account"},
        {&typed, GetWidgetRequest().WithWidgetId("w"), ""},
        {&typed, GetWidgetRequest().WithWidgetId("w").WithTenant("local"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        // The server counts across all rows, so each row compares with the count taken just before
        // its call.
        const std::size_t sent = Server().RequestCount();
        // Set for every row, although only those that get past endpoint resolution use it.
        signing.Answer(Response::Json(200, R"({"name":"gear"})"));
        const auto outcome = c.client->GetWidget(c.request);
        if (*c.resolution == '\0') {
            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
            EXPECT_EQ(outcome.GetResult().GetName(), "gear");
            EXPECT_EQ(Server().RequestCount(), sent + 1);
        } else {
            const ClientFeaturesError error = ErrorOf(outcome);
            EXPECT_EQ(static_cast<int>(error.GetErrorType()), 103);
            EXPECT_EQ(error.GetMessage(), c.resolution);
            // Resolution fails before anything is sent, so the count must not have moved.
            EXPECT_EQ(Server().RequestCount(), sent);
        }
    }
    // The streamed request publishes its header member the same way.
    UploadWidgetRequest upload;
    upload.SetWidgetId("w");
    upload.SetTenant("t-4");
    upload.SetBody(TextBody("x"));
    EXPECT_EQ(ErrorOf(typed.UploadWidget(upload)).GetMessage(), "tenant [t-4] account [123456789012] mode [preferred]");
}

// ---------------------------------------------------------------------------------------------
// The streamed operation

TEST_F(ClientFeaturesTest, AStreamedCallSendsTheCallersStreamAndHandsTheResponseBackAsAStream) {
    auto client = MakeClient();
    // The extra 3 bytes hold a zero and a line end, given with their length so that the zero does
    // not cut them short. The body is 300003 bytes long, and any handling of it as text would
    // change it.
    const std::string sent = VexaTest::GeneratedText(300000) + std::string("\0\r\n", 3);
    // The length is no multiple of the 4096 used to read it back: 48 full chunks make 196608 bytes
    // and the last one brings 3393, so a lost final part would show.
    const std::string answer = VexaTest::GeneratedText(200001);
    signing.Answer(Response::Text(201, answer, "application/x-widget").WithHeader("x-zelq-requestid", "req-9"));

    UploadWidgetRequest request;
    // The outer slashes are trimmed before the label is escaped, and the space becomes %20, which
    // keeps the label to a single path segment.
    request.SetWidgetId("/w 1/");
    request.SetAccept("application/x-widget");
    request.SetLabel("label one");
    request.SetContentType("application/octet-stream");
    request.SetBody(TextBody(sent));
    auto outcome = client->UploadWidget(request);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();

    const VexaTest::RecordedRequest received = Server().LastRequest();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/widgets/w%201/upload");  // one segment, outer slashes removed
    EXPECT_EQ(received.body, sent);
    // The caller's stream can be measured, so its size goes out as content-length. The stream of
    // unknown length in the next test is sent chunked instead.
    EXPECT_EQ(received.Header("content-length"), std::to_string(sent.size()));
    EXPECT_EQ(received.Header("accept"), "application/x-widget");
    EXPECT_EQ(received.Header("x-zelq-widget-label"), "label one");
    EXPECT_EQ(received.Header("content-type"), "application/octet-stream");
    // The tenant was not set on this request, so its header is left out and not sent empty.
    EXPECT_FALSE(received.HasHeader("x-zelq-tenant"));
    EXPECT_FALSE(received.HasHeader("x-vexa-api-version"));
    EXPECT_NE(received.Header("authorization").find("Credential=AKIDFEATURES/"), std::string::npos);

    // The result owns the response stream and cannot be copied, so it is moved out of the outcome.
    // After this line the body is to be read through result.
    UploadWidgetResult result = std::move(outcome.GetResultWithOwnership());
    EXPECT_EQ(result.GetHttpResponseCode(), 201);
    EXPECT_TRUE(result.ContentTypeHasBeenSet());
    EXPECT_EQ(result.GetContentType(), "application/x-widget");
    EXPECT_EQ(result.GetRequestId(), "req-9");
    EXPECT_TRUE(result.BodyHasBeenSet());
    EXPECT_EQ(ReadAll(result.GetBody(), 4096), answer);
    static_assert(!std::is_copy_constructible<UploadWidgetResult>::value, "a streamed result is move-only");
}

// Without a known length the body can be neither announced nor hashed beforehand, so it goes out
// in chunks while it is being read.
TEST_F(ClientFeaturesTest, AStreamOfUnknownLengthIsSentChunkedAsItIsReadAndUnsigned) {
    auto client = MakeClient();
    const std::uint64_t size = 1000003;
    // Kept under its own type so that the test can ask afterwards how many bytes the stream has
    // produced.
    auto body = std::make_shared<VexaTest::GeneratedStream>(size);
    signing.Answer(Response::Empty(200));
    UploadWidgetRequest request;
    request.SetWidgetId("w");
    request.SetBody(body);
    const auto outcome = client->UploadWidget(request);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const VexaTest::RecordedRequest received = Server().LastRequest();
    EXPECT_EQ(received.Header("transfer-encoding"), "chunked");
    // The signature covers the headers, which go out before the body. Hashing the body would mean
    // reading all of it first, so this marker stands in place of the hash.
    EXPECT_EQ(received.Header("x-vexa-content-sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(received.body, VexaTest::GeneratedText(size));
    // A count equal to the size shows that no separate pass was made to measure or hash the
    // stream.
    EXPECT_EQ(body->Produced(), size);  // read once
    // No content type was set: the header is sent with an empty value, and no JSON default.
    EXPECT_TRUE(received.HasHeader("content-type"));
    EXPECT_EQ(received.Header("content-type"), "");
    // A response without a content type: ContentType stays unset, Body is set all the same.
    EXPECT_FALSE(outcome.GetResult().ContentTypeHasBeenSet());
    EXPECT_TRUE(outcome.GetResult().BodyHasBeenSet());
}

// The checks run in a fixed order: the client's state first, then the required member, then the
// label. None of them may open a span or send a request.
TEST_F(ClientFeaturesTest, AStreamedCallChecksItsRequiredMemberAndLabelsAfterTheInitialisedCheckAndSendsNothing) {
    VexaTest::ScopedRecordingLog log;
    // The test holds on to the provider it gives the client, so it can look at the spans while the
    // client is in use.
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    ClientFeaturesClient client(Vexa::Auth::VexaCredentials(kKeyId, kSecret), nullptr, config);

    const ClientFeaturesError missing = ErrorOf(client.UploadWidget(UploadWidgetRequest()));
    EXPECT_EQ(static_cast<int>(missing.GetErrorType()), 9);
    EXPECT_EQ(missing.GetExceptionName(), "MISSING_PARAMETER");
    EXPECT_EQ(missing.GetMessage(), "Missing required field [WidgetId]");
    EXPECT_FALSE(missing.ShouldRetry());
    // Asserted before the last entry is read, since back() on an empty vector is undefined.
    ASSERT_FALSE(log->Entries().empty());
    EXPECT_EQ(log->Entries().back().tag, "UploadWidget");
    EXPECT_EQ(log->Entries().back().message, "Required field: WidgetId, is not set");
    EXPECT_TRUE(telemetry->Spans().empty());
    EXPECT_EQ(Server().RequestCount(), 0u);

    // A label that is empty once its slashes are trimmed would address another resource.
    for (const char* label : {"", "/", "///"}) {
        const ClientFeaturesError empty = ErrorOf(client.UploadWidget(UploadWidgetRequest().WithWidgetId(label)));
        EXPECT_EQ(empty.GetExceptionName(), "INVALID_PARAMETER_VALUE");
        EXPECT_EQ(empty.GetMessage(), "Invalid value for field [WidgetId]: a path label may not be empty");
        EXPECT_EQ(log->Entries().back().message, "Invalid value for field: WidgetId, must not be empty");
    }
    EXPECT_TRUE(telemetry->Spans().empty());
    EXPECT_EQ(Server().RequestCount(), 0u);

    // A sent call opens its span under the operation's name.
    UploadWidgetRequest request;
    request.SetWidgetId("w");
    ASSERT_TRUE(client.UploadWidget(request).IsSuccess());
    // Exactly one span: the four refused calls before it, one without a member and three with an
    // empty label, left none behind.
    ASSERT_EQ(telemetry->Spans().size(), 1u);
    EXPECT_EQ(telemetry->Spans()[0].name, "ClientFeatures.UploadWidget");

    // A client that is not initialised refuses first, whatever the request lacks.
    ClientFeaturesClient::ShutdownSdkClient(&client, 0);
    // The request also lacks its WidgetId. If the member were checked first, the error here would
    // be MISSING_PARAMETER.
    const ClientFeaturesError refused = ErrorOf(client.UploadWidget(UploadWidgetRequest()));
    EXPECT_EQ(refused.GetExceptionName(), "NOT_INITIALIZED");
    EXPECT_EQ(refused.GetMessage(), "Client is not initialized or already terminated");
    // Still the single request of the successful call above.
    EXPECT_EQ(Server().RequestCount(), 1u);
}

TEST_F(ClientFeaturesTest, AStreamedCallReportsServiceErrorsThroughTheErrorTable) {
    auto client = MakeClient();
    signing.Answer(Response::Json(409, R"({"__type":"WidgetBusyException","message":"busy"})"));
    UploadWidgetRequest request;
    request.SetWidgetId("w");
    request.SetBody(TextBody("abc"));
    const ClientFeaturesError error = ErrorOf(client->UploadWidget(request));
    // The type comes from the service's own table, keyed by the name in the body. ShouldRetry
    // below is true for the same reason: the retry kind belongs to the table entry for this name.
    EXPECT_EQ(error.GetErrorType(), ClientFeaturesErrors::WIDGET_BUSY);
    EXPECT_EQ(error.GetMessage(), "busy");
    EXPECT_TRUE(error.ShouldRetry());
    EXPECT_EQ(error.GetResponseCode(), 409);
}

// A retryable answer repeats a body that can be rewound, whole; a body that can be read only once
// is not sent again (what is left of it would go out as if it were the body), the error stands.
TEST_F(ClientFeaturesTest, OnlyABodyThatCanBeRewoundIsRetried) {
    auto config = Config();
    // Set explicitly because the test depends on a strategy that retries; the busy error is one
    // that it accepts.
    config.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>();
    const ClientFeaturesClient client(Vexa::Auth::VexaCredentials(kKeyId, kSecret), nullptr, config);
    const Response busy = Response::Json(409, R"({"__type":"WidgetBusyException","message":"busy"})");

    const std::string text = VexaTest::GeneratedText(100000);
    // Only one busy answer is queued, so the repeated request gets the server's default success.
    Server().Enqueue(busy);
    UploadWidgetRequest rewindable;
    rewindable.SetWidgetId("w");
    rewindable.SetBody(TextBody(text));
    ASSERT_TRUE(client.UploadWidget(rewindable).IsSuccess());
    auto requests = Server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, text);
    // The second body is compared in full. A stream that was not rewound before the retry would
    // send nothing the second time, as the first attempt had read it to the end.
    EXPECT_EQ(requests[1].body, text);

    Server().Enqueue(busy);
    UploadWidgetRequest once;
    once.SetWidgetId("w");
    // Has the same length as the rewindable body and meets the same busy answer, so the difference
    // in outcome comes from the stream alone.
    once.SetBody(std::make_shared<VexaTest::GeneratedStream>(100000));
    const ClientFeaturesError error = ErrorOf(client.UploadWidget(once));
    EXPECT_EQ(error.GetErrorType(), ClientFeaturesErrors::WIDGET_BUSY);
    // Two requests from the first upload and one from this one. A repeat would make it 4, and the
    // default answer would have turned the error into a success.
    EXPECT_EQ(Server().RequestCount(), 3u);
}

// The model says "modeledErrors": false: the service error type has no modelled-error accessor.
namespace {
// The answer for types that lack the accessor, used whenever the specialisation below does not
// fit.
template <typename T, typename = void>
struct HasModeledError : std::false_type {};
// Chosen only if the call inside decltype is well-formed for a const T; otherwise substitution
// fails quietly and the primary template remains. Nothing is called, and int is merely some type
// argument to form the expression with.
template <typename T>
struct HasModeledError<T, std::void_t<decltype(std::declval<const T&>().template GetModeledError<int>())>>
    : std::true_type {};
// Checked while compiling, so an accessor that appears on this error type breaks the build before
// any test runs.
static_assert(!HasModeledError<Vexa::ClientFeatures::ClientFeaturesError>::value,
              "a service without modelled errors has no GetModeledError");
}  // namespace
