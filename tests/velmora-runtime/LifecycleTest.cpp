/*
 * Takes one service client through its life against a local HTTP server: choosing an endpoint,
 * making calls, refusing them, reporting telemetry and shutting down. The fixture supplies the
 * server, a base configuration and MakeClient; a test typically alters the configuration, builds a
 * client, queues the answers its calls will consume, and then checks the outcome, the recorded log
 * and the server's request count. A count of zero is the proof that a refusal happened before the
 * network. Tests about shutdown first wait until the server has seen the request, because only
 * then is a call known to be in flight.
 */
#include "VelmoraFixture.h"
#include "ClientConstruction.h"
#include "NoMeterTelemetry.h"
#include "SpanEndings.h"

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/telemetry/TracingUtils.h>
#include <vexa/core/utils/ComponentRegistry.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/kivo/Allocator.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

using namespace Vexa::VelmoraRuntime;
using namespace Vexa::VelmoraRuntime::Model;
using Vexa::Utils::Logging::LogLevel;
using VelmoraTest::BearerSigner;
using VelmoraTest::ClientTest;
using VexaTest::Response;

namespace {

// Resolves against the rule set only (no server involved): the URL or the error message.
std::string Resolve(const Vexa::Client::GenericClientConfiguration& config) {
    // The built-in parameters have to be loaded before resolving: the per-call parameter list is
    // empty, so region, FIPS and override can reach the rules only through them.
    Endpoint::VelmoraRuntimeEndpointProvider provider;
    provider.InitBuiltInParameters(config, "velmora");
    auto outcome = provider.ResolveEndpoint({});
    return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
}

}  // namespace

// One configuration is changed step by step, so each expectation depends on what the earlier lines
// left set; reordering the steps changes the results.
TEST(VelmoraEndpoints, RuleSetDecidesBetweenOverrideRegionalUrlAndErrors) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    EXPECT_EQ(Resolve(config), "https://velmora-runtime.north-1.api.vexacloud.example/");
    config.useFIPS = true;
    EXPECT_EQ(Resolve(config), "https://velmora-runtime-fips.north-1.api.vexacloud.example/");
    // FIPS is still on from the step above, and it is the combination with an override that the
    // rules refuse. Either setting alone resolves.
    config.endpointOverride = "http://127.0.0.1:1";
    EXPECT_EQ(Resolve(config), "error: Invalid Configuration: FIPS and custom endpoint are not supported");
    // With FIPS off, the override wins although the region is still north-1, and the URL comes
    // back with a slash added at its end.
    config.useFIPS = false;
    EXPECT_EQ(Resolve(config), "http://127.0.0.1:1/");
    // The override has to be cleared before the region cases, since it would win over whatever the
    // region says.
    config.endpointOverride.clear();
    config.region = "";
    EXPECT_EQ(Resolve(config), "error: Invalid Configuration: Missing Region");
    // A region that is filled in but unknown gives the same message as an empty one.
    config.region = "nowhere";
    EXPECT_EQ(Resolve(config), "error: Invalid Configuration: Missing Region");
}

// Turning on FIPS is enough to make resolution fail, because the fixture's configuration already
// overrides the endpoint, as the expected message shows. The rule set's text must reach both the
// caller's error and the log unchanged.
TEST_F(ClientTest, EndpointFailureIsReturnedWithTheRuleSetMessage) {
    VexaTest::ScopedRecordingLog log;
    auto config = Config();
    config.useFIPS = true;
    auto client = MakeClient(config);
    auto outcome = client->ListRoles(ListRoles());
    ASSERT_FALSE(outcome.IsSuccess());
    // Compared as a number because the outcome carries the service's own error type, in which the
    // core's endpoint failure keeps its value, 103.
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 103);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
    EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid Configuration: FIPS and custom endpoint are not supported");
    // No HTTP answer was received, so the response code stays at -1.
    EXPECT_EQ(outcome.GetError().GetResponseCode(), -1);
    EXPECT_TRUE(log->Contains("Invalid Configuration: FIPS and custom endpoint are not supported"));
    EXPECT_EQ(server.RequestCount(), 0u);
}

