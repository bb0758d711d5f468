// The QuendelWeb client: its identity, the constructors' endpoint providers, registration, the
// client that cannot be initialised, and the endpoint rule set (FIPS, dual stack, both, override,
// missing and unknown regions).

#include "ClientConstruction.h"
#include "QuendelWebFixture.h"
#include "NoMeterTelemetry.h"

#include <vexa/core/utils/threading/Executor.h>
#include <vexa/quendelweb/model/GetWebAccountSettingsRequest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vexa::QuendelWeb;
using namespace Vexa::QuendelWeb::Model;
using QuendelWebTest::QuendelWebClientTest;
using QuendelWebTest::SigningServer;
using VexaTest::Registered;
using EndpointProviderHandle = std::shared_ptr<QuendelWebClient::EndpointProviderType>;

namespace {

// Binds the shared helper to this suite's region for the tests that run without the fixture. The
// configuration comes back by value, so a test can change its copy without touching another
// test's.
Vexa::Client::GenericClientConfiguration ConfigFor(const SigningServer& signing) {
    return VexaTest::ConfigFor(signing, QuendelWebTest::kRegion);
}

// The URL the library's own rule set gives, or "error: " and its message.
std::string Resolve(const std::string& region, bool fips, bool dualStack, const std::string& override = "") {
    // Each call starts from a fresh configuration and provider, so no flag, region or override of
    // one table row can reach the next.
    Vexa::Client::GenericClientConfiguration config;
    config.region = region;
    config.useFIPS = fips;
    config.useDualStack = dualStack;
    config.endpointOverride = override;
    Endpoint::QuendelWebEndpointProvider provider;
    // The region, both flags and the override reach the rules only through this call, so it has to
    // come before ResolveEndpoint, which gets no parameters of its own here.
    provider.InitBuiltInParameters(config, "quendel");
    auto outcome = provider.ResolveEndpoint({});
    // Folding both outcomes into one string lets a table row state either a URL or a failure in a
    // single column; the prefix keeps a message from being mistaken for a URL.
    return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
}

}  // namespace

TEST(QuendelWebConstruction, IdentityProvidersAndRegistration) {
    EXPECT_STREQ(QuendelWebClient::GetServiceName(), "quendel");
    EXPECT_STREQ(QuendelWebClient::GetAllocationTag(), "QuendelWebClient");

    SigningServer signing;
    // The count is taken before any client exists and later checks are relative to it, so clients
    // registered elsewhere in the process do not matter.
    const std::size_t before = Registered("quendel");
    auto given = std::make_shared<Endpoint::QuendelWebEndpointProvider>();
    // The constructor empties the handle it is given, while the first pointer still holds the
    // provider, so the identity check below has something to compare with.
    EndpointProviderHandle handle = given;
    // Constructor 2 adopts a given provider and leaves the caller's handle empty ...
    auto adopting = std::make_unique<QuendelWebClient>(QuendelWebTest::Credentials(), std::move(handle), ConfigFor(signing));
    EXPECT_EQ(adopting->accessEndpointProvider(), given);
    EXPECT_EQ(handle, nullptr);
    // ... builds its own for a null one; constructor 5 always builds its own.
    auto own = std::make_unique<QuendelWebClient>(QuendelWebTest::Credentials(), nullptr, ConfigFor(signing));
    // The cast makes make_unique forward a ClientConfiguration, which selects constructor 5. The
    // temporary behind the reference lives until the end of the full expression, long enough for
    // the construction.
    auto fifth = std::make_unique<QuendelWebClient>(
        QuendelWebTest::Credentials(), static_cast<const Vexa::Client::ClientConfiguration&>(ConfigFor(signing)));
    for (QuendelWebClient* client : {own.get(), fifth.get()}) {
        ASSERT_NE(client->accessEndpointProvider(), nullptr);
        EXPECT_NE(client->accessEndpointProvider(), given);
        // A non-null provider could still be of some other type; the cast succeeds only for the
        // service's own provider class.
        EXPECT_NE(std::dynamic_pointer_cast<Endpoint::QuendelWebEndpointProvider>(client->accessEndpointProvider()), nullptr);
        EXPECT_TRUE(client->GetWebAccountSettings(GetWebAccountSettingsRequest()).IsSuccess());
    }
    EXPECT_TRUE(adopting->GetWebAccountSettings(GetWebAccountSettingsRequest()).IsSuccess());
    // Checked once the three clients have each made a call, so a bad signature from whichever
    // constructor shows here with its reason.
    EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal();
    // Three clients are alive at this point: the adopting one, the one given null and the one from
    // constructor 5.
    EXPECT_EQ(Registered("quendel"), before + 3);
    // The clients are destroyed by hand, not at the end of the scope, so that the test can still
    // see the count fall back to its start value.
    adopting.reset();
    own.reset();
    fifth.reset();
    EXPECT_EQ(Registered("quendel"), before);
}

