// The Parlenza client around its operations: the rule set's decisions, the service error table and
// the modelled errors, adoption of the host's endpoint provider and an init without executor.

#include "ParlenzaFixture.h"
#include "NoMeterTelemetry.h"
#include "ServiceErrors.h"

#include <vexa/core/utils/ComponentRegistry.h>
#include <vexa/parlenza/ParlenzaErrorMarshaller.h>
#include <vexa/parlenza/model/ConflictException.h>
#include <vexa/parlenza/model/ListJobsRequest.h>
#include <vexa/parlenza/model/ResourceNotFoundException.h>
#include <vexa/parlenza/model/ValidationException.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Vexa::Parlenza;
using namespace Vexa::Parlenza::Model;
using ParlenzaTest::ParlenzaClientTest;
using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using VexaTest::Response;

namespace {

// Runs the rule set alone, with no client or server, and folds both outcomes into one string: the
// URL on success, or the message behind "error: ". A table row can then state either result as
// plain text, and the two can't be confused, since the expected URLs start with their scheme.
std::string Resolve(const std::string& region, bool fips, bool dualStack, const std::string& override) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = region;
    config.useFIPS = fips;
    config.useDualStack = dualStack;
    config.endpointOverride = override;
    // The provider is built anew for each call, so parameters set for one case can't carry over
    // into the next.
    Endpoint::ParlenzaEndpointProvider provider;
    // This has to come before ResolveEndpoint, whose argument list is empty here: the region, both
    // flags and the override reach the rules only through the configuration passed in this call.
    provider.InitBuiltInParameters(config, "parlenza");
    auto outcome = provider.ResolveEndpoint({});
    return outcome.IsSuccess() ? outcome.GetResult().GetURL() : "error: " + outcome.GetError().GetMessage();
}

// Counts how often the name is registered instead of asking whether it is, so a test can compare
// before and after even if another client under the same name is alive. std::count gives a signed
// number; the cast lets it be compared with unsigned values.
std::size_t Registered(const std::string& name) {
    const auto names = Vexa::Utils::ComponentRegistry::RegisteredComponentNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

}  // namespace