// The client starts out aimed at port 1, where the test server is not listening. The first call
// can therefore succeed only if OverrideEndpoint replaced that address on the existing client.
TEST_F(ClientTest, OverrideEndpointChangesTheProviderAndCanBeReplacedByTheHost) {
    auto config = Config();
    config.endpointOverride = "http://127.0.0.1:1";
    auto client = MakeClient(config);
    client->OverrideEndpoint(server.BaseUrl());
    server.Enqueue(Response::Json(200, "{}"));
    EXPECT_TRUE(client->ListRoles(ListRoles()).IsSuccess());

    // The path prefix tells the two providers apart: the operation's /access is appended to it, so
    // /prefix/access in the last request proves that the replacement answered.
    auto provider = std::make_shared<Endpoint::VelmoraRuntimeEndpointProvider>();
    provider->OverrideEndpoint(server.BaseUrl() + "/prefix");
    // The accessor gives a reference to the client's own pointer, so assigning through it swaps
    // the provider for the calls that follow.
    client->accessEndpointProvider() = provider;
    server.Enqueue(Response::Json(200, "{}"));
    EXPECT_TRUE(client->ListRoles(ListRoles()).IsSuccess());
    EXPECT_EQ(server.LastRequest().path, "/prefix/access");
}

TEST_F(ClientTest, HostProviderIsAdoptedAndTheCallersHandleEmptied) {
    auto provider = std::make_shared<Endpoint::VelmoraRuntimeEndpointProvider>();
    // A second handle on the same object, so that `provider` can still be compared with the
    // client's pointer once this one has been moved from.
    std::shared_ptr<VelmoraRuntimeClient::EndpointProviderType> handle = provider;
    VelmoraRuntimeClient client(BearerSigner(), std::move(handle), Config());
    // std::move by itself empties nothing; a null handle shows that the constructor really took
    // the pointer over.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(client.accessEndpointProvider(), provider);
}

TEST_F(ClientTest, RunningOutOfMemoryAtTheEndpointEngineFailsTheConstruction) {
    // The rule engine takes its memory from the common runtime's allocator: while that answers
    // nothing, making a client throws instead of leaving one that looks initialised and answers
    // every call with the no-engine message; nothing stays registered, and the next client works.
    Vexa::Kivo::Allocator* const runtime = Vexa::Kivo::ApiAllocator();
    // Counted before the failing construction, so that an entry left behind by the half-built
    // client would show as a difference.
    const auto registered = Vexa::Utils::ComponentRegistry::RegisteredComponentNames().size();
    {
        // The allocator is changed in place through a pointer, so the change outlasts this block
        // unless undone. Restore writes the saved copy back when the scope ends, before the code
        // below needs memory for a working client.
        const Vexa::Kivo::Allocator working = *runtime;
        struct Restore {
            Vexa::Kivo::Allocator* runtime;
            Vexa::Kivo::Allocator working;
            ~Restore() { *runtime = working; }
        } restore{runtime, working};
        // Only acquire is replaced; the rest of the allocator stays as it was.
        runtime->acquire = [](std::size_t) -> void* { return nullptr; };
        EXPECT_THROW(MakeClient(), std::bad_alloc);
    }
    EXPECT_EQ(Vexa::Utils::ComponentRegistry::RegisteredComponentNames().size(), registered);
    server.Enqueue(Response::Json(200, "{}"));
    EXPECT_TRUE(MakeClient()->ListRoles(ListRoles()).IsSuccess());
}