// A configuration whose executor factory gives nothing: the fatal message under the allocation
// tag, and a client that stays registered but refuses every call as not initialised.
TEST(QuendelWebConstruction, AClientWithoutExecutorIsNeverInitialised) {
    // The log has to be in place before the client is built, because the message is written during
    // construction.
    VexaTest::ScopedRecordingLog log;
    SigningServer signing;
    auto config = ConfigFor(signing);
    // Both sources of an executor must be closed: with only this pointer cleared, the client would
    // turn to the factory and get one there.
    config.executor = nullptr;
    config.configFactories.executorCreateFn = [] { return nullptr; };
    const std::size_t before = Registered("quendel");
    QuendelWebClient client(QuendelWebTest::Credentials(), nullptr, config);
    EXPECT_EQ(Registered("quendel"), before + 1);
    // The checks on tag and level run only for a matching entry, so without this flag a missing
    // message would let the loop pass unnoticed.
    bool logged = false;
    for (const auto& e : log->Entries()) {
        if (e.message == "Failed to initialize client: config is missing Executor or executorCreateFn") {
            logged = true;
            EXPECT_EQ(e.tag, "QuendelWebClient");
            EXPECT_EQ(e.level, Vexa::Utils::Logging::LogLevel::Fatal);
        }
    }
    EXPECT_TRUE(logged);
    const auto outcome = client.GetWebAccountSettings(GetWebAccountSettingsRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), QuendelWebErrors::NOT_INITIALIZED);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED");
    // A count of zero shows that the call was turned down before anything reached the network.
    EXPECT_EQ(signing.server.RequestCount(), 0u);
}

// Without an executor the factory is called twice: the first executor is released at once and
// the second is the one the client keeps; a host's own executor is used as it is.
TEST(QuendelWebConstruction, TheExecutorFactoryRunsTwiceAndTheSecondExecutorIsKept) {
    SigningServer signing;
    auto config = ConfigFor(signing);
    config.executor = nullptr;
    // Weak pointers observe the executors without owning them; shared ones would keep both alive
    // and expired() could never become true.
    std::vector<std::weak_ptr<Vexa::Utils::Threading::Executor>> made;
    // Each run appends its executor, so the index in the vector is the order of the calls: entry 0
    // is the first run, entry 1 the second.
    config.configFactories.executorCreateFn = [&made] {
        auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
        made.push_back(executor);
        return executor;
    };
    {
        // The inner scope ends the client's life before the check after it, which shows that
        // nothing else, the configuration included, still holds the second executor.
        QuendelWebClient client(QuendelWebTest::Credentials(), nullptr, config);
        // A fatal check, since the next lines index entries 0 and 1.
        ASSERT_EQ(made.size(), 2u);
        EXPECT_TRUE(made[0].expired());
        EXPECT_FALSE(made[1].expired());
        EXPECT_TRUE(client.GetWebAccountSettings(GetWebAccountSettingsRequest()).IsSuccess());
    }
    EXPECT_TRUE(made[1].expired());  // released with the client

    // The factory is still set in this configuration, so a count that stays at 2 shows that a
    // given executor keeps it from running at all.
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    QuendelWebClient shared(QuendelWebTest::Credentials(), nullptr, config);
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal();
}