// Each row gives the four inputs and the whole expected text, so a change in the order of the
// rules shows up as a different message. For example, FIPS and dual stack with an override must
// give the FIPS message, which pins that check as the earlier one.
TEST(ParlenzaEndpoints, RuleSetDecidesBetweenOverrideRegionalUrlsAndErrors) {
    const std::string override = "http://127.0.0.1:1";
    const struct {
        const char* region;
        bool fips;
        bool dualStack;
        std::string override;
        // An owning string, since some rows compute it: override + "/" is a temporary, and a plain
        // character pointer into it would dangle once the table is built.
        std::string expected;
    } cases[] = {
        // An override is used unchanged, and refuses FIPS (checked first) and dual stack.
        {"north-1", false, false, override, override + "/"},
        {"", false, false, override, override + "/"},
        {"north-1", true, false, override, "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
        {"north-1", true, true, override, "error: Invalid Configuration: FIPS and custom endpoint are not supported"},
        {"north-1", false, true, override, "error: Invalid Configuration: Dualstack and custom endpoint are not supported"},
        // No override: a region of a known partition is needed.
        {"", false, false, "", "error: Invalid Configuration: Missing Region"},
        {"nowhere", true, true, "", "error: Invalid Configuration: Missing Region"},
        // The four URL forms in the partition that supports both.
        {"north-1", false, false, "", "https://parlenza.north-1.vexacloud.example/"},
        {"north-1", true, false, "", "https://parlenza-fips.north-1.vexacloud.example/"},
        {"north-1", false, true, "", "https://parlenza.north-1.api.vexacloud.example/"},
        {"north-1", true, true, "", "https://parlenza-fips.north-1.api.vexacloud.example/"},
    };
    for (const auto& c : cases) {
        // All rows share the one EXPECT_EQ below, so the trace is what tells which combination
        // failed.
        SCOPED_TRACE(std::string(c.region) + (c.fips ? " fips" : "") + (c.dualStack ? " dualstack" : "") + " " + c.override);
        EXPECT_EQ(Resolve(c.region, c.fips, c.dualStack, c.override), c.expected);
    }
}

// The region's prefix picks the partition, and the partition decides both the host suffix and
// which flags are accepted. These calls leave the override empty, because an override together
// with a flag is refused before partitions matter.
TEST(ParlenzaEndpoints, PartitionsWithoutFipsOrDualStackGiveTheirOwnMessages) {
    // "gov-" regions support FIPS only, "iso-" regions neither.
    EXPECT_EQ(Resolve("gov-west-1", true, false, ""), "https://parlenza-fips.gov-west-1.gov.vexacloud.example/");
    EXPECT_EQ(Resolve("gov-west-1", false, true, ""),
              "error: DualStack is enabled but this partition does not support DualStack");
    // Both on where only FIPS is supported: the combined message, not either single one.
    EXPECT_EQ(Resolve("gov-west-1", true, true, ""),
              "error: FIPS and DualStack are enabled, but this partition does not support one or both");
    // With neither flag the region resolves, so the two errors that follow come from the flags and
    // not from an unknown region.
    EXPECT_EQ(Resolve("iso-east-1", false, false, ""), "https://parlenza.iso-east-1.iso.vexacloud.example/");
    EXPECT_EQ(Resolve("iso-east-1", true, false, ""), "error: FIPS is enabled but this partition does not support FIPS");
    // Neither feature exists here, yet the answer is again the combined message: with both flags
    // on, the single-feature messages are not used.
    EXPECT_EQ(Resolve("iso-east-1", true, true, ""),
              "error: FIPS and DualStack are enabled, but this partition does not support one or both");
}

// Follows a rule set error through a real client call. Turning on dual stack is enough to cause
// it, because the fixture's configuration already carries an endpoint override, as the expected
// message shows.
TEST_F(ParlenzaClientTest, ResolutionFailuresReachTheCallerAsEndpointErrors) {
    auto config = Config();
    config.useDualStack = true;
    ParlenzaClient client(ParlenzaTest::Credentials(), nullptr, config);
    auto outcome = client.ListJobs(ListJobsRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), ParlenzaErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Invalid Configuration: Dualstack and custom endpoint are not supported");
    // The failure comes from the configuration alone, so a repeated attempt would resolve to the
    // same error.
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
    // Resolution happens before sending, so the server must not have seen a request.
    EXPECT_EQ(Server().RequestCount(), 0u);
}

// Sends each error name through a whole operation and checks the type and retry word the caller
// gets. The expected type is held as an int because the rows mix two enumerations: 129 to 131 are
// the service's own values, the rest are core values.
TEST_F(ParlenzaClientTest, ErrorBodiesMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    const std::vector<VexaTest::ErrorBodyCase> cases{
        {"ConflictException", 409, 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 500, 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 402, 131, RetryableType::NOT_RETRYABLE},
        // Modelled structures without a service error: the core's table answers.
        {"ValidationException", 400, static_cast<int>(CoreErrors::VALIDATION), RetryableType::NOT_RETRYABLE},
        {"ResourceNotFoundException", 404, static_cast<int>(CoreErrors::RESOURCE_NOT_FOUND), RetryableType::NOT_RETRYABLE},
        {"ThrottlingException", 400, static_cast<int>(CoreErrors::THROTTLING), RetryableType::RETRYABLE_THROTTLING},
    };
    // A fatal assertion inside the helper only returns from the helper; this wrapper makes the
    // test stop as well.
    ASSERT_NO_FATAL_FAILURE(VexaTest::ExpectErrorBodies(
        Server(), cases, [&] { return client->ListJobs(ListJobsRequest()); },
        [](const auto& error, const VexaTest::ErrorBodyCase&) { EXPECT_EQ(error.GetRequestId(), "req-error"); }));
    // Ties the bare numbers in the table to the enumerators, so renumbering the enumeration can't
    // go unnoticed.
    EXPECT_EQ(static_cast<int>(ParlenzaErrors::CONFLICT), 129);
    EXPECT_EQ(static_cast<int>(ParlenzaErrors::INTERNAL_SERVER), 130);
    EXPECT_EQ(static_cast<int>(ParlenzaErrors::SERVICE_QUOTA_EXCEEDED), 131);
}

// Asks the service's mapper without the core's table behind it. A name it doesn't hold gives 100,
// as do the empty name and "conflictException", which differs from a known name only in the case
// of its first letter.
TEST(ParlenzaErrors, MapperAnswersOnlyTypeAndRetryWord) {
    VexaTest::ExpectMappedNames(ParlenzaErrorMapper::GetErrorForName, {
        {"ConflictException", 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 131, RetryableType::NOT_RETRYABLE},
        {"ValidationException", 100, RetryableType::NOT_RETRYABLE},
        {"ResourceNotFoundException", 100, RetryableType::NOT_RETRYABLE},
        {"conflictException", 100, RetryableType::NOT_RETRYABLE},
        {"", 100, RetryableType::NOT_RETRYABLE},
    });
    // The marshaller joins both tables: "InternalServerException" is found in the service's, while
    // "ValidationException", which gave 100 above, goes on to the core's. Its result is typed as a
    // core error, hence the cast to compare the service value 130.
    const Vexa::Client::ParlenzaErrorMarshaller marshaller;
    EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("InternalServerException").GetErrorType()), 130);
    EXPECT_EQ(marshaller.FindErrorByName("ValidationException").GetErrorType(), CoreErrors::VALIDATION);
}

