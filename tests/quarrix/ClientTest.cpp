// Client construction, endpoints and lifecycle: the six constructors and where their credentials
// and endpoint provider come from, registration, the compiled rule set byte for byte and what it
// resolves, endpoint override, refusals of an unusable client, operations without a result class.

#include "ClientConstruction.h"
#include "QuarrixFixture.h"
#include "NoMeterTelemetry.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/utils/ComponentRegistry.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/quarrix/QuarrixEndpointProvider.h>
#include <vexa/quarrix/model/DeleteScopeRequest.h>
#include <vexa/quarrix/model/GetPolicyRequest.h>
#include <vexa/quarrix/model/ListRulesRequest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vexa::Quarrix;
using namespace Vexa::Quarrix::Model;
using QuarrixTest::QuarrixClientTest;
using QuarrixTest::SigningServer;
using VexaTest::ConfigFor;
using VexaTest::kEnvKeyId;
using VexaTest::kEnvSecret;
using VexaTest::Registered;
using VexaTest::Response;
using EndpointProviderHandle = std::shared_ptr<QuarrixClient::EndpointProviderType>;

namespace {

// Expected by the signing server in cases 3 and 6, the two that build the client from a
// credentials provider.
constexpr char kProviderKeyId[] = "AKIDPROVIDER";
constexpr char kProviderSecret[] = "secret-from-provider";

// Returns the same key pair on each call, so a request that the server accepts under this pair
// shows the client asked its provider for credentials.
class FixedProvider : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override { return {kProviderKeyId, kProviderSecret}; }
};

// Little-endian writer for the expected rule set.
struct Bytes {
    std::vector<unsigned char> data;
    void U8(unsigned value) { data.push_back(static_cast<unsigned char>(value)); }
    // Low byte first, so the offset 291 (0x0123) becomes 23 01. Higher bits are dropped without
    // notice; the largest value written through here is 291.
    void U16(unsigned value) {
        U8(value & 0xff);
        U8((value >> 8) & 0xff);
    }
    // Accepts a signed 64-bit value so that sizes, result numbers and the diagram's -1 go through
    // one call. The conversion to 32 unsigned bits is modular: -1 becomes ff ff ff ff, and 330
    // becomes 4a 01 00 00.
    void U32(std::int64_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) U8((bits >> shift) & 0xff);
    }
    // A string is named by its start in the table and its length, four bytes in all, so its
    // characters are written only once. Ref(0, 0) fills the place of a result's absent properties.
    void Ref(unsigned offset, unsigned length) {
        U16(offset);
        U16(length);
    }
    // Adds neither a length nor a terminating zero; the table's size has to be written before it
    // as a separate value.
    void Text(const std::string& text) { data.insert(data.end(), text.begin(), text.end()); }
};

}  // namespace