// Runs a table of clients that can be built but cannot make a call. Every case must give a local,
// non-retryable error, with its own log level, and leave the server untouched.
TEST_F(ClientTest, RefusalsSendNothing) {
    VexaTest::ScopedRecordingLog log;
    struct Case {
        std::string label;
        // Applied to the configuration before the client is built; null where the case needs no
        // change there.
        std::function<void(Vexa::Client::GenericClientConfiguration&)> configure;
        // Applied to the finished client, for a part that can only be taken away after
        // construction; null otherwise.
        std::function<void(VelmoraRuntimeClient&)> afterBuild;
        int code;
        std::string exceptionName;
        std::string message;
        LogLevel level;
    };
    const std::vector<Case> cases{
        {"no executor", [](auto& c) { c.configFactories.executorCreateFn = [] { return nullptr; }; }, nullptr, 25,
         "NOT_INITIALIZED", "Client is not initialized or already terminated", LogLevel::Error},
        {"empty executor factory", [](auto& c) { c.configFactories.executorCreateFn = nullptr; }, nullptr, 25,
         "NOT_INITIALIZED", "Client is not initialized or already terminated", LogLevel::Error},
        {"no endpoint provider", nullptr, [](auto& client) { client.accessEndpointProvider().reset(); }, 103,
         "CoreErrors::ENDPOINT_RESOLUTION_FAILURE", "Unexpected nullptr: m_endpointProvider", LogLevel::Fatal},
        {"no telemetry provider",
         [](auto& c) {
             // Both the ready provider and the factory are cleared, so that the client has no
             // source left for one.
             c.telemetryProvider = nullptr;
             c.configFactories.telemetryProviderCreateFn = nullptr;
         },
         nullptr, 25, "CoreErrors::NOT_INITIALIZED", "Unexpected nullptr: m_telemetryProvider", LogLevel::Fatal},
        {"no meter",
         [](auto& c) {
             // Here a provider exists, so the call gets past the provider check and is refused at
             // the next one, for the missing meter.
             c.telemetryProvider = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>(false);
         },
         nullptr, 25, "CoreErrors::NOT_INITIALIZED", "Unexpected nullptr: meter", LogLevel::Fatal},
    };
    for (const auto& c : cases) {
        auto config = Config();
        if (c.configure) c.configure(config);
        auto client = MakeClient(config);
        if (c.afterBuild) c.afterBuild(*client);
        // The recorder is shared by all cases and its flush count only grows, so each case
        // compares against its own starting value.
        const int flushesBefore = log->Flushes();
        auto outcome = client->ListRoles(ListRoles());
        ASSERT_FALSE(outcome.IsSuccess()) << c.label;
        EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), c.code) << c.label;
        EXPECT_EQ(outcome.GetError().GetExceptionName(), c.exceptionName) << c.label;
        EXPECT_EQ(outcome.GetError().GetMessage(), c.message) << c.label;
        EXPECT_FALSE(outcome.GetError().ShouldRetry()) << c.label;
        // The log also holds lines from earlier cases and from building the client, so only the
        // last entry is taken as the refusal's own.
        const auto entries = log->Entries();
        ASSERT_FALSE(entries.empty()) << c.label;
        EXPECT_EQ(entries.back().tag, "ListRoles") << c.label;
        EXPECT_EQ(entries.back().level, c.level) << c.label;
        // Compares two booleans: a Fatal refusal must flush the log and an Error one must not. For
        // "no executor" the level is Error, so both sides have to be false.
        EXPECT_EQ(log->Flushes() > flushesBefore, c.level == LogLevel::Fatal) << c.label;
    }
    EXPECT_TRUE(log->Contains("Unable to call ListRoles: client is not initialized (or already terminated)"));
    EXPECT_TRUE(log->Contains("Failed to initialize client: config is missing Executor or executorCreateFn"));
    EXPECT_EQ(server.RequestCount(), 0u);
}

// Checks one successful call from both telemetry sides: a single client span named after service
// and operation, and metric points that carry the same two names as attributes.
TEST_F(ClientTest, TelemetryNamesTheSpanAndTimesTheCall) {
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    auto client = MakeClient(config);
    server.Enqueue(Response::Json(200, "{}"));
    ASSERT_TRUE(client->ListRoles(ListRoles()).IsSuccess());

    const auto spans = telemetry->Spans();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].name, "Velmora Runtime.ListRoles");
    EXPECT_EQ(spans[0].kind, trellic::components::tracing::SpanKind::CLIENT);
    using trellic::components::tracing::TracingUtils;
    std::vector<std::string> metrics;
    // The attributes are checked on every point, while the loop below only asks that three metrics
    // be present, so further metrics do not fail the test.
    for (const auto& point : telemetry->MetricPoints()) {
        metrics.push_back(point.name);
        EXPECT_EQ(point.attributes.at(TracingUtils::TRELLIC_METHOD_DIMENSION), "ListRoles");
        EXPECT_EQ(point.attributes.at(TracingUtils::TRELLIC_SERVICE_DIMENSION), "Velmora Runtime");
    }
    for (const char* name : {TracingUtils::TRELLIC_CLIENT_DURATION_METRIC,
                             TracingUtils::TRELLIC_CLIENT_ENDPOINT_RESOLUTION_METRIC,
                             TracingUtils::TRELLIC_CLIENT_DESERIALIZATION_METRIC}) {
        EXPECT_NE(std::find(metrics.begin(), metrics.end(), name), metrics.end()) << name;
    }
}

