// The event-bus client itself: its configuration type, the endpoint provider that its six
// constructors adopt or create, the built-ins that init fills from the configuration with the
// signing name "events", resolution through a real call, and a client whose init failed.

#include "CorvaneFixture.h"
#include "NoMeterTelemetry.h"
#include "SpanEndings.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/corvanev2/CorvaneV2ClientConfiguration.h>
#include <vexa/corvanev2/CorvaneV2EndpointProvider.h>
#include <vexa/corvanev2/model/DescribeEventSourceRequest.h>
#include <vexa/corvanev2/model/ListEventBusesRequest.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>
#include <vexa/corvanev2/model/PutResourcePolicyRequest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Vexa::CorvaneV2;
using namespace Vexa::CorvaneV2::Model;
using CorvaneTest::Cbor;
using CorvaneTest::CorvaneClientTest;
using Vexa::Endpoint::EndpointParameters;
using Level = Vexa::Utils::Logging::LogLevel;
using VexaTest::Response;
using ProviderHandle = std::shared_ptr<CorvaneV2Client::EndpointProviderType>;

namespace {

// The library's provider, resolving by its rule set; it records the service name that init passes,
// and each URL it resolved, and then sends the call to the local server instead.
class RecordingProvider : public Endpoint::CorvaneV2EndpointProvider {
public:
    // Takes the text by value and moves it in. The address is what a successful resolution is
    // answered with, so it must be that of a server that is already listening.
    explicit RecordingProvider(std::string localUrl) : m_localUrl(std::move(localUrl)) {}

    // The lock covers only the recording; the library's own fill runs after it is released and
    // still receives the unchanged arguments, so the built-ins are those a plain provider would
    // hold.
    void InitBuiltInParameters(const CorvaneV2ClientConfiguration& config, const std::string& serviceName) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_serviceNames.push_back(serviceName);
        }
        Endpoint::CorvaneV2EndpointProvider::InitBuiltInParameters(config, serviceName);
    }

    // The rule set runs first, so what is recorded is its true result. A failure is noted with the
    // prefix "error: " and returned untouched, which lets the client see the real error; only a
    // success is swapped for the local address.
    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& params) const override {
        auto outcome = Endpoint::CorvaneV2EndpointProvider::ResolveEndpoint(params);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!outcome.IsSuccess()) {
            m_resolved.push_back("error: " + outcome.GetError().GetMessage());
            return outcome;
        }
        m_resolved.push_back(outcome.GetResult().GetURL());
        // Only the local URL goes into the new endpoint; nothing else of the resolved one is
        // carried over.
        return Vexa::Endpoint::VexaEndpoint(Vexa::Http::URI(m_localUrl));
    }

    // Returns a copy made under the lock, so a test can compare it at leisure.
    std::vector<std::string> ServiceNames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_serviceNames;
    }
    std::vector<std::string> Resolved() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resolved;
    }

private:
    const std::string m_localUrl;
    // Mutable because const methods lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_serviceNames;
    // Mutable because ResolveEndpoint is const and still appends here; the service names are
    // written from a non-const method and need no such mark.
    mutable std::vector<std::string> m_resolved;
};

}  // namespace

