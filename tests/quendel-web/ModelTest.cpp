// Readers and writers of the QuendelWeb model: each structure reads exactly the keys it writes;
// readers never clear (lists grow, maps merge, nested structures and regional endpoints are read
// in place); writers give set members only, in declaration order.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/quendelweb/model/EndpointConfig.h>
#include <vexa/quendelweb/model/FunctionEndpointSummary.h>
#include <vexa/quendelweb/model/FunctionRevisionSummary.h>
#include <vexa/quendelweb/model/FunctionSummary.h>
#include <vexa/quendelweb/model/GetResourcePolicyResult.h>
#include <vexa/quendelweb/model/GetWebAccountSettingsResult.h>
#include <vexa/quendelweb/model/GetWebFunctionEndpointResult.h>
#include <vexa/quendelweb/model/RegionalEndpoint.h>
#include <vexa/quendelweb/model/RevisionConfig.h>
#include <vexa/quendelweb/model/ThrottlingException.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <functional>
#include <map>
#include <string>
#include <vector>
#include "ParsedJson.h"
#include "EnumerationTable.h"

using namespace Vexa::QuendelWeb::Model;
using Vexa::Utils::Json::JsonValue;
using ProtocolResult = Vexa::StreliaWebServiceResult<JsonValue>;

namespace {

using VexaTest::Parse;

ProtocolResult Protocol(const std::string& payload, Vexa::Client::HeaderValueCollection headers = {}, int code = 200) {
    return ProtocolResult(Parse(payload), std::move(headers), code);
}

// Reads the JSON into a fresh T and writes it back as compact text.
template <typename T>
std::string RoundTrip(const std::string& json) {
    const JsonValue value = Parse(json);
    return T(value.View()).Jsonize().View().WriteCompact();
}

template <typename T>
std::string Written(const T& value) {
    return value.Jsonize().View().WriteCompact();
}

using VexaTest::WithoutOverflowContainer;

}  // namespace

// Every key of a structure, given in declaration order, survives a read and a write unchanged: a
// key the writer spells differently from the reader, or drops, shows here. Keys not in the model
// are dropped; a key given out of order comes back in declaration order.
TEST(QuendelWebModel, ReadingThenWritingKeepsEveryKeyInDeclarationOrder) {
    const std::string weights = R"([{"revisionId":"r-1","weight":60},{"revisionId":"r-2","weight":40}])";
    const struct {
        const char* type;
        std::string json;
        std::function<std::string(const std::string&)> roundTrip;
    } cases[] = {
        {"EndpointConfig",
         R"({"endpointName":"ep","description":"d","endpointType":"HomeRegion","authType":"OzmetAuth",)"
         R"("autoDeploymentMode":"LatestRevision","regions":[],"scalingConfig":{},"throttleConfig":{"rateLimit":1}})",
         RoundTrip<EndpointConfig>},
        {"RegionalEndpoint",
         R"({"domainName":"n.example","authType":"ApplicationManaged","revisionWeights":)" + weights +
             R"(,"scalingConfig":{"maxEnvironments":2},"throttleConfig":{},"state":"Deleting","stateReason":"r",)"
             R"("updateStatus":"Failed","updateStatusReason":"u"})",
         RoundTrip<RegionalEndpoint>},
        {"FunctionEndpointSummary",
         R"({"endpointKelm":"k","endpointName":"ep","description":"d","endpointType":"PerRegion","domainName":"x",)"
         R"("authType":"OzmetAuth","autoDeploymentMode":"Disabled","revisionWeights":)" + weights +
             R"(,"regions":["north-1"],"scalingConfig":{"maxEnvironments":1},"throttleConfig":{"rateLimit":2},)"
             R"("state":"Pending","stateReason":"s","updateStatus":"InProgress","updateStatusReason":"u",)"
             R"("createdAt":"2024-05-06T07:08:09Z","updatedAt":"1969-12-31T23:59:59Z"})",
         RoundTrip<FunctionEndpointSummary>},
        {"RevisionConfig",
         R"({"description":"d","zolbekKeyKelm":"z","buildConfig":{"codeConfig":{"bramoObject":{"bucket":"b","key":"k",)"
         R"("versionId":"v"}},"runtimeConfig":{"runtime":"rt"}},"serviceConfig":{"executionRoleKelm":"e",)"
         R"("timeoutSeconds":-1,"egressNetworkConnectorKelm":"n","maxConcurrencyPerEnvironment":2147483647,)"
         R"("environmentVariables":{"A":"1"},"telemetryConfig":{"loggingConfig":{"logGroup":"g",)"
         R"("applicationLogLevel":"FATAL","systemLogLevel":"WARN"}}}})",
         RoundTrip<RevisionConfig>},
        {"FunctionRevisionSummary",
         R"({"revisionKelm":"k","revisionId":"r","description":"d","state":"Failed","stateReason":"s",)"
         R"("createdAt":"2024-05-06T07:08:09Z"})",
         RoundTrip<FunctionRevisionSummary>},
        {"FunctionSummary",
         R"({"functionName":"f","functionKelm":"k","state":"Deleting","stateReason":"s",)"
         R"("createdAt":"2024-05-06T07:08:09Z","updatedAt":"2024-06-07T08:09:10Z"})",
         RoundTrip<FunctionSummary>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.roundTrip(c.json), c.json);
    }
    EXPECT_EQ(RoundTrip<FunctionSummary>(R"({"unknown":1,"stateReason":"s","functionName":"f"})"),
              R"({"functionName":"f","stateReason":"s"})");
    EXPECT_EQ(RoundTrip<EndpointConfig>("{}"), "{}");
}