// The bearer-signed road.
TEST_F(ClientTest, EveryRoadEndsTheCallsSpanOnceWithItsStatus) {
    using Configuration = Vexa::Client::GenericClientConfiguration;
    // The helper receives the call and three ways to prepare the server: a success, a 401 service
    // error and a dropped connection. The client is built from the configuration passed to the
    // lambda, not from Config(), so that whatever the helper sets there takes effect.
    VexaTest::ExpectEverySpanEndsOnce<Configuration>(
        Config(), "Velmora Runtime.ListRoles",
        VexaTest::OperationRoads<Configuration>(
            [this](const Configuration& config) { return MakeClient(config)->ListRoles(ListRoles()).IsSuccess(); },
            [this] { server.Enqueue(VexaTest::Response::Json(200, "{}")); },
            [this] { server.Enqueue(VexaTest::Response::Json(401, R"({"__type":"UnauthorizedException","message":"expired"})")); },
            [this] { server.Enqueue(VexaTest::Response::Drop()); }));
}

TEST_F(ClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    // The request count is passed as a function rather than a number, so that it can be read after
    // the call was attempted.
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "ListRoles", [this](const auto& config) { return MakeClient(config)->ListRoles(ListRoles()); },
        [this] { return server.RequestCount(); });
}

// An executor in the configuration takes precedence and the factory is then not called; the
// factory runs once when the configuration has none.
TEST_F(ClientTest, ExecutorIsSharedWithTheHostOrMadeByTheFactory) {
    auto config = Config();
    auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    config.executor = executor;
    int factoryCalls = 0;
    config.configFactories.executorCreateFn = [&] {
        ++factoryCalls;
        return std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    };
    { auto client = MakeClient(config); }
    EXPECT_EQ(factoryCalls, 0);
    config.executor = nullptr;
    { auto client = MakeClient(config); }
    EXPECT_EQ(factoryCalls, 1);
    // The executor made by the factory belongs to the client's side; the caller's configuration is
    // not filled in with it.
    EXPECT_EQ(config.executor, nullptr);
}

// Separates shutdown from destruction: shutdown is what makes later calls fail, destruction is
// what removes the client from the registry.
TEST_F(ClientTest, ShutdownRefusesLaterCallsAndRegistryTracksTheClient) {
    auto client = MakeClient();
    const auto names = Vexa::Utils::ComponentRegistry::RegisteredComponentNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "velmora"), names.end());

    VelmoraRuntimeClient::ShutdownSdkClient(client.get(), -1);
    VelmoraRuntimeClient::ShutdownSdkClient(client.get(), -1);  // a second shutdown does nothing
    auto outcome = client->ListRoles(ListRoles());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED");
    EXPECT_EQ(server.RequestCount(), 0u);

    // Counted after both shutdowns, when the entry is still there, so the drop by exactly one
    // comes from destroying the client.
    const auto before = Vexa::Utils::ComponentRegistry::RegisteredComponentNames().size();
    client.reset();
    EXPECT_EQ(Vexa::Utils::ComponentRegistry::RegisteredComponentNames().size(), before - 1);
}

// The answer takes 300 ms and the limit is 5000 ms. A shutdown that slept through its whole limit
// would break the 4 second bound, while one that wakes when the call ends returns well inside it.
TEST_F(ClientTest, ShutdownWaitsForACallThatEndsWithinTheLimit) {
    VexaTest::ScopedRecordingLog log;
    auto client = MakeClient();
    server.Enqueue(Response::Json(200, "{}").WithDelay(std::chrono::milliseconds(300)));
    auto call = std::async(std::launch::async, [&] { return client->ListRoles(ListRoles()); });
    // Without this wait the shutdown could run before the call started, and the call would be
    // refused instead of waited for.
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));

    const auto start = std::chrono::steady_clock::now();
    VelmoraRuntimeClient::ShutdownSdkClient(client.get(), 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // returned when the call ended
    EXPECT_TRUE(call.get().IsSuccess());
    EXPECT_FALSE(log->Contains("is shutting down while async tasks are present."));
}