// The rows also fix which rule wins. An override with both flags set reports the FIPS conflict, so
// that check comes before the dual-stack one. An override needs no region, and one without a path
// gains a closing slash while one ending in "/base" comes back unchanged. An unknown region gives
// the same message as an empty one.
TEST(QuendelWebEndpoints, RuleSetDecidesBetweenOverrideRegionalUrlsAndErrors) {
    const struct {
        const char* label;
        std::string region;
        bool fips;
        bool dualStack;
        std::string override;
        std::string expected;
    } cases[] = {
        {"plain", "north-1", false, false, "", "https://quendel.north-1.vexacloud.example/"},
        {"FIPS", "north-1", true, false, "", "https://quendel-fips.north-1.vexacloud.example/"},
        {"dual stack", "north-1", false, true, "", "https://quendel.north-1.api.vexacloud.example/"},
        {"both", "north-1", true, true, "", "https://quendel-fips.north-1.api.vexacloud.example/"},
        {"FIPS-only partition, FIPS", "gov-west-1", true, false, "", "https://quendel-fips.gov-west-1.gov.vexacloud.example/"},
        {"FIPS-only partition, both", "gov-west-1", true, true, "",
         "error: FIPS and DualStack are enabled, but this partition does not support one or both"},
        {"FIPS-only partition, dual stack", "gov-west-1", false, true, "",
         "error: DualStack is enabled but this partition does not support DualStack"},
        {"partition without FIPS", "iso-east-1", true, false, "",
         "error: FIPS is enabled but this partition does not support FIPS"},
        {"override", "north-1", false, false, "http://127.0.0.1:1", "http://127.0.0.1:1/"},
        {"override without region", "", false, false, "http://127.0.0.1:1/base", "http://127.0.0.1:1/base"},
        {"override with FIPS and dual stack", "north-1", true, true, "http://127.0.0.1:1",
         "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
        {"override with dual stack", "north-1", false, true, "http://127.0.0.1:1",
         "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
        {"no region", "", false, false, "", "error: Invalid Configuration: Missing Region"},
        {"unknown region", "nowhere", false, false, "", "error: Invalid Configuration: Missing Region"},
        {"region that is no host label", "north-1.evil.example", false, false, "", "error: Invalid Configuration: Missing Region"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Resolve(c.region, c.fips, c.dualStack, c.override), c.expected) << c.label;
    }
}

// A rule-set error reaches the caller as the operation's endpoint-resolution error; nothing is sent.
TEST_F(QuendelWebClientTest, AnEndpointErrorIsTheOperationsError) {
    // The fixture's configuration already overrides the endpoint to reach the local server, so
    // turning on FIPS is enough to trigger the conflict.
    auto config = Config();
    config.useFIPS = true;
    QuendelWebClient client(QuendelWebTest::Credentials(), nullptr, config);
    const auto outcome = client.GetWebAccountSettings(GetWebAccountSettingsRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), QuendelWebErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid Configuration: FIPS and custom endpoint are not supported");
    // The error comes from the configuration, so repeating the call would only fail again in the
    // same way.
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    EXPECT_EQ(Server().RequestCount(), 0u);

    // OverrideEndpoint points a client elsewhere: here back at the signing server after a bad start.
    auto moved = Config();
    moved.endpointOverride = "http://127.0.0.1:1";
    QuendelWebClient elsewhere(QuendelWebTest::Credentials(), nullptr, moved);
    // The new endpoint must be set before the call. Had the start value stayed in force, the
    // request would not have reached this server and the count below would be 0.
    elsewhere.OverrideEndpoint(Server().BaseUrl());
    EXPECT_TRUE(elsewhere.GetWebAccountSettings(GetWebAccountSettingsRequest()).IsSuccess());
    // Exactly one, because the client with the endpoint error above added nothing to the same
    // server's count.
    EXPECT_EQ(Server().RequestCount(), 1u);
}

// The helper gets callables instead of results: the first builds a client from whatever
// configuration the helper passes and makes the call, the second reads the request count at the
// moment the helper asks for it.
TEST_F(QuendelWebClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "GetWebAccountSettings", [this](const auto& config) { return MakeClient(config)->GetWebAccountSettings(GetWebAccountSettingsRequest()); },
        [this] { return Server().RequestCount(); });
}

// A way to make the client is passed, not a finished client, so the helper decides which
// configuration it is built from and when.
TEST_F(QuendelWebClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [this](const auto& config) { return MakeClient(config); });
}