TEST_F(CorvaneClientTest, CallsResolveWithTheConfiguredAccountAndTheRequestsBusName) {
    struct Case {
        const char* accountId;
        const char* mode;
        std::vector<std::string> expected;  // PutEvents with a bus of another account, DescribeEventSource
    };
    // In the first row PutEvents takes account 444455556666 from its bus name, ahead of the
    // configured 111122223333, while DescribeEventSource names no bus and falls back to the
    // configured one. "disabled" drops the account from both hosts. Without a configured account
    // the bus name still supplies one under "preferred", but an empty mode gives the regional host
    // even then.
    const Case cases[] = {
        {"111122223333", "preferred",
         {"https://444455556666.eventsv2.north-1.vexacloud.example/", "https://111122223333.eventsv2.north-1.vexacloud.example/"}},
        {"111122223333", "disabled",
         {"https://eventsv2.north-1.vexacloud.example/", "https://eventsv2.north-1.vexacloud.example/"}},
        {"", "preferred",
         {"https://444455556666.eventsv2.north-1.vexacloud.example/", "https://eventsv2.north-1.vexacloud.example/"}},
        {"", "", {"https://eventsv2.north-1.vexacloud.example/", "https://eventsv2.north-1.vexacloud.example/"}},
    };
    // Set once for the whole loop: the same body answers both operations in all four cases.
    signing.Answer(Response::Cbor(200, Cbor(R"({"FailedEntryCount": 0})")));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.accountId) + "/" + c.mode);
        auto config = Config();
        // Cleared so that the host is worked out from region, account and mode instead of being a
        // fixed address.
        config.endpointOverride.clear();
        config.accountId = c.accountId;
        config.accountIdEndpointMode = c.mode;
        auto provider = std::make_shared<RecordingProvider>(Server().BaseUrl());
        // The handle is converted to a temporary pointer of the client's provider type, so the
        // test's own one stays valid for the checks that follow.
        CorvaneV2Client client(CorvaneTest::Credentials(), provider, config);
        // Exactly one entry: construction fills the built-ins once, and with the signing name
        // "events", not the "eventsv2" seen in the host names.
        EXPECT_EQ(provider->ServiceNames(), std::vector<std::string>{"events"});

        // The server outlives each case, so the count is compared with its value at the start of
        // this one.
        const std::size_t before = Server().RequestCount();
        EXPECT_TRUE(client.PutEvents(PutEventsRequest().WithEventBusKelm("kelm:vexa:events:north-1:444455556666:event-bus/b"))
                        .IsSuccess());
        EXPECT_TRUE(client.DescribeEventSource(DescribeEventSourceRequest().WithEventSourceKelm("kelm:src")).IsSuccess());
        EXPECT_EQ(provider->Resolved(), c.expected);
        // Two more requests for two calls means that neither was retried.
        EXPECT_EQ(Server().RequestCount(), before + 2);
        EXPECT_EQ(Server().LastRequest().target, std::string(CorvaneTest::kOperationPath) + "DescribeEventSource");
    }
}