// The throttling error structure has only its three keyed members; nothing reads or writes a number.
TEST(QuendelWebModel, ThrottlingExceptionHasOnlyItsKeyedMembers) {
    EXPECT_EQ(RoundTrip<ThrottlingException>(R"({"quotaCode":"q","retryAfterSeconds":3,"message":"m","serviceCode":"s"})"),
              R"({"message":"m","serviceCode":"s","quotaCode":"q"})");
}

// A second answer read into the same endpoint result: lists grow behind the old entries, a
// regional entry present in both is read over in place (its absent keys keep their values), a
// new region is added, other keys are read over and keys absent from the second answer stay.
TEST(QuendelWebModel, ASecondAnswerIsReadOverTheFirst) {
    GetWebFunctionEndpointResult result(Protocol(
        R"({"endpointName":"ep","description":"first","regions":["north-1"],"revisionWeights":[{"revisionId":"r-1"}],)"
        R"("scalingConfig":{"maxEnvironments":4},)"
        R"("regionalEndpoints":{"north-1":{"domainName":"n.example","state":"Active","revisionWeights":[{"weight":1}],)"
        R"("throttleConfig":{"rateLimit":9}}}})",
        {{"x-zelq-requestid", "req-1"}}, 201));
    EXPECT_EQ(result.GetHttpResponseCode(), 201);
    result = Protocol(
        R"({"description":"second","regions":["south-2"],"revisionWeights":[],"scalingConfig":{},)"
        R"("regionalEndpoints":{"south-2":{"domainName":"s.example"},"north-1":{"state":"Failed",)"
        R"("revisionWeights":[{"weight":2}],"throttleConfig":{}}}})",
        {}, 200);

    EXPECT_EQ(result.GetHttpResponseCode(), 200);
    EXPECT_EQ(result.GetEndpointName(), "ep");
    EXPECT_EQ(result.GetDescription(), "second");
    EXPECT_EQ(result.GetRegions(), (std::vector<std::string>{"north-1", "south-2"}));
    EXPECT_EQ(result.GetRevisionWeights().size(), 1u);
    EXPECT_EQ(result.GetScalingConfig().GetMaxEnvironments(), 4);
    EXPECT_EQ(result.GetRequestId(), "req-1");
    ASSERT_EQ(result.GetRegionalEndpoints().size(), 2u);
    const RegionalEndpoint& north = result.GetRegionalEndpoints().at("north-1");
    EXPECT_EQ(north.GetDomainName(), "n.example");
    EXPECT_EQ(north.GetState(), EndpointState::Failed);
    ASSERT_EQ(north.GetRevisionWeights().size(), 2u);
    EXPECT_EQ(north.GetRevisionWeights()[1].GetWeight(), 2);
    EXPECT_EQ(north.GetThrottleConfig().GetRateLimit(), 9);
    EXPECT_EQ(result.GetRegionalEndpoints().at("south-2").GetDomainName(), "s.example");

    // An empty object sets the member with no entries.
    const GetWebFunctionEndpointResult empty(Protocol(R"({"regionalEndpoints":{}})"));
    EXPECT_TRUE(empty.RegionalEndpointsHasBeenSet());
    EXPECT_TRUE(empty.GetRegionalEndpoints().empty());
    EXPECT_FALSE(empty.RegionsHasBeenSet());
    EXPECT_FALSE(empty.RequestIdHasBeenSet());

    // Nested structures and maps of a structure are read in place too.
    RevisionConfig config(Parse(R"({"serviceConfig":{"environmentVariables":{"A":"1","B":"2"},"timeoutSeconds":5}})").View());
    config = Parse(R"({"serviceConfig":{"environmentVariables":{"B":"3","C":"4"}}})").View();
    EXPECT_EQ(config.GetServiceConfig().GetEnvironmentVariables(),
              (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}, {"C", "4"}}));
    EXPECT_EQ(config.GetServiceConfig().GetTimeoutSeconds(), 5);
}

TEST(QuendelWebModel, ResultsReadOnlyTheirOwnKeys) {
    // The policy keys are capitalised: their lower-case spellings are other keys.
    const GetResourcePolicyResult policy(Protocol(R"({"policy":"p","revisionId":"r"})"));
    EXPECT_FALSE(policy.PolicyHasBeenSet());
    EXPECT_FALSE(policy.RevisionIdHasBeenSet());
    EXPECT_EQ(policy.GetHttpResponseCode(), 200);

    // Only the nested structure that is present is set.
    const GetWebAccountSettingsResult result(Protocol(R"({"accountUsage":{"functionCount":0}})"));
    EXPECT_FALSE(result.AccountQuotasHasBeenSet());
    EXPECT_FALSE(result.GetAccountQuotas().MaxTotalArmVCpusHasBeenSet());
    EXPECT_TRUE(result.AccountUsageHasBeenSet());
    EXPECT_TRUE(result.GetAccountUsage().FunctionCountHasBeenSet());
}

// A state name outside RevisionState: with an overflow container it keeps its hash and is written
// back by name; without one it is 0 with its flag set, written back as empty text.
TEST(QuendelWebModel, UnknownEnumerationNamesAreWrittenBackAsTheScheme) {
    const std::string json = R"({"state":"Deleting"})";
    EXPECT_EQ(RoundTrip<FunctionRevisionSummary>(json), json);
    WithoutOverflowContainer none;
    const FunctionRevisionSummary summary(Parse(json).View());
    EXPECT_TRUE(summary.StateHasBeenSet());
    EXPECT_EQ(summary.GetState(), RevisionState::NOT_SET);
    EXPECT_EQ(Written(summary), R"({"state":""})");
}
