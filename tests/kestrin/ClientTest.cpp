// Client construction and V4 signing: the six constructors, where their credentials and endpoint
// provider come from, the signer's region and service, registration, the rule set and the span.

#include "ClientConstruction.h"
#include "KestrinFixture.h"
#include "NoMeterTelemetry.h"
#include "SpanEndings.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/utils/ComponentRegistry.h>
#include <vexa/kestrin/model/ListCollectorsRequest.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using KestrinTest::SigningServer;
using VexaTest::ConfigFor;
using VexaTest::kEnvKeyId;
using VexaTest::kEnvSecret;
using VexaTest::Registered;
using VexaTest::Response;
using EndpointProviderHandle = std::shared_ptr<KestrinClient::EndpointProviderType>;

namespace {

// These tests drive real KestrinClient objects against local servers and check what reaches the
// wire: a SigningServer is set up with the key pair or region it should accept, the client makes a
// List call, and the refusal count shows whether the signature matched. The two provider classes
// below stand in for a credentials source and an endpoint source. The first makes requests for
// credentials visible as a counter, the second changes what the signer is told. The later tests
// cover registration counts, endpoint resolution without a client, spans, and calls that must fail
// before anything is sent.
constexpr char kProviderKeyId[] = "AKIDPROVIDER";
constexpr char kProviderSecret[] = "secret-from-provider";

// A provider that counts how often the signer asks it for credentials.
class CountingProvider : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        ++calls;
        return {kProviderKeyId, kProviderSecret};
    }
    // Grows for the object's whole life and is never reset, so a test has to compare it with a
    // reading taken earlier.
    std::atomic<int> calls{0};
};

// Answers endpoints with an authentication scheme that names a signing region and service.
class SchemeEndpointProvider : public Endpoint::KestrinEndpointProvider {
public:
    // Leaves the resolving to the base class and only adds attributes to a successful outcome, so
    // the URL still follows the configuration. A failed outcome goes back unchanged, since it has
    // no result to decorate.
    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(
        const Vexa::Endpoint::EndpointParameters& parameters) const override {
        auto outcome = Endpoint::KestrinEndpointProvider::ResolveEndpoint(parameters);
        if (outcome.IsSuccess()) {
            Vexa::Internal::Endpoint::EndpointAuthScheme scheme;
            scheme.SetSigningRegion("south-7");
            scheme.SetSigningName("kestrin-alt");
            Vexa::Internal::Endpoint::EndpointAttributes attributes;
            attributes.authScheme = scheme;
            outcome.GetResult().SetAttributes(attributes);
        }
        return outcome;
    }
};

// True when the client's provider is a KestrinEndpointProvider or derives from it; a null handle
// or an unrelated provider type makes the cast yield null, hence false.
bool IsOwnProvider(KestrinClient& client) {
    return std::dynamic_pointer_cast<Endpoint::KestrinEndpointProvider>(client.accessEndpointProvider()) != nullptr;
}

}  // namespace