// Runs each constructor twice, with an empty and a filled provider handle, which makes twelve
// clients. Where the credentials came from is judged by the server: it is set up with the key pair
// expected for the case, and the request has to pass its signature check.
TEST(QuarrixConstruction, SixConstructorsTakeCredentialsAndEndpointProviderFromTheirSource) {
    // Has to outlive the loop below: constructors 1 and 4 are given no credentials, and their
    // cases expect the environment's pair.
    VexaTest::ScopedEnvironmentCredentials environment(nullptr);
    std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> fixed = std::make_shared<FixedProvider>();
    struct Case {
        const char* label;
        const char* keyId;
        const char* secret;
        bool takesEndpointProvider;
        // The handle is passed by reference so that the loop can look at it after construction.
        // Makers 1 to 3 move from it, while 4 to 6 ignore it because their constructors have no
        // parameter for it.
        std::function<std::unique_ptr<QuarrixClient>(const Vexa::Client::GenericClientConfiguration&, EndpointProviderHandle&)>
            make;
    };
    const std::vector<Case> cases{
        {"1: configuration, provider", kEnvKeyId, kEnvSecret, true,
         [](const auto& config, EndpointProviderHandle& handle) { return std::make_unique<QuarrixClient>(config, std::move(handle)); }},
        {"2: credentials, provider, configuration", QuarrixTest::kAccessKeyId, QuarrixTest::kSecretKey, true,
         [](const auto& config, EndpointProviderHandle& handle) {
             return std::make_unique<QuarrixClient>(QuarrixTest::Credentials(), std::move(handle), config);
         }},
        {"3: credentials provider, provider, configuration", kProviderKeyId, kProviderSecret, true,
         [&](const auto& config, EndpointProviderHandle& handle) {
             // The provider is captured by reference and shared by cases 3 and 6; it is declared
             // before the table, so it outlives the makers that use it.
             return std::make_unique<QuarrixClient>(fixed, std::move(handle), config);
         }},
        {"4: client configuration", kEnvKeyId, kEnvSecret, false,
         [](const auto& config, EndpointProviderHandle&) {
             // The cast gives the argument the static type ClientConfiguration, which steers
             // overload resolution to this constructor. Passed as it is, the argument would have
             // the generic type that the first three constructors are called with.
             return std::make_unique<QuarrixClient>(static_cast<const Vexa::Client::ClientConfiguration&>(config));
         }},
        {"5: credentials, client configuration", QuarrixTest::kAccessKeyId, QuarrixTest::kSecretKey, false,
         [](const auto& config, EndpointProviderHandle&) {
             return std::make_unique<QuarrixClient>(QuarrixTest::Credentials(),
                                                    static_cast<const Vexa::Client::ClientConfiguration&>(config));
         }},
        {"6: credentials provider, client configuration", kProviderKeyId, kProviderSecret, false,
         [&](const auto& config, EndpointProviderHandle&) {
             return std::make_unique<QuarrixClient>(fixed, static_cast<const Vexa::Client::ClientConfiguration&>(config));
         }},
    };
    for (const auto& c : cases) {
        for (const bool giveProvider : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (giveProvider ? ", provider given" : ", empty provider handle"));
            // A new server for each client keeps the counts below separate and lets the expected
            // key pair change with the case.
            SigningServer signing(c.keyId, c.secret);
            // Created even when it is not handed over, so that the inequality check below has an
            // object to compare with in each round.
            auto given = std::make_shared<Endpoint::QuarrixEndpointProvider>();
            EndpointProviderHandle handle;
            if (giveProvider) handle = given;

            auto client = c.make(ConfigFor(signing, QuarrixTest::kRegion), handle);

            // Holds for an empty handle too: the client then creates a provider of its own, and
            // the cast on the next line checks that it is of the default type.
            ASSERT_NE(client->accessEndpointProvider(), nullptr);
            EXPECT_NE(std::dynamic_pointer_cast<Endpoint::QuarrixEndpointProvider>(client->accessEndpointProvider()), nullptr);
            if (c.takesEndpointProvider && giveProvider) {
                EXPECT_EQ(client->accessEndpointProvider(), given);  // adopted
                EXPECT_EQ(handle, nullptr);                            // and the caller's handle left empty
            } else {
                // Reached in nine of the twelve rounds: three with an empty handle for
                // constructors 1 to 3, and all six of constructors 4 to 6, where a filled handle
                // has no effect.
                EXPECT_NE(client->accessEndpointProvider(), given);
            }
            // Signed under "quarrix" with the signer region of the region text ("west-2").
            auto outcome = client->ListRules(ListRulesRequest());
            EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError();
            EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal();
            // Exactly one request also rules out a first attempt that was refused and then
            // repeated.
            EXPECT_EQ(signing.server.RequestCount(), 1u);
        }
    }
}

TEST(QuarrixConstruction, EveryClientRegistersUnderTheServiceNameAndDeregistersItself) {
    SigningServer signing;
    // Counts are compared with this starting value instead of zero, so clients registered
    // elsewhere in the process do not disturb the test.
    const std::size_t before = Registered("quarrix");
    auto first = std::make_unique<QuarrixClient>(QuarrixTest::Credentials(), nullptr, ConfigFor(signing, "west-2"));
    auto second = std::make_unique<QuarrixClient>(QuarrixTest::Credentials(), nullptr, ConfigFor(signing, "west-2"));
    EXPECT_EQ(Registered("quarrix"), before + 2);
    // Destroyed explicitly because the count has to be read between the two destructions. The call
    // on the second client further down shows that removing one registration leaves the other
    // client usable.
    first.reset();
    EXPECT_EQ(Registered("quarrix"), before + 1);
    EXPECT_TRUE(second->ListRules(ListRulesRequest()).IsSuccess());
    second.reset();
    EXPECT_EQ(Registered("quarrix"), before);
    EXPECT_STREQ(QuarrixClient::GetServiceName(), "quarrix");
    EXPECT_STREQ(QuarrixClient::GetAllocationTag(), "QuarrixClient");
}