TEST_F(ParlenzaClientTest, TheThreeModelledErrorsDecodeFromTheJsonBody) {
    auto client = MakeClient();
    // Queues one answer and makes one call, in that order, so the call meets its own answer. The
    // check is an EXPECT because gtest's ASSERT macros return void and can't be used in a lambda
    // that returns a value; on an unexpected success a default error is returned instead.
    const auto fail = [&](int status, const std::string& body) {
        Server().Enqueue(Response::Json(status, body));
        auto outcome = client->ListJobs(ListJobsRequest());
        EXPECT_FALSE(outcome.IsSuccess());
        return outcome.IsSuccess() ? ParlenzaError() : outcome.GetError();
    };

    const auto conflict = fail(409, R"({"__type":"ConflictException","message":"busy","resourceId":"bp-1",)"
                                    R"("resourceType":"BrandProfile"})")
                              .GetModeledError<ConflictException>();
    EXPECT_EQ(conflict.GetMessage(), "busy");
    EXPECT_EQ(conflict.GetResourceId(), "bp-1");
    EXPECT_EQ(conflict.GetResourceType(), "BrandProfile");

    const auto missing = fail(404, R"({"__type":"ResourceNotFoundException","message":"gone","resourceId":"j-1"})")
                             .GetModeledError<ResourceNotFoundException>();
    EXPECT_EQ(missing.GetMessage(), "gone");
    EXPECT_EQ(missing.GetResourceId(), "j-1");
    // The body had no resourceType. The flag tells an absent member from one sent as empty text,
    // which the getter alone could not.
    EXPECT_FALSE(missing.ResourceTypeHasBeenSet());

    const auto invalid = fail(400, R"({"__type":"ValidationException","message":"bad","fieldList":[{"path":"/name"}]})")
                             .GetModeledError<ValidationException>();
    EXPECT_EQ(invalid.GetMessage(), "bad");
    // Fatal on purpose: the lines below index element 0.
    ASSERT_EQ(invalid.GetFieldList().size(), 1u);
    EXPECT_TRUE(invalid.GetFieldList()[0].PathHasBeenSet());
    EXPECT_EQ(invalid.GetFieldList()[0].GetPath(), "/name");
    EXPECT_FALSE(invalid.GetFieldList()[0].MessageHasBeenSet());

    // Without a JSON payload nothing is set.
    Server().Enqueue(Response::Empty(409));
    auto bodyless = client->ListJobs(ListJobsRequest());
    ASSERT_FALSE(bodyless.IsSuccess());
    const auto nothing = bodyless.GetError().GetModeledError<ConflictException>();
    EXPECT_FALSE(nothing.MessageHasBeenSet());
    EXPECT_FALSE(nothing.ResourceIdHasBeenSet());
    // The caller picks the structure to decode into, so asking for a different one than the status
    // suggests must also give an object with nothing set.
    EXPECT_FALSE(bodyless.GetError().GetModeledError<ValidationException>().FieldListHasBeenSet());
}