// Runs each constructor twice, with an empty and a filled endpoint provider handle, which makes
// twelve clients. The key pair in each row is what that constructor must sign with, and the server
// of that round accepts no other.
TEST(KestrinConstruction, SixConstructorsTakeCredentialsAndEndpointProviderFromTheirSource) {
    // Has to be in place before the first client is built: constructors 1 and 4 are given no
    // credentials, and their rows expect the environment's pair.
    VexaTest::ScopedEnvironmentCredentials environment("env-session");
    auto counting = std::make_shared<CountingProvider>();
    // Same object as counting, held through the base type the constructors take. Rows 3 and 6
    // share it, so its counter adds up over their rounds.
    std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> providerHandle = counting;

    struct Case {
        const char* label;
        const char* keyId;
        const char* secret;
        // False for constructors 4 to 6, whose lambdas ignore the handle; the loop then expects it
        // to be unchanged.
        bool takesEndpointProvider;
        // Builds the client from the configuration and (constructors 1 to 3) the endpoint provider handle.
        std::function<std::unique_ptr<KestrinClient>(const Vexa::Client::GenericClientConfiguration&, EndpointProviderHandle&)>
            make;
    };
    const std::vector<Case> cases{
        {"1: configuration, provider", kEnvKeyId, kEnvSecret, true,
         [](const auto& config, EndpointProviderHandle& handle) {
             // The handle is a reference to the loop's own variable, so moving from it here is
             // what lets the test see afterwards that it was emptied.
             return std::make_unique<KestrinClient>(config, std::move(handle));
         }},
        {"2: credentials, provider, configuration", KestrinTest::kAccessKeyId, KestrinTest::kSecretKey, true,
         [](const auto& config, EndpointProviderHandle& handle) {
             return std::make_unique<KestrinClient>(KestrinTest::Credentials(), std::move(handle), config);
         }},
        {"3: credentials provider, provider, configuration", kProviderKeyId, kProviderSecret, true,
         [&](const auto& config, EndpointProviderHandle& handle) {
             return std::make_unique<KestrinClient>(providerHandle, std::move(handle), config);
         }},
        {"4: client configuration", kEnvKeyId, kEnvSecret, false,
         [](const auto& config, EndpointProviderHandle&) {
             // The cast gives the argument the static type ClientConfiguration, so overload
             // resolution picks the constructor for the base type. It casts to a reference, so no
             // sliced copy is made here.
             return std::make_unique<KestrinClient>(static_cast<const Vexa::Client::ClientConfiguration&>(config));
         }},
        {"5: credentials, client configuration", KestrinTest::kAccessKeyId, KestrinTest::kSecretKey, false,
         [](const auto& config, EndpointProviderHandle&) {
             return std::make_unique<KestrinClient>(KestrinTest::Credentials(),
                                                    static_cast<const Vexa::Client::ClientConfiguration&>(config));
         }},
        {"6: credentials provider, client configuration", kProviderKeyId, kProviderSecret, false,
         [&](const auto& config, EndpointProviderHandle&) {
             return std::make_unique<KestrinClient>(providerHandle,
                                                    static_cast<const Vexa::Client::ClientConfiguration&>(config));
         }},
    };
    for (const auto& c : cases) {
        for (const bool giveProvider : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (giveProvider ? ", provider given" : ", empty provider handle"));
            // A new server for each round keeps the counts separate: one request and no refusals
            // can be expected without subtracting earlier rounds.
            SigningServer signing(c.keyId, c.secret);
            auto given = std::make_shared<Endpoint::KestrinEndpointProvider>();
            EndpointProviderHandle handle;
            if (giveProvider) handle = given;
            // Read before the client is built, so a request for credentials made during
            // construction would count as well as one made while signing.
            const int asked = counting->calls;

            auto client = c.make(ConfigFor(signing, KestrinTest::kRegion), handle);

            // Fatal, because the call further down needs a provider. It also covers the rounds
            // with an empty handle, where constructors 1 to 3 must come up with a provider
            // themselves.
            ASSERT_NE(client->accessEndpointProvider(), nullptr);
            EXPECT_TRUE(IsOwnProvider(*client));
            if (c.takesEndpointProvider && giveProvider) {
                EXPECT_EQ(client->accessEndpointProvider(), given);  // adopted
                EXPECT_EQ(handle, nullptr);                            // and the caller's handle left empty
            } else {
                // Reached when the handle was empty or the constructor takes none; in both cases
                // the client must hold a provider of its own, not the one made for this round.
                EXPECT_NE(client->accessEndpointProvider(), given);
                if (!c.takesEndpointProvider && giveProvider) {
                    EXPECT_EQ(handle, given);  // untouched
                }
            }

            auto outcome = client->ListCollectors(ListCollectorsRequest());
            EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError();
            EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal();
            EXPECT_EQ(signing.server.RequestCount(), 1u);
            // Compared as std::string because both sides are character pointers, and == on those
            // would compare addresses instead of text.
            const bool usesProvider = std::string(c.keyId) == kProviderKeyId;
            // Checks both directions: rows 3 and 6 must have asked the provider at least once, the
            // other rows not at all. How often it was asked is left open.
            EXPECT_EQ(counting->calls > asked, usesProvider);
        }
    }
}