// The compiled rule set, built here from its published layout: string table, version,
// parameters, conditions, results and decision diagram, little-endian.
TEST(QuarrixEndpoints, CompiledRuleSetMatchesItsPublishedBytes) {
    const std::vector<std::string> strings{
        "1.1",
        "UseFIPS",
        "VEXA::UseFIPS",
        "Endpoint",
        "SDK::Endpoint",
        "Region",
        "VEXA::Region",
        "PartitionResult",
        "Invalid Configuration: FIPS and custom endpoint are not supported",
        "https://quarrix-fips.{Region}.{PartitionResult#dualStackDnsSuffix}",
        "https://quarrix.{Region}.{PartitionResult#dualStackDnsSuffix}",
        "Invalid Configuration: Missing Region",
    };
    // Offset and length of each string, in the same order. Each string is followed by two
    // separator characters that its length leaves out: "UseFIPS" starts at 5, which is 3 for "1.1"
    // plus 2.
    const std::vector<std::pair<unsigned, unsigned>> refs{{0, 3},   {5, 7},   {14, 13}, {29, 8},   {39, 13},  {54, 6},
                                                          {62, 12}, {76, 15}, {93, 65}, {160, 66}, {228, 61}, {291, 37}};
    std::string table;
    // Checks the handwritten pairs against the strings while the table grows, so a wrong offset is
    // reported by the string's name and not just as a byte difference at the end.
    for (std::size_t i = 0; i < strings.size(); ++i) {
        EXPECT_EQ(table.size(), refs[i].first) << strings[i];
        EXPECT_EQ(strings[i].size(), refs[i].second) << strings[i];
        table += strings[i] + "$$";
    }
    // The last string starts at 291 and has 37 characters, so with its separator the table ends at
    // 330. A mismatch stops the test here, because the same number is written as a literal into
    // the header below.
    ASSERT_EQ(table.size(), 330u);
    // Indexes into refs, so the order has to follow the strings above. Inserting a string means
    // adding its enumerator at the same place.
    enum { kVersion, kUseFips, kUseFipsBuiltIn, kEndpoint, kEndpointBuiltIn, kRegion, kRegionBuiltIn, kPartition,
           kFipsError, kFipsUrl, kUrl, kRegionError };
    Bytes b;
    const auto ref = [&](int i) { b.Ref(refs[i].first, refs[i].second); };
    b.Text("RDPE");
    b.U32(330);
    b.Text(table);
    ref(kVersion);
    // Parameters: type, name, has-default [default], required, has-built-in [built-in name].
    b.U16(3);
    // UseFIPS is the only parameter with a default, and the only required one. The default adds a
    // byte, which makes this entry 13 bytes long and the other two 12. The comma operator
    // evaluates from left to right, so the bytes keep the written order.
    b.U8(2), ref(kUseFips), b.U8(1), b.U8(0), b.U8(1), b.U8(1), ref(kUseFipsBuiltIn);
    b.U8(1), ref(kEndpoint), b.U8(0), b.U8(0), b.U8(1), ref(kEndpointBuiltIn);
    b.U8(1), ref(kRegion), b.U8(0), b.U8(0), b.U8(1), ref(kRegionBuiltIn);
    // Conditions: 0x10, function, argument count, arguments, assigns [variable].
    b.U16(4);
    // The diagram refers to conditions by their position here, counted from 0, so reordering these
    // lines changes what the nodes test.
    b.U8(0x10), b.U8(0), b.U16(1), b.U8(0x04), ref(kEndpoint), b.U8(0);
    b.U8(0x10), b.U8(0), b.U16(1), b.U8(0x04), ref(kRegion), b.U8(0);
    // The only condition that assigns a variable. Both regional URL templates read
    // PartitionResult, so a path to them has to pass through this condition first.
    b.U8(0x10), b.U8(12), b.U16(1), b.U8(0x04), ref(kRegion), b.U8(1), ref(kPartition);
    // Two arguments: the UseFIPS parameter and the literal 1. The diagram uses this condition in
    // two nodes, once with a custom endpoint and once without.
    b.U8(0x10), b.U8(5), b.U16(2), b.U8(0x04), ref(kUseFips), b.U8(0x02), b.U8(1), b.U8(0);
    // Results: 0x21 error message, or 0x20 URL, no properties, no headers.
    b.U16(5);
    // Results are numbered from 1 in the diagram: this error is result + 1, the custom endpoint
    // result + 2, the FIPS URL result + 3, the plain URL result + 4 and the missing region result
    // + 5.
    b.U8(0x21), b.U8(0x01), ref(kFipsError);
    // The URL is the Endpoint parameter itself, marked 0x04 as in the conditions, and not a text
    // from the table, marked 0x01 in the lines around it.
    b.U8(0x20), b.U8(0x04), ref(kEndpoint), b.Ref(0, 0), b.U16(0);
    b.U8(0x20), b.U8(0x01), ref(kFipsUrl), b.Ref(0, 0), b.U16(0);
    b.U8(0x20), b.U8(0x01), ref(kUrl), b.Ref(0, 0), b.U16(0);
    b.U8(0x21), b.U8(0x01), ref(kRegionError);
    // Decision diagram: root, node count, node bytes, 1, then (condition, then, else) per node.
    const std::int64_t result = 100000000;
    // The root is node 2, the second row below. The 72 bytes are six nodes of three 32-bit values.
    b.U32(2), b.U32(6), b.U16(72), b.U16(1);
    // Nodes are counted from 1, hence the "+ 1" on row indexes. For region "north-1" without FIPS
    // or endpoint: node 2 finds no Endpoint and goes to 3, Region is set and leads to 4, the
    // partition is found and leads to 5, UseFIPS is not true and gives result 4, the plain URL.
    // With an endpoint, node 2 goes to 6, which chooses between the FIPS error and the endpoint.
    const std::int64_t nodes[6][3] = {{-1, 1, -1},
                                      {0, 5 + 1, 2 + 1},
                                      {1, 3 + 1, result + 5},
                                      {2, 4 + 1, result + 5},
                                      {3, result + 3, result + 4},
                                      {3, result + 1, result + 2}};
    for (const auto& node : nodes)
        for (const std::int64_t value : node) b.U32(value);
    // Header, table and version take 342 bytes, parameters 39, conditions 48, results 50 and the
    // diagram 84. Checking the sum first separates a wrong layout here from a difference in the
    // compiled bytes.
    ASSERT_EQ(b.data.size(), 563u);

    const std::vector<unsigned char> compiled(Endpoint::QuarrixRuleSet, Endpoint::QuarrixRuleSet + Endpoint::QuarrixRuleSetSize);
    EXPECT_EQ(compiled, b.data);
}

