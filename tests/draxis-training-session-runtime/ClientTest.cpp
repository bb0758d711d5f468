// Client construction and signing: the six constructors, where their credentials and endpoint
// provider come from, the signer the two roads use, destruction through the pagination base.

#include "ClientConstruction.h"
#include "DraxisFixture.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeEndpointProvider.h>
#include <vexa/draxistrainingsessionruntime/model/ExecuteSamplingOperationRequest.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionRequest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace Vexa::DraxisTrainingSessionRuntime;
using namespace Vexa::DraxisTrainingSessionRuntime::Model;
using Client = DraxisTrainingSessionRuntimeClient;
using VexaTest::Response;

namespace {

// These tests build clients against a local HTTP server that verifies each request's signature, so
// a successful call proves which key pair, region and service the client signed with. The server's
// expectations are plain fields that a test changes between calls, and they must be set before the
// request they apply to. Other tests watch registration counts, executors and log entries, while
// the error type is checked at compile time.
constexpr char kProviderKeyId[] = "AKIDPROVIDER";
constexpr char kProviderSecret[] = "secret-from-provider";

// Supplies a fixed key pair, so a server told to expect that pair shows whether a client really
// signs with what its provider returns.
class FixedProvider : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override { return {kProviderKeyId, kProviderSecret}; }
};

// Answers endpoints with an authentication scheme naming another signing region and service.
class SchemeEndpointProvider : public Endpoint::DraxisTrainingSessionRuntimeEndpointProvider {
public:
    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Vexa::Endpoint::EndpointParameters& parameters) const override {
        // The base class resolves first, so the address still follows its rules and reaches the
        // test server. Only the attributes are set here, and a failed outcome passes through
        // untouched because it holds no endpoint.
        auto outcome = Endpoint::DraxisTrainingSessionRuntimeEndpointProvider::ResolveEndpoint(parameters);
        if (outcome.IsSuccess()) {
            Vexa::Internal::Endpoint::EndpointAuthScheme scheme;
            scheme.SetSigningRegion("south-7");
            scheme.SetSigningName("draxis-alt");
            Vexa::Internal::Endpoint::EndpointAttributes attributes;
            attributes.authScheme = scheme;
            outcome.GetResult().SetAttributes(attributes);
        }
        return outcome;
    }
};

// A server that accepts a request signed by `keyId` for (region, service) and refuses others.
class CheckingServer {
public:
    CheckingServer() {
        // The handler captures this and reads the four expectation fields anew for each request,
        // which is why a test can change them under a living client. The object must stay where it
        // was built, as a copy would leave the handler bound to the old one.
        server.SetHandler([this](const VexaTest::RecordedRequest& received) {
            const auto result = VexaTest::SignatureVerifier(keyId, secret, region, service)
                                    .Verify({received.method, received.target, received.headers, received.body});
            // A refusal carries the verifier's reason as its body, to help explain a failed call.
            return result.valid ? Response::Json(200, "{}") : Response::Text(403, result.reason);
        });
    }
    Vexa::Client::ClientConfiguration Config() const {
        Vexa::Client::ClientConfiguration config;
        config.region = DraxisTest::kRegion;
        config.endpointOverride = server.BaseUrl();
        // Without retries a refused request fails at once instead of being sent again.
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        return config;
    }

    // The expectation fields stand before the server so that they are destroyed after it; the
    // handler must not outlive what it reads.
    std::string keyId = DraxisTest::kAccessKeyId;
    std::string secret = DraxisTest::kSecretKey;
    std::string region = Vexa::Region::ComputeSignerRegion(DraxisTest::kRegion);
    std::string service = "draxis";
    VexaTest::LocalHttpServer server;
};

// Makes one JSON call and records the client's error as a test failure. Use it only where success
// is expected: a test that wants a refusal calls the operation directly, or the expected error
// would itself fail the test.
bool Calls(const Client& client) {
    auto outcome = client.ExecuteSamplingOperation(ExecuteSamplingOperationRequest().WithTrainingSessionName("s"));
    if (!outcome.IsSuccess()) ADD_FAILURE() << outcome.GetError();
    return outcome.IsSuccess();
}

}  // namespace