TEST(KestrinConstruction, CredentialsAreCopiedAndTheSignerRegionIsDerivedFromTheRegionText) {
    // Later changes to the caller's credentials do not reach the client (constructors 2 and 5).
    SigningServer signing;
    Vexa::Auth::VexaCredentials credentials = KestrinTest::Credentials();
    KestrinClient second(credentials, nullptr, ConfigFor(signing, KestrinTest::kRegion));
    KestrinClient fifth(credentials, static_cast<const Vexa::Client::ClientConfiguration&>(
                                         ConfigFor(signing, KestrinTest::kRegion)));
    // Both clients already exist but have sent nothing yet. If either still referred to this
    // object, it would sign with the changed pair and the server would refuse it.
    credentials.SetVexaSecretKey("changed-secret");
    credentials.SetVexaAccessKeyId("AKIDCHANGED");
    EXPECT_TRUE(second.ListCollectors(ListCollectorsRequest()).IsSuccess());
    EXPECT_TRUE(fifth.ListCollectors(ListCollectorsRequest()).IsSuccess());
    EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal();
    // The last request came from the fifth client, so this shows the session token is carried
    // along with the key pair.
    EXPECT_EQ(signing.server.LastRequest().Header("x-vexa-security-token"), KestrinTest::kSessionToken);

    // The signer's region is ComputeSignerRegion of the region text, not the text itself: the server
    // checks "west-2" for "fips-west-2"; a client signing with the text is refused.
    const Vexa::Auth::VexaCredentials fixed = KestrinTest::Credentials();
    for (const std::string region : {"fips-west-2", "west-2-fips", "west-2"}) {
        SigningServer regional;
        KestrinClient client(fixed, nullptr, ConfigFor(regional, region));
        EXPECT_TRUE(client.ListCollectors(ListCollectorsRequest()).IsSuccess()) << region;
        EXPECT_EQ(regional.Refused(), 0) << region << ": " << regional.LastRefusal();
    }
    // The counter-check for the loop above: with "west-3" the same kind of server must refuse. One
    // refusal also shows that the request arrived and failed on its signature, not earlier in the
    // client.
    SigningServer other;
    KestrinClient client(fixed, nullptr, ConfigFor(other, "west-3"));
    EXPECT_FALSE(client.ListCollectors(ListCollectorsRequest()).IsSuccess());
    EXPECT_EQ(other.Refused(), 1);
}

TEST(KestrinConstruction, AnAuthenticationSchemeOfTheEndpointChoosesRegionAndSigningService) {
    VexaTest::LocalHttpServer server;
    // Accepts only signatures made for "south-7" and "kestrin-alt", the values
    // SchemeEndpointProvider sets. The configuration says "west-2", so the call can succeed only
    // if the scheme takes precedence over it.
    server.SetHandler([](const VexaTest::RecordedRequest& received) {
        const auto result = VexaTest::SignatureVerifier(KestrinTest::kAccessKeyId, KestrinTest::kSecretKey, "south-7",
                                                        "kestrin-alt")
                                .Verify({received.method, received.target, received.headers, received.body});
        return result.valid ? Response::Json(200, "{}") : Response::Text(403, result.reason);
    });
    Vexa::Client::GenericClientConfiguration config;
    config.region = "west-2";
    config.endpointOverride = server.BaseUrl();
    // Without retries, a 403 from the handler ends the call at the first attempt.
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    KestrinClient client(KestrinTest::Credentials(), std::make_shared<SchemeEndpointProvider>(), config);
    auto outcome = client.ListCollectors(ListCollectorsRequest());
    EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError();
}

TEST(KestrinConstruction, EveryClientRegistersUnderTheServiceNameAndDeregistersItself) {
    SigningServer signing;
    // The counts are compared with this baseline, so other clients registered in the process do
    // not disturb the test.
    const std::size_t before = Registered("kestrin");
    auto first = std::make_unique<KestrinClient>(KestrinTest::Credentials(), nullptr, ConfigFor(signing, "west-2"));
    auto second = std::make_unique<KestrinClient>(KestrinTest::Credentials(), nullptr, ConfigFor(signing, "west-2"));
    EXPECT_EQ(Registered("kestrin"), before + 2);
    first.reset();
    EXPECT_EQ(Registered("kestrin"), before + 1);
    // Destroying the first client must take away only its own entry and leave the second one
    // usable.
    EXPECT_TRUE(second->ListCollectors(ListCollectorsRequest()).IsSuccess());
    second.reset();
    EXPECT_EQ(Registered("kestrin"), before);
    EXPECT_STREQ(KestrinClient::GetServiceName(), "kestrin");
    EXPECT_STREQ(KestrinClient::GetAllocationTag(), "KestrinClient");
}