TEST(QuarrixEndpoints, RuleSetDecidesBetweenOverrideRegionalUrlAndErrors) {
    // Each call builds its own configuration and provider, so no case inherits parameters from the
    // one before. Success and failure both come back as text, with "error: " in front of a
    // failure, so one comparison covers either.
    const auto resolve = [](const std::string& region, bool fips, const std::string& override) {
        Vexa::Client::GenericClientConfiguration config;
        config.region = region;
        config.useFIPS = fips;
        config.endpointOverride = override;
        Endpoint::QuarrixEndpointProvider provider;
        provider.InitBuiltInParameters(config, "quarrix");
        auto outcome = provider.ResolveEndpoint({});
        return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
    };
    // The regional URLs end in the partition's dual-stack suffix.
    EXPECT_EQ(resolve("north-1", false, ""), "https://quarrix.north-1.api.vexacloud.example/");
    EXPECT_EQ(resolve("north-1", true, ""), "https://quarrix-fips.north-1.api.vexacloud.example/");
    // A configured endpoint is used unchanged whatever the region, and refused with FIPS.
    EXPECT_EQ(resolve("north-1", false, "http://127.0.0.1:1"), "http://127.0.0.1:1/");
    // The endpoint is tested before the region, so an empty region is not noticed here.
    EXPECT_EQ(resolve("", false, "http://127.0.0.1:1"), "http://127.0.0.1:1/");
    EXPECT_EQ(resolve("north-1", true, "http://127.0.0.1:1"),
              "error: Invalid Configuration: FIPS and custom endpoint are not supported");
    EXPECT_EQ(resolve("", false, ""), "error: Invalid Configuration: Missing Region");
    // The region error wins over FIPS: without an endpoint, UseFIPS is looked at only after the
    // region and its partition are known.
    EXPECT_EQ(resolve("", true, ""), "error: Invalid Configuration: Missing Region");
    // A region that is set but belongs to no partition fails condition 2 and ends in the same
    // error as an absent one.
    EXPECT_EQ(resolve("nowhere", false, ""), "error: Invalid Configuration: Missing Region");

    // An override through the provider behaves like a configured endpoint; the next call resolves again.
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    Endpoint::QuarrixEndpointProvider provider;
    provider.InitBuiltInParameters(config, "quarrix");
    // The region set above would resolve to a regional URL by itself, so the result below can only
    // come from the override.
    provider.OverrideEndpoint("http://127.0.0.1:2");
    auto overridden = provider.ResolveEndpoint({});
    ASSERT_TRUE(overridden.IsSuccess());
    EXPECT_EQ(overridden.GetResult().GetURL(), "http://127.0.0.1:2/");
}