TEST(DraxisConstruction, SixConstructorsTakeCredentialsAndEndpointProviderFromTheirSource) {
    CheckingServer checking;
    const auto core = checking.Config();
    // Both configuration kinds come from the same core values, so every constructor reaches the
    // same server.
    const Vexa::Client::GenericClientConfiguration generic(core);
    const auto provider = std::make_shared<FixedProvider>();
    using Handle = std::shared_ptr<Client::EndpointProviderType>;

    // Credentials given, provider given: constructors 2 and 5 (credentials), 3 and 6 (provider).
    struct Case {
        const char* name;
        // Selects which key pair the server expects for this constructor.
        bool fromProvider;
        // The factories capture by reference, so they must run while the provider and both
        // configurations are in scope.
        std::function<std::unique_ptr<Client>()> make;
    };
    const std::vector<Case> cases{
        {"2", false, [&] { return std::make_unique<Client>(DraxisTest::Credentials(), nullptr, generic); }},
        {"3", true, [&] { return std::make_unique<Client>(provider, nullptr, generic); }},
        {"5", false, [&] { return std::make_unique<Client>(DraxisTest::Credentials(), core); }},
        {"6", true, [&] { return std::make_unique<Client>(provider, core); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expectation is set before the call. For case "3" the server wants AKIDPROVIDER, so a
        // client that ignored its provider and signed with another key would get a 403 and Calls
        // would return false.
        checking.keyId = c.fromProvider ? kProviderKeyId : DraxisTest::kAccessKeyId;
        checking.secret = c.fromProvider ? kProviderSecret : DraxisTest::kSecretKey;
        auto client = c.make();
        // The cast yields null both for a missing provider and for one of another type, so one
        // check covers both.
        EXPECT_NE(std::dynamic_pointer_cast<Endpoint::DraxisTrainingSessionRuntimeEndpointProvider>(
                      client->accessEndpointProvider()),
                  nullptr);
        EXPECT_TRUE(Calls(*client));
    }

    // A host's provider is taken over (the argument is left empty); a null one is replaced.
    Handle own = std::make_shared<Endpoint::DraxisTrainingSessionRuntimeEndpointProvider>();
    // The address is taken before the move, because afterwards own is empty and there would be
    // nothing to compare.
    const auto* ownAddress = own.get();
    // Set explicitly so that this part does not depend on which case the loop ran last.
    checking.keyId = kProviderKeyId;
    checking.secret = kProviderSecret;
    Client adopting(provider, std::move(own), generic);
    EXPECT_EQ(adopting.accessEndpointProvider().get(), ownAddress);
    EXPECT_TRUE(Calls(adopting));
    Client replacing(provider, Handle(), generic);
    EXPECT_NE(replacing.accessEndpointProvider(), nullptr);
}

// The JSON road signs for the endpoint's authentication scheme; the sampling road keeps the
// signer's own region and service whatever the endpoint says.
TEST(DraxisConstruction, OnlyTheJsonRoadFollowsTheEndpointsAuthenticationScheme) {
    CheckingServer checking;
    // The endpoint names south-7 and draxis-alt while the server still expects its defaults, so
    // the two roads must get opposite results.
    Client client(DraxisTest::Credentials(), std::make_shared<SchemeEndpointProvider>(),
                  Vexa::Client::GenericClientConfiguration(checking.Config()));
    SampleTrainingSessionRequest sample;
    sample.SetTrainingSessionName("s");
    sample.SetBody(DraxisTest::TextBody("x"));
    EXPECT_TRUE(client.SampleTrainingSession(sample).IsSuccess());
    EXPECT_FALSE(client.ExecuteSamplingOperation(ExecuteSamplingOperationRequest().WithTrainingSessionName("s")).IsSuccess());

    // Only the server's expectation changes, not the client. Both results must now flip, which
    // ties the earlier refusal to the signing scope rather than to some other fault in the
    // request.
    checking.region = "south-7";
    checking.service = "draxis-alt";
    EXPECT_TRUE(Calls(client));
    EXPECT_FALSE(client.SampleTrainingSession(sample).IsSuccess());
}

TEST(DraxisConstruction, TheClientCanBeDestroyedThroughItsPaginationBase) {
    CheckingServer checking;
    const auto registered = [] { return VexaTest::Registered("draxis"); };
    // The count is compared with its starting value, so clients registered elsewhere do not
    // matter.
    const auto before = registered();
    // Owning the client through the base pointer makes the reset delete it as a base object, which
    // is defined behaviour only with a virtual base destructor.
    std::unique_ptr<DraxisTrainingSessionRuntimePaginationBase<Client>> base =
        std::make_unique<Client>(DraxisTest::Credentials(), checking.Config());
    EXPECT_EQ(registered(), before + 1);
    base.reset();  // the whole client goes: it deregisters (and ASan sees no leak or mismatch)
    EXPECT_EQ(registered(), before);
    EXPECT_STREQ(Client::GetServiceName(), "draxis");
    EXPECT_STREQ(Client::GetAllocationTag(), "DraxisTrainingSessionRuntimeClient");
}

// Without an executor, init calls the factory twice: the first executor is released at once and
// the second is kept; a factory that yields nothing leaves the client uninitialised.
TEST(DraxisConstruction, InitCallsTheExecutorFactoryTwiceAndKeepsTheSecond) {
    CheckingServer checking;
    auto config = checking.Config();
    config.executor = nullptr;
    // Weak pointers record each executor without keeping it alive; shared ones would stop the
    // first from ever expiring.
    std::vector<std::weak_ptr<Vexa::Utils::Threading::Executor>> made;
    config.configFactories.executorCreateFn = [&made]() -> std::shared_ptr<Vexa::Utils::Threading::Executor> {
        auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
        made.push_back(executor);
        return executor;
    };
    const Client client(DraxisTest::Credentials(), config);
    // Asserted rather than expected, because the next lines index both elements.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0].expired());
    EXPECT_FALSE(made[1].expired());
    EXPECT_TRUE(Calls(client));

    // Recording starts before the second client is built, so its initialisation message is caught.
    VexaTest::ScopedRecordingLog log;
    config.configFactories.executorCreateFn = [] { return std::shared_ptr<Vexa::Utils::Threading::Executor>(); };
    const Client uninitialised(DraxisTest::Credentials(), config);
    // Stops the test here if nothing was logged, since back() on an empty list is undefined.
    ASSERT_FALSE(log->Entries().empty());
    EXPECT_EQ(log->Entries().back().tag, "DraxisTrainingSessionRuntimeClient");
    EXPECT_EQ(log->Entries().back().message, "Failed to initialize client: config is missing Executor or executorCreateFn");
    // Construction does not report the failure to its caller; it shows up as an error outcome once
    // an operation is called.
    auto outcome = uninitialised.ExecuteSamplingOperation(ExecuteSamplingOperationRequest().WithTrainingSessionName("s"));
    EXPECT_EQ(DraxisTest::ErrorOf(outcome).GetExceptionName(), "NOT_INITIALIZED");
}

// The service models no error structures: its error type is the core error value over its own
// enumeration, without a modelled-error accessor.
namespace {
// The fallback, chosen when the specialisation below does not fit the type.
template <typename T, typename = void>
struct HasModeledError : std::false_type {};
// Chosen only if GetModeledError<int>() can be called on a const T. Otherwise substitution fails
// quietly and the fallback answers false, with no compile error.
template <typename T>
struct HasModeledError<T, std::void_t<decltype(std::declval<const T&>().template GetModeledError<int>())>>
    : std::true_type {};
static_assert(!HasModeledError<DraxisTrainingSessionRuntimeError>::value, "no GetModeledError");
static_assert(std::is_base_of<Vexa::Client::VexaError<DraxisTrainingSessionRuntimeErrors>,
                              DraxisTrainingSessionRuntimeError>::value,
              "the error type is the core error value over the service's enumeration");
}  // namespace

using DraxisTest::DraxisClientTest;

TEST_F(DraxisClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    // The callback must build from the configuration it is handed, not from a fresh Config(), or
    // the check would be watching a client made from other settings.
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [this](const auto& config) { return MakeClient(config); });
}