// The limit of 50 ms runs out long before the 400 ms answer, so shutdown has to give up waiting
// and log it while the call is still running.
TEST_F(ClientTest, CallOutlivingTheShutdownLimitFinishesSafely) {
    VexaTest::ScopedRecordingLog log;
    auto config = Config();
    config.clientShutdownTimeoutMs = 50;
    auto client = MakeClient(config);
    server.Enqueue(Response::Json(200, "{}").WithDelay(std::chrono::milliseconds(400)));
    auto call = std::async(std::launch::async, [&] { return client->ListRoles(ListRoles()); });
    // The request's arrival also proves that the lambda has already read `client`, which it
    // captures by reference and which the reset below empties.
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));

    client.reset();  // shutdown times out, logs, releases; the destructor still lets the call return
    const auto entries = log->Entries();
    const auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.message == "Service client velmora is shutting down while async tasks are present.";
    });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->tag, "VelmoraRuntimeClient");
    EXPECT_EQ(it->level, LogLevel::Fatal);
    call.get();  // the call ended (successfully or cancelled) without touching released state
}

// Reading the side of an outcome that was not filled in does not throw: it logs, flushes and
// answers a default object, recognisable by its response code of -1.
TEST(VelmoraOutcome, WrongSideAccessLogsFatalAndFlushes) {
    VexaTest::ScopedRecordingLog log(LogLevel::Fatal);
    GetRoleCredentialsOutcome failed(VelmoraRuntimeError(VelmoraRuntimeErrors::UNAUTHORIZED, "n", "m", false));
    EXPECT_EQ(failed.GetResult().GetHttpResponseCode(), -1);
    GetRoleCredentialsOutcome succeeded{GetRoleCredentialsResult()};
    EXPECT_EQ(succeeded.GetError().GetResponseCode(), -1);
    const auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].tag, "Outcome");
    EXPECT_EQ(entries[0].message, "GetResult called on a failed outcome! Result is not initialized!");
    EXPECT_EQ(entries[1].message, "GetError called on a success outcome! Error is not initialized!");
    EXPECT_EQ(log->Flushes(), 2);

    // A second recorder takes over with logging off. The message is now dropped but the flush
    // still happens, so flushing does not depend on the log level.
    VexaTest::ScopedRecordingLog quiet(LogLevel::Off);
    failed.GetResult();
    EXPECT_TRUE(quiet->Entries().empty());
    EXPECT_EQ(quiet->Flushes(), 1);
}

TEST_F(ClientTest, OneClientServesCallsFromManyThreadsAtOnce) {
    auto client = MakeClient();
    // A default response rather than a queue, because it serves any number of calls in whatever
    // order the threads make them.
    server.SetDefaultResponse(Response::Json(200, R"({"roles":[{"roleKelm":"r"}]})"));
    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 10;
    std::vector<std::future<int>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            // Each worker counts for itself and returns the sum through its future, so the threads
            // share only the client and the server.
            int succeeded = 0;
            for (int i = 0; i < kCallsPerThread; ++i) {
                auto outcome = client->ListRoles(ListRoles());
                if (outcome.IsSuccess() && outcome.GetResult().GetRoles().size() == 1) ++succeeded;
            }
            return succeeded;
        }));
    }
    int total = 0;
    for (auto& worker : workers) total += worker.get();
    EXPECT_EQ(total, kThreads * kCallsPerThread);
    // 8 threads times 10 calls must give exactly 80 requests: fewer would mean a lost call, more
    // would mean a repeated one.
    EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads * kCallsPerThread));
}

TEST_F(ClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    // The helper is given a way to make the client, not a finished one, so that an executor it
    // puts into the configuration is the one the client holds.
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [this](const auto& config) { return MakeClient(config); });
}