// Covers who owns the endpoint provider: a handle passed in is used as it is and released with the
// client, while a null handle makes the client create one.
TEST_F(ParlenzaClientTest, HostEndpointProviderIsSharedAndAnEmptyHandleGetsTheClientsOwn) {
    auto given = std::make_shared<Endpoint::ParlenzaEndpointProvider>();
    // A weak reference observes the provider without keeping it alive, which the expiry check
    // further down depends on.
    std::weak_ptr<Endpoint::ParlenzaEndpointProvider> watch = given;
    std::shared_ptr<ParlenzaClient::EndpointProviderType> handle = given;
    // Drops the test's own reference. With the handle then moved into the constructor, no strong
    // reference stays behind in the test.
    given.reset();
    auto shared = std::make_unique<ParlenzaClient>(ParlenzaTest::Credentials(), std::move(handle), Config());
    // Compares addresses, so a copy of the provider would not pass.
    EXPECT_EQ(shared->accessEndpointProvider().get(), watch.lock().get());
    EXPECT_TRUE(shared->ListJobs(ListJobsRequest()).IsSuccess());
    shared.reset();
    EXPECT_TRUE(watch.expired());  // the client held the last reference

    auto own = MakeClient();  // constructor 2 with an empty handle
    ASSERT_NE(own->accessEndpointProvider(), nullptr);
    // The accessor returns the general provider type; the cast shows that the object behind it is
    // the service's own class.
    EXPECT_NE(std::dynamic_pointer_cast<Endpoint::ParlenzaEndpointProvider>(own->accessEndpointProvider()), nullptr);
    EXPECT_TRUE(own->ListJobs(ListJobsRequest()).IsSuccess());
}

// Initialisation fails here, but the constructor still returns a client, so the test checks what
// remains usable: registration, a clean error from operations, and destruction.
TEST_F(ParlenzaClientTest, WithoutExecutorTheClientStaysRegisteredButUninitialised) {
    // Must be in place before the client is built, because the expected message is written during
    // construction.
    VexaTest::ScopedRecordingLog log;
    // Taken as a baseline instead of assuming zero, so the checks below measure only this client's
    // effect.
    const std::size_t before = Registered("parlenza");
    auto config = Config();
    config.configFactories.executorCreateFn = nullptr;
    auto client = std::make_unique<ParlenzaClient>(ParlenzaTest::Credentials(), nullptr, config);
    EXPECT_EQ(Registered("parlenza"), before + 1);
    bool logged = false;
    // Searches all entries, since other messages may be logged around the expected one.
    for (const auto& e : log->Entries()) {
        if (e.message == "Failed to initialize client: config is missing Executor or executorCreateFn") {
            logged = true;
            EXPECT_EQ(e.tag, "ParlenzaClient");
            EXPECT_EQ(e.level, Vexa::Utils::Logging::LogLevel::Fatal);
        }
    }
    EXPECT_TRUE(logged);
    auto outcome = client->ListJobs(ListJobsRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    // The operation reports the state through its outcome; the caller needs no separate check
    // before calling.
    EXPECT_EQ(outcome.GetError().GetErrorType(), ParlenzaErrors::NOT_INITIALIZED);
    client.reset();  // returns from the shutdown at once and deregisters
    EXPECT_EQ(Registered("parlenza"), before);
    EXPECT_EQ(Server().RequestCount(), 0u);
    EXPECT_STREQ(ParlenzaClient::GetServiceName(), "parlenza");
    EXPECT_STREQ(ParlenzaClient::GetAllocationTag(), "ParlenzaClient");
}

TEST_F(ParlenzaClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    // The helper gets two callbacks: one builds a client from the configuration it is handed and
    // runs ListJobs on it, the other reads the server's request count, so the helper can check
    // that nothing was sent without knowing the fixture.
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "ListJobs", [this](const auto& config) { return MakeClient(config)->ListJobs(ListJobsRequest()); },
        [this] { return Server().RequestCount(); });
}