TEST(KestrinEndpoints, RuleSetDecidesBetweenOverrideRegionalUrlAndErrors) {
    // Uses a new provider each time, so no built-in parameter carries over from one case to the
    // next. The configuration must be loaded through InitBuiltInParameters before resolving,
    // because the call itself passes no parameters. URL and error are both returned as text, so
    // one comparison covers either outcome.
    const auto resolve = [](const std::string& region, bool fips, const std::string& override) {
        Vexa::Client::GenericClientConfiguration config;
        config.region = region;
        config.useFIPS = fips;
        config.endpointOverride = override;
        Endpoint::KestrinEndpointProvider provider;
        provider.InitBuiltInParameters(config, "kestrin");
        auto outcome = provider.ResolveEndpoint({});
        return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
    };
    // The override wins over the region and comes back with a slash added.
    EXPECT_EQ(resolve("north-1", false, "http://127.0.0.1:1"), "http://127.0.0.1:1/");
    EXPECT_EQ(resolve("north-1", true, "http://127.0.0.1:1"),
              "error: Invalid Configuration: FIPS and custom endpoint are not supported");
    EXPECT_EQ(resolve("", false, ""), "error: Invalid Configuration: Missing Region");
    // An unknown region gives the same message as an empty one.
    EXPECT_EQ(resolve("nowhere", false, ""), "error: Invalid Configuration: Missing Region");

    // The regional URLs: one service label, "-fips" appended to it when FIPS is on.
    const std::string plain = resolve("north-1", false, "");
    const std::string fips = resolve("north-1", true, "");
    ASSERT_EQ(plain.rfind("https://", 0), 0u) << plain;
    // Finds the end of the service label. The fatal check that follows matters because substr
    // would throw if the position were npos.
    const auto dot = plain.find(".north-1.");
    ASSERT_NE(dot, std::string::npos) << plain;
    EXPECT_EQ(fips, plain.substr(0, dot) + "-fips" + plain.substr(dot)) << fips;
}

TEST_F(KestrinClientTest, SpansAreNamedByTheServiceClientNameAndTheOperation) {
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    KestrinClient client(KestrinTest::Credentials(), nullptr, config);
    ASSERT_TRUE(client.ListEnvironments(ListEnvironmentsRequest()).IsSuccess());
    ASSERT_TRUE(client.ListCollectors(ListCollectorsRequest()).IsSuccess());
    const auto spans = telemetry->Spans();
    // Fatal, since the next lines index both spans. They are expected in the order of the calls.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].name, "Kestrin.ListEnvironments");
    EXPECT_EQ(spans[1].name, "Kestrin.ListCollectors");
}

// The V4-signed REST-JSON road.
TEST_F(KestrinClientTest, EveryRoadEndsTheCallsSpanOnceWithItsStatus) {
    using Configuration = Vexa::Client::GenericClientConfiguration;
    // The first callable makes the call, and the other three prepare the server for one ending
    // each: a 200 answer, a 400 service error and a dropped connection.
    VexaTest::ExpectEverySpanEndsOnce<Configuration>(
        Config(), "Kestrin.ListEnvironments",
        VexaTest::OperationRoads<Configuration>(
            [this](const Configuration& config) { return MakeClient(config)->ListEnvironments(ListEnvironmentsRequest()).IsSuccess(); },
            [this] { signing.Answer(VexaTest::Response::Json(200, "{}")); },
            [this] { signing.Answer(VexaTest::Response::Json(400, R"({"__type":"ValidationException","message":"no"})")); },
            [this] { Server().Enqueue(VexaTest::Response::Drop()); }));
}

TEST_F(KestrinClientTest, RefusesCallsWhenUninitialisedOrWithoutEndpointProvider) {
    VexaTest::ScopedRecordingLog log;
    auto client = MakeClient();
    // Empties the handle inside the client itself, which works because the accessor gives access
    // to the member and not to a copy.
    client->accessEndpointProvider().reset();
    auto noProvider = client->ListEnvironments(ListEnvironmentsRequest());
    ASSERT_FALSE(noProvider.IsSuccess());
    EXPECT_EQ(noProvider.GetError().GetErrorType(), KestrinErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(noProvider.GetError().GetMessage(), "Unexpected nullptr: m_endpointProvider");

    auto shutDown = MakeClient();
    // The client object outlives its shutdown, so the call after it is still valid and must come
    // back as an error outcome.
    KestrinClient::ShutdownSdkClient(shutDown.get(), -1);
    auto refused = shutDown->ListEnvironments(ListEnvironmentsRequest());
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.GetError().GetErrorType(), KestrinErrors::NOT_INITIALIZED);
    EXPECT_EQ(refused.GetError().GetResponseCode(), -1);
    EXPECT_FALSE(refused.GetError().ShouldRetry());
    // Covers both refusals: neither client may have reached the server.
    EXPECT_EQ(Server().RequestCount(), 0u);
}

TEST_F(KestrinClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    // The helper gets the operation's name, a way to run it with a configuration of its choosing,
    // and a way to read how many requests the server has seen.
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "ListEnvironments", [this](const auto& config) { return MakeClient(config)->ListEnvironments(ListEnvironmentsRequest()); },
        [this] { return Server().RequestCount(); });
}