TEST_F(QuarrixClientTest, EndpointFailuresAndOverridesReachTheCaller) {
    VexaTest::ScopedRecordingLog log;
    auto config = Config();
    // Both values have to be cleared. With an endpoint still configured, the rule set would return
    // it without looking at the region, and the call would not fail.
    config.endpointOverride = "";
    config.region = "";
    QuarrixClient client(QuarrixTest::Credentials(), nullptr, config);
    auto failed = client.GetPolicy(GetPolicyRequest().WithPolicyIdentifier("p"));
    ASSERT_FALSE(failed.IsSuccess());
    EXPECT_EQ(failed.GetError().GetErrorType(), QuarrixErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(failed.GetError().GetExceptionName(), "CoreErrors::ENDPOINT_RESOLUTION_FAILURE");
    EXPECT_EQ(failed.GetError().GetMessage(), "Invalid Configuration: Missing Region");
    // No HTTP status exists, as the failure comes before a request is sent.
    EXPECT_EQ(failed.GetError().GetResponseCode(), -1);
    EXPECT_TRUE(log->Contains("Invalid Configuration: Missing Region"));

    // The client's override reaches its provider; the next call goes there.
    auto elsewhere = Config();
    elsewhere.endpointOverride = "http://127.0.0.1:1";
    QuarrixClient moved(QuarrixTest::Credentials(), nullptr, elsewhere);
    // The configured endpoint is a different one, so success and the recorded path show that the
    // override replaced it.
    moved.OverrideEndpoint(Server().BaseUrl());
    EXPECT_TRUE(moved.GetPolicy(GetPolicyRequest().WithPolicyIdentifier("p")).IsSuccess());
    EXPECT_EQ(Server().LastRequest().path, "/policies/p");

    // Without a provider the override is logged as fatal and changes nothing.
    client.accessEndpointProvider().reset();
    // Read before the call, so the later comparison shows that this fatal message was also
    // flushed.
    const int flushes = log->Flushes();
    client.OverrideEndpoint("http://127.0.0.1:3");
    EXPECT_EQ(log->Entries().back().tag, "quarrix");
    EXPECT_EQ(log->Entries().back().message, "Unexpected nullptr: m_endpointProvider");
    EXPECT_EQ(log->Entries().back().level, Vexa::Utils::Logging::LogLevel::Fatal);
    EXPECT_GT(log->Flushes(), flushes);
    EXPECT_EQ(client.accessEndpointProvider(), nullptr);
}

TEST_F(QuarrixClientTest, RefusesCallsWhenUninitialisedOrWithoutEndpointProvider) {
    VexaTest::ScopedRecordingLog log;
    auto config = Config();
    // A factory that exists but yields an empty pointer. Construction still completes; the failure
    // shows up in the log and then in the outcome of each call.
    config.configFactories.executorCreateFn = [] { return nullptr; };
    QuarrixClient noExecutor(QuarrixTest::Credentials(), nullptr, config);
    EXPECT_TRUE(log->Contains("Failed to initialize client: config is missing Executor or executorCreateFn"));
    auto refused = noExecutor.ListRules(ListRulesRequest());
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.GetError().GetErrorType(), QuarrixErrors::NOT_INITIALIZED);
    EXPECT_EQ(refused.GetError().GetExceptionName(), "NOT_INITIALIZED");
    EXPECT_EQ(refused.GetError().GetMessage(), "Client is not initialized or already terminated");
    EXPECT_TRUE(log->Contains("Unable to call ListRules: client is not initialized (or already terminated)"));

    // An empty factory leaves the client uninitialised the same way.
    config.configFactories.executorCreateFn = nullptr;
    QuarrixClient emptyFactory(QuarrixTest::Credentials(), nullptr, config);
    EXPECT_EQ(emptyFactory.ListRules(ListRulesRequest()).GetError().GetErrorType(), QuarrixErrors::NOT_INITIALIZED);

    auto client = MakeClient();
    client->accessEndpointProvider().reset();
    auto noProvider = client->ListRules(ListRulesRequest());
    ASSERT_FALSE(noProvider.IsSuccess());
    EXPECT_EQ(noProvider.GetError().GetErrorType(), QuarrixErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(noProvider.GetError().GetMessage(), "Unexpected nullptr: m_endpointProvider");
    // Covers the calls of all three clients above: each is refused before anything is sent.
    EXPECT_EQ(Server().RequestCount(), 0u);
}

TEST_F(QuarrixClientTest, DeleteOperationsSucceedWithoutResultWhateverTheBody) {
    auto client = MakeClient();
    // No content, a JSON object and a JSON array: the body's shape plays no part in the success of
    // an operation without a result class. The copy below is needed because the list's elements
    // are const.
    for (const auto& answer : {Response::Empty(204), Response::Json(200, R"({"scopeId":"s"})"), Response::Json(200, "[]")}) {
        Server().Enqueue(Response(answer).WithHeader("x-zelq-requestid", "r"));
        EXPECT_TRUE(client->DeleteScope(DeleteScopeRequest().WithScopeIdentifier("s")).IsSuccess());
    }
    // Success is not unconditional: an error answer still becomes a typed error.
    Server().Enqueue(Response::Json(409, R"({"__type":"ConflictException","message":"in use"})"));
    auto conflict = client->DeleteScope(DeleteScopeRequest().WithScopeIdentifier("s"));
    ASSERT_FALSE(conflict.IsSuccess());
    EXPECT_EQ(conflict.GetError().GetErrorType(), QuarrixErrors::CONFLICT);
}

// Without an executor in the configuration the factory runs twice: the first executor is released
// and the second one kept. With an executor the factory is not called.
TEST_F(QuarrixClientTest, ExecutorFactoryRunsTwiceAndTheSecondExecutorIsKept) {
    auto config = Config();
    // Weak pointers record the executors without owning them, so expired() tells whether the
    // client still holds one.
    std::vector<std::weak_ptr<Vexa::Utils::Threading::Executor>> made;
    config.configFactories.executorCreateFn = [&made] {
        auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
        made.push_back(executor);
        return executor;
    };
    config.executor = nullptr;
    {
        QuarrixClient client(QuarrixTest::Credentials(), nullptr, config);
        // Fatal on a mismatch, because the next lines index both elements.
        ASSERT_EQ(made.size(), 2u);
        EXPECT_TRUE(made[0].expired());
        EXPECT_FALSE(made[1].expired());
        EXPECT_TRUE(client.ListRules(ListRulesRequest()).IsSuccess());
    }
    // The client held the last reference: the configuration here was not changed by the
    // construction and keeps no executor.
    EXPECT_TRUE(made[1].expired());

    // Emptied so that a call of the factory, which is still configured, would be visible below.
    made.clear();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    QuarrixClient given(QuarrixTest::Credentials(), nullptr, config);
    EXPECT_TRUE(made.empty());

    // A second call that yields nothing fails the initialisation like a first one would.
    int calls = 0;
    // Has to be cleared again, since the executor set above would keep the factory from being
    // called.
    config.executor = nullptr;
    config.configFactories.executorCreateFn = [&calls]() -> std::shared_ptr<Vexa::Utils::Threading::Executor> {
        return ++calls == 1 ? std::make_shared<Vexa::Utils::Threading::DefaultExecutor>() : nullptr;
    };
    QuarrixClient failed(QuarrixTest::Credentials(), nullptr, config);
    EXPECT_EQ(calls, 2);
    // The first call did produce an executor, but the client does not fall back on it.
    EXPECT_EQ(failed.ListRules(ListRulesRequest()).GetError().GetErrorType(), QuarrixErrors::NOT_INITIALIZED);
}

TEST_F(QuarrixClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    // The helper gets two callables, one that makes the call and one that reads the request count,
    // so it can observe both sides. The client built inside the first lives until ListRules has
    // returned its outcome.
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "ListRules", [this](const auto& config) { return MakeClient(config)->ListRules(ListRulesRequest()); },
        [this] { return Server().RequestCount(); });
}

TEST_F(QuarrixClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    // The client is built from the configuration that the helper passes to the lambda, so the
    // helper decides when it is created and with which settings.
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [this](const auto& config) { return MakeClient(config); });
}