TEST_F(CorvaneClientTest, AFailedResolutionIsAnEndpointErrorAndNothingIsSent) {
    VexaTest::ScopedRecordingLog log(Level::Error);
    auto config = Config();
    config.endpointOverride.clear();
    // No account together with "required" is the pair that the rule set refuses; under "preferred"
    // an empty account would just give the regional host.
    config.accountId = "";
    config.accountIdEndpointMode = "required";
    CorvaneV2Client client(CorvaneTest::Credentials(), nullptr, config);

    // A policy request publishes its resource under the bus name; one of another service is not used.
    auto outcome = client.PutResourcePolicy(PutResourcePolicyRequest().WithResourceKelm("kelm:vexa:queues:north-1:4:q"));
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CorvaneV2Errors::ENDPOINT_RESOLUTION_FAILURE);
    // The type is compared in the service's own enumeration, but the name keeps the spelling of
    // the core one.
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
    EXPECT_EQ(outcome.GetError().GetMessage(),
              "AccountIdEndpointMode is required but no AccountID was provided or able to be loaded");
    // The same inputs would fail in the same way again, so a retry could not help.
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    EXPECT_EQ(Server().RequestCount(), 0u);
    bool logged = false;
    // Level, tag and text have to match within one entry, which a search for the text alone would
    // not prove.
    for (const auto& entry : log->Entries()) {
        logged = logged || (entry.level == Level::Error && entry.tag == "PutResourcePolicy" &&
                            entry.message.find("AccountIdEndpointMode is required") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

TEST_F(CorvaneClientTest, ConstructorsAdoptTheHostsProviderOrCreateTheirOwn) {
    const auto credentials = CorvaneTest::Credentials();
    const auto credentialsProvider = std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(credentials);
    const auto config = Config();
    // The same object seen as its base type, which makes the calls below choose the constructors
    // that take a core configuration.
    const Vexa::Client::ClientConfiguration& core = config;

    ProviderHandle mine = std::make_shared<Endpoint::CorvaneV2EndpointProvider>();
    // Noted before the move, because the handle is empty afterwards; it serves only to compare
    // addresses.
    const auto* given = mine.get();
    CorvaneV2Client adopting(credentialsProvider, std::move(mine), config);
    EXPECT_EQ(mine, nullptr);  // taken over
    EXPECT_EQ(adopting.accessEndpointProvider().get(), given);

    std::vector<std::unique_ptr<CorvaneV2Client>> clients;
    // These five and the adopting client cover the six constructors. The first three pass or imply
    // no usable provider of the host's, and the last two likewise leave the client to create one.
    clients.push_back(std::make_unique<CorvaneV2Client>(config, nullptr));
    clients.push_back(std::make_unique<CorvaneV2Client>(credentials, nullptr, config));
    clients.push_back(std::make_unique<CorvaneV2Client>(core));
    clients.push_back(std::make_unique<CorvaneV2Client>(credentials, core));
    clients.push_back(std::make_unique<CorvaneV2Client>(credentialsProvider, core));
    for (auto& client : clients) {
        // The cast yields null both for a missing provider and for one of another type, so this
        // one check covers both.
        ASSERT_NE(dynamic_cast<Endpoint::CorvaneV2EndpointProvider*>(client->accessEndpointProvider().get()), nullptr);
    }
    signing.Answer(Response::Cbor(200, Cbor("{}")));
    // Clients 0 and 2 were given no credentials, so the calls are made with 1, 3 and 4, and with
    // the adopting client.
    EXPECT_TRUE(clients[1]->ListEventBuses(ListEventBusesRequest()).IsSuccess());
    EXPECT_TRUE(clients[3]->ListEventBuses(ListEventBusesRequest()).IsSuccess());
    EXPECT_TRUE(clients[4]->ListEventBuses(ListEventBusesRequest()).IsSuccess());
    EXPECT_TRUE(adopting.ListEventBuses(ListEventBusesRequest()).IsSuccess());
    EXPECT_STREQ(CorvaneV2Client::GetServiceName(), "events");
    EXPECT_STREQ(CorvaneV2Client::GetAllocationTag(), "CorvaneV2Client");

    // Without a provider, an override is logged under the service name and nothing else happens.
    VexaTest::ScopedRecordingLog log(Level::Fatal);
    // The accessor hands out the client's own pointer by reference, so this empties the member
    // itself. It comes after the last call made through this client.
    adopting.accessEndpointProvider().reset();
    adopting.OverrideEndpoint("https://elsewhere.example");
    // An assertion that stops the test, since the lines below index the first entry.
    ASSERT_EQ(log->Entries().size(), 1u);
    EXPECT_EQ(log->Entries()[0].tag, "events");
    EXPECT_EQ(log->Entries()[0].message, "Unexpected nullptr: m_endpointProvider");
}

TEST(CorvaneConfiguration, ConstructorsKeepTheCoreSettings) {
    // A null profile name is the default profile, not undefined behaviour.
    const CorvaneV2ClientConfiguration unnamed(static_cast<const char*>(nullptr), false);
    const CorvaneV2ClientConfiguration named("default", true);
    // The two are compared with each other, so the test depends on no particular region.
    EXPECT_EQ(unnamed.region, named.region);

    Vexa::Client::ClientConfiguration core;
    core.region = "gov-west-1";
    core.accountId = "111122223333";
    core.accountIdEndpointMode = "required";
    core.useFIPS = true;
    const CorvaneV2ClientConfiguration copied(core);
    EXPECT_EQ(copied.region, "gov-west-1");
    EXPECT_EQ(copied.accountId, "111122223333");
    EXPECT_EQ(copied.accountIdEndpointMode, "required");
    EXPECT_TRUE(copied.useFIPS);

    // An account id without a mode: the rule set uses the regional endpoint.
    CorvaneV2ClientConfiguration accountOnly;
    accountOnly.region = "north-1";
    accountOnly.accountId = "111122223333";
    accountOnly.accountIdEndpointMode = "";
    Endpoint::CorvaneV2EndpointProvider provider;
    provider.InitBuiltInParameters(accountOnly, "events");
    // The empty parameter list leaves the built-ins as the only input to the rules.
    EXPECT_EQ(provider.ResolveEndpoint({}).GetResult().GetURL(), "https://eventsv2.north-1.vexacloud.example/");
    // Filling again with empty texts removes nothing that is there.
    accountOnly.accountId = "";
    accountOnly.accountIdEndpointMode = "required";
    provider.InitBuiltInParameters(accountOnly, "events");
    // The account from the first fill is still there, while the mode, which was not empty, has
    // been replaced. Had the empty account erased the old one, "required" would make this
    // resolution fail.
    EXPECT_EQ(provider.ResolveEndpoint({}).GetResult().GetURL(), "https://111122223333.eventsv2.north-1.vexacloud.example/");
}

TEST_F(CorvaneClientTest, AClientWhoseInitFailedRefusesEveryCallAndSendsNothing) {
    VexaTest::ScopedRecordingLog log(Level::Error);
    auto config = Config();
    // Both sources of an executor are taken away: the ready one here, and the factory below, which
    // returns a null pointer.
    config.executor.reset();
    int factoryCalls = 0;
    config.configFactories.executorCreateFn = [&factoryCalls] {
        ++factoryCalls;
        return std::shared_ptr<Vexa::Utils::Threading::Executor>();
    };
    // The constructor does not report the failure to its caller; it shows in the log and in the
    // outcome of later calls.
    CorvaneV2Client client(CorvaneTest::Credentials(), nullptr, config);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_TRUE(log->Contains("Failed to initialize client: config is missing Executor or executorCreateFn"));

    auto outcome = client.PutEvents(PutEventsRequest().WithEventBusKelm("b"));
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), CorvaneV2Errors::NOT_INITIALIZED);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED");
    EXPECT_EQ(outcome.GetError().GetMessage(), "Client is not initialized or already terminated");
    EXPECT_TRUE(log->Contains("Unable to call PutEvents: client is not initialized (or already terminated)"));
    EXPECT_EQ(Server().RequestCount(), 0u);
}

// The RPC-CBOR road.
TEST_F(CorvaneClientTest, EveryRoadEndsTheCallsSpanOnceWithItsStatus) {
    using Configuration = Vexa::Client::GenericClientConfiguration;
    // The first function makes the call. The other three prepare the server for a good answer, a
    // 500 without a body and a dropped connection.
    VexaTest::ExpectEverySpanEndsOnce<Configuration>(
        Config(), "CorvaneV2.ListEventBuses",
        VexaTest::OperationRoads<Configuration>(
            [this](const Configuration& config) { return MakeClient(config)->ListEventBuses(ListEventBusesRequest()).IsSuccess(); },
            [this] { signing.Answer(Response::Cbor(200, Cbor("{}"))); },
            [this] { signing.Answer(Response::Empty(500)); },
            [this] { Server().Enqueue(Response::Drop()); }));
}

TEST_F(CorvaneClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    // The request count is passed as a function, so that it is read when the helper asks and not
    // while the arguments are being built.
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "ListEventBuses", [this](const auto& config) { return MakeClient(config)->ListEventBuses(ListEventBusesRequest()); },
        [this] { return Server().RequestCount(); });
}
