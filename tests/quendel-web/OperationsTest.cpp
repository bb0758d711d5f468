// Every QuendelWeb operation end to end: client, libcurl and a local server that checks the V4
// signature of each request. One table row per operation gives a request with every member set,
// what the server must receive (method, encoded path, query pairs in order, body) and a canned
// answer whose members the row reads back.

#include "QuendelWebFixture.h"

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/quendelweb/model/CreateWebFunctionEndpointRequest.h>
#include <vexa/quendelweb/model/CreateWebFunctionRequest.h>
#include <vexa/quendelweb/model/CreateWebFunctionRevisionRequest.h>
#include <vexa/quendelweb/model/DeleteResourcePolicyRequest.h>
#include <vexa/quendelweb/model/DeleteWebFunctionEndpointRequest.h>
#include <vexa/quendelweb/model/DeleteWebFunctionRequest.h>
#include <vexa/quendelweb/model/DeleteWebFunctionRevisionRequest.h>
#include <vexa/quendelweb/model/GetResourcePolicyRequest.h>
#include <vexa/quendelweb/model/GetWebAccountSettingsRequest.h>
#include <vexa/quendelweb/model/GetWebFunctionEndpointRequest.h>
#include <vexa/quendelweb/model/GetWebFunctionRequest.h>
#include <vexa/quendelweb/model/GetWebFunctionRevisionRequest.h>
#include <vexa/quendelweb/model/ListTagsRequest.h>
#include <vexa/quendelweb/model/ListWebFunctionEndpointsRequest.h>
#include <vexa/quendelweb/model/ListWebFunctionRevisionsRequest.h>
#include <vexa/quendelweb/model/ListWebFunctionsRequest.h>
#include <vexa/quendelweb/model/PutResourcePolicyRequest.h>
#include <vexa/quendelweb/model/TagResourceRequest.h>
#include <vexa/quendelweb/model/UntagResourceRequest.h>
#include <vexa/quendelweb/model/UpdateWebFunctionEndpointRequest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Vexa::QuendelWeb;
using namespace Vexa::QuendelWeb::Model;
using QuendelWebTest::Compact;
using QuendelWebTest::QuendelWebClientTest;
using QuendelWebTest::Query;
using QuendelWebTest::Readable;
using VexaTest::ErrorOf;
using VexaTest::Read;
using VexaTest::Reply;
using VexaTest::Response;
using VexaTest::Sent;

namespace {

// Path labels with a '/', a space and a non-ASCII letter inside, one wrapped in slashes, and
// resource names with ':'; the paths show how the server receives them.
const std::string kFn = "fn/1 \xC3\xA9";
const std::string kEp = "/ep 2/";  // sent without its outer slashes
// The space becomes %20 in the paths of the revision rows, "revisions/rev%203". The same constant
// serves as the revisionId in the canned answer of the get row, where it stays unencoded because
// it sits in JSON.
const std::string kRev = "rev 3";
// Holds both a ':' and a '/', which arrive as %3A and %2F in kPolicyPath. If the '/' travelled
// raw, the name would become two path segments.
const std::string kPolicyKelm = "kelm:fn/1";
const std::string kTagKelm = "kelm:ep/2";
// Worked encoding of kFn as one path segment: '/' gives %2F, the space gives %20, and the two
// UTF-8 bytes C3 A9 of the accented letter give %C3%A9. A change to kFn has to be repeated here by
// hand, as nothing derives one from the other.
const std::string kFnPath = "/2025-03-07/web-functions/fn%2F1%20%C3%A9";
const std::string kPolicyPath = "/2025-03-07/resource-policy/kelm%3Afn%2F1";
const std::string kTagPath = "/2025-03-07/tags/kelm%3Aep%2F2";
// Whole seconds and a trailing Z, so that a parsed time formatted again by Iso gives exactly this
// text. As a plain char array it cannot be added to a string literal; expressions in which it
// would directly follow one wrap it in std::string first.
const char kTime[] = "2024-05-06T07:08:09Z";
// Differs from kTime in each date and time field, so a result that mixed up createdAt and
// updatedAt would fail its check.
const char kLater[] = "2024-06-07T08:09:10Z";

// Turns a parsed timestamp back into text, so the checks compare strings with kTime and kLater. A
// failure then prints two readable times, and a shift to local time would show up as a different
// hour.
std::string Iso(const Vexa::Utils::DateTime& time) { return time.ToGmtString(Vexa::Utils::DateFormat::ISO_8601); }

// ---- Shared pieces of requests and answers ----

const std::string kBuildJson =
    R"({"codeConfig":{"bramoObject":{"bucket":"code-bucket","key":"fn/code.zip","versionId":"v1"}},)"
    R"("runtimeConfig":{"runtime":"node22"}})";

// Object form of kBuildJson, and the two must be changed together: create rows send this object
// and expect that text in the body. The revision answers embed the same text, so CheckRevision
// relies on these values as well.
BuildConfig Build() {
    return BuildConfig()
        .WithCodeConfig(CodeConfig().WithBramoObject(
            BramoObject().WithBucket("code-bucket").WithKey("fn/code.zip").WithVersionId("v1")))
        .WithRuntimeConfig(RuntimeConfig().WithRuntime("node22"));
}

// Environment variables written in ascending name order whatever the order they were added in.
const std::string kServiceJson =
    R"({"executionRoleKelm":"kelm:role","timeoutSeconds":30,"egressNetworkConnectorKelm":"kelm:net",)"
    R"("maxConcurrencyPerEnvironment":4,"environmentVariables":{"ALPHA":"1","BETA":"two"},)"
    R"("telemetryConfig":{"loggingConfig":{"logGroup":"/fn/logs","applicationLogLevel":"DEBUG","systemLogLevel":"DEBUG"}}})";

// Object form of kServiceJson. BETA is added before ALPHA while the text lists ALPHA first, which
// is what proves the name order on the wire. The two log levels come from separate enumerations
// yet both are written as "DEBUG".
ServiceConfig Service() {
    return ServiceConfig()
        .WithExecutionRoleKelm("kelm:role")
        .WithTimeoutSeconds(30)
        .WithEgressNetworkConnectorKelm("kelm:net")
        .WithMaxConcurrencyPerEnvironment(4)
        .AddEnvironmentVariables("BETA", "two")
        .AddEnvironmentVariables("ALPHA", "1")
        .WithTelemetryConfig(TelemetryConfig().WithLoggingConfig(LoggingConfig()
                                                                     .WithLogGroup("/fn/logs")
                                                                     .WithApplicationLogLevel(ApplicationLogLevel::DEBUG)
                                                                     .WithSystemLogLevel(SystemLogLevel::DEBUG)));
}

// Shared by request bodies, endpoint answers and endpoint summaries. The list keeps its order, so
// element 1 is r-2 with weight 30 wherever a check indexes it. Strings below are built from this
// one during static initialisation, which runs in order of definition within a source file, so it
// has to stay above them.
const std::string kWeightsJson = R"([{"revisionId":"r-1","weight":70},{"revisionId":"r-2","weight":30}])";

// Object form of kWeightsJson, in the same order. Unlike the maps, a vector is written in the
// order given, so swapping the two entries here would break the expected bodies.
std::vector<RevisionWeight> Weights() {
    return {RevisionWeight().WithRevisionId("r-1").WithWeight(70), RevisionWeight().WithRevisionId("r-2").WithWeight(30)};
}

// The whole endpoint, as the create, get and update endpoint operations answer it. The regions
// of "regionalEndpoints" come in reverse order; the map holds them by name.
std::string EndpointJson(const std::string& name) {
    // The name is spliced in without JSON escaping, so it must not hold a quote or a backslash.
    // Callers pass "ep" or "ep 2", the latter without the slashes of kEp, since the service
    // answers with the bare name. Top-level and regional values differ on purpose, for instance a
    // rate limit of 100 against 10, so a value read from the wrong level is noticed.
    return R"({"functionKelm":"kelm:fn","endpointKelm":"kelm:ep","endpointName":")" + name +
           R"(","description":"public","endpointType":"MultiRegion","domainName":"ep.example","authType":"OzmetAuth",)"
           R"("autoDeploymentMode":"LatestRevision","revisionWeights":)" + kWeightsJson +
           R"(,"regions":["north-1","south-2"],"scalingConfig":{"maxEnvironments":5},"throttleConfig":{"rateLimit":100},)"
           R"("state":"Active","stateReason":"ready","updateStatus":"InProgress","updateStatusReason":"rolling",)"
           R"("regionalEndpoints":{"south-2":{"domainName":"s.ep.example","state":"Failed","updateStatus":"Failed",)"
           R"("updateStatusReason":"quota"},"north-1":{"domainName":"n.ep.example","authType":"ApplicationManaged",)"
           R"("revisionWeights":[{"revisionId":"r-1","weight":100}],"scalingConfig":{"maxEnvironments":2},)"
           R"("throttleConfig":{"rateLimit":10},"state":"Active","stateReason":"ok","updateStatus":"Successful",)"
           R"("updateStatusReason":"done"}},"createdAt":")" + kTime + R"(","updatedAt":")" + kLater + R"("})";
}

// A template because the create, get and update results are separate types that share these
// getters. It returns void, as the ASSERT macros require; a failed ASSERT leaves this function
// only, and the calling row goes on.
template <typename R>
void CheckEndpoint(const R& r, const std::string& name) {
    EXPECT_EQ(r.GetFunctionKelm(), "kelm:fn");
    EXPECT_EQ(r.GetEndpointKelm(), "kelm:ep");
    EXPECT_EQ(r.GetEndpointName(), name);
    EXPECT_EQ(r.GetDescription(), "public");
    EXPECT_EQ(r.GetEndpointType(), EndpointType::MultiRegion);
    EXPECT_EQ(r.GetDomainName(), "ep.example");
    EXPECT_EQ(r.GetAuthType(), AuthType::OzmetAuth);
    EXPECT_EQ(r.GetAutoDeploymentMode(), AutoDeploymentMode::LatestRevision);
    // A fatal check, because the next two lines index element 1, which would be out of bounds on a
    // shorter list.
    ASSERT_EQ(r.GetRevisionWeights().size(), 2u);
    EXPECT_EQ(r.GetRevisionWeights()[1].GetRevisionId(), "r-2");
    EXPECT_EQ(r.GetRevisionWeights()[1].GetWeight(), 30);
    EXPECT_EQ(r.GetRegions(), (std::vector<std::string>{"north-1", "south-2"}));
    EXPECT_EQ(r.GetScalingConfig().GetMaxEnvironments(), 5);
    EXPECT_EQ(r.GetThrottleConfig().GetRateLimit(), 100);
    EXPECT_EQ(r.GetState(), EndpointState::Active);
    EXPECT_EQ(r.GetStateReason(), "ready");
    EXPECT_EQ(r.GetUpdateStatus(), EndpointUpdateStatus::InProgress);
    EXPECT_EQ(r.GetUpdateStatusReason(), "rolling");
    EXPECT_TRUE(r.RegionalEndpointsHasBeenSet());
    const auto& regional = r.GetRegionalEndpoints();
    ASSERT_EQ(regional.size(), 2u);
    // The answer lists south-2 first, yet the first key is north-1, because the map iterates in
    // key order and not in the order of the JSON.
    EXPECT_EQ(regional.begin()->first, "north-1");
    const RegionalEndpoint& north = regional.at("north-1");
    EXPECT_EQ(north.GetDomainName(), "n.ep.example");
    EXPECT_EQ(north.GetAuthType(), AuthType::ApplicationManaged);
    ASSERT_EQ(north.GetRevisionWeights().size(), 1u);
    EXPECT_EQ(north.GetRevisionWeights()[0].GetWeight(), 100);
    EXPECT_EQ(north.GetScalingConfig().GetMaxEnvironments(), 2);
    EXPECT_EQ(north.GetThrottleConfig().GetRateLimit(), 10);
    EXPECT_EQ(north.GetState(), EndpointState::Active);
    EXPECT_EQ(north.GetStateReason(), "ok");
    EXPECT_EQ(north.GetUpdateStatus(), EndpointUpdateStatus::Successful);
    EXPECT_EQ(north.GetUpdateStatusReason(), "done");
    // The second region leaves out several members that the first one has. Its flags must stay
    // false instead of taking over values from north-1 or from the enclosing endpoint.
    const RegionalEndpoint& south = regional.at("south-2");
    EXPECT_EQ(south.GetDomainName(), "s.ep.example");
    EXPECT_FALSE(south.AuthTypeHasBeenSet());
    EXPECT_FALSE(south.RevisionWeightsHasBeenSet());
    // Compared as a number, which pins the value of the enumerator as well as the mapping from its
    // name. Renumbering EndpointState would fail here even if the names still matched.
    EXPECT_EQ(static_cast<int>(south.GetState()), 3);         // "Failed" in EndpointState
    EXPECT_EQ(static_cast<int>(south.GetUpdateStatus()), 3);  // "Failed" in EndpointUpdateStatus
    EXPECT_EQ(south.GetUpdateStatusReason(), "quota");
    // Both times are compared because they are parsed from separate keys. With kTime and kLater
    // being different, reading one key into both members cannot pass.
    EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
    EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
}

std::string RevisionJson(const std::string& id) {
    // Embeds the same build and service texts that the create revision row expects as its request
    // body, so one pair of constants covers writing and reading. The id is spliced in unescaped,
    // as in EndpointJson. The second error carries an errorCode alone, which lets CheckRevision
    // look at an absent attribute.
    return R"({"functionKelm":"kelm:fn","revisionKelm":"kelm:rev","revisionId":")" + id +
           R"(","description":"second","zolbekKeyKelm":"kelm:key","buildConfig":)" + kBuildJson +
           R"(,"serviceConfig":)" + kServiceJson +
           R"(,"state":"Failed","stateReason":"build failed","errors":[{"attribute":"buildConfig","errorCode":"E1",)"
           R"("errorMessage":"no such key"},{"errorCode":"E2"}],"createdAt":")" + kTime + R"("})";
}

// Serves the create and the get revision results, which are distinct types with equal getters. The
// id is a parameter because the create row answers "r-2" while the get row answers kRev.
template <typename R>
void CheckRevision(const R& r, const std::string& id) {
    EXPECT_EQ(r.GetFunctionKelm(), "kelm:fn");
    EXPECT_EQ(r.GetRevisionKelm(), "kelm:rev");
    EXPECT_EQ(r.GetRevisionId(), id);
    EXPECT_EQ(r.GetDescription(), "second");
    EXPECT_EQ(r.GetZolbekKeyKelm(), "kelm:key");
    EXPECT_EQ(r.GetBuildConfig().GetCodeConfig().GetBramoObject().GetKey(), "fn/code.zip");
    EXPECT_EQ(r.GetBuildConfig().GetCodeConfig().GetBramoObject().GetVersionId(), "v1");
    EXPECT_EQ(r.GetBuildConfig().GetRuntimeConfig().GetRuntime(), "node22");
    const ServiceConfig& service = r.GetServiceConfig();
    EXPECT_EQ(service.GetExecutionRoleKelm(), "kelm:role");
    EXPECT_EQ(service.GetTimeoutSeconds(), 30);
    EXPECT_EQ(service.GetMaxConcurrencyPerEnvironment(), 4);
    // Compares the whole map, so a lost variable and an unexpected extra one would both fail,
    // which a lookup by name would not show for the extra one.
    EXPECT_EQ(service.GetEnvironmentVariables(), (std::map<std::string, std::string>{{"ALPHA", "1"}, {"BETA", "two"}}));
    const LoggingConfig& logging = service.GetTelemetryConfig().GetLoggingConfig();
    EXPECT_EQ(logging.GetLogGroup(), "/fn/logs");
    // One name, two enumerations, two values.
    EXPECT_EQ(static_cast<int>(logging.GetApplicationLogLevel()), 2);
    EXPECT_EQ(static_cast<int>(logging.GetSystemLogLevel()), 1);
    EXPECT_EQ(r.GetState(), RevisionState::Failed);
    EXPECT_EQ(r.GetStateReason(), "build failed");
    // Stops here on a wrong count, since the lines below index elements 0 and 1.
    ASSERT_EQ(r.GetErrors().size(), 2u);
    EXPECT_EQ(r.GetErrors()[0].GetErrorMessage(), "no such key");
    EXPECT_EQ(r.GetErrors()[1].GetErrorCode(), "E2");
    // The second error in the answer has no attribute key, so its flag stays false although the
    // first error, parsed just before, had one.
    EXPECT_FALSE(r.GetErrors()[1].AttributeHasBeenSet());
    EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
}

// The list form of an endpoint: it has no functionKelm and no regionalEndpoints. Its values differ
// from those of EndpointJson, such as PerRegion, Disabled and a limit of 50, so the two fixtures
// cannot stand in for each other. Used on its own as a list element and nested in the answer to
// CreateWebFunction.
const std::string kEndpointSummaryJson =
    R"({"endpointKelm":"kelm:ep","endpointName":"ep","description":"public","endpointType":"PerRegion",)"
    R"("domainName":"ep.example","authType":"ApplicationManaged","autoDeploymentMode":"Disabled","revisionWeights":)" +
    kWeightsJson +
    R"(,"regions":["north-1"],"scalingConfig":{"maxEnvironments":3},"throttleConfig":{"rateLimit":50},)"
    R"("state":"Deleting","stateReason":"bye","updateStatus":"Successful","updateStatusReason":"ok","createdAt":")" +
    kTime + R"(","updatedAt":")" + kLater + R"("})";

// Checks the object parsed from kEndpointSummaryJson in both places that embed it, the create
// function answer and the first element of the endpoint list. Any edit to that text has to be
// followed here.
void CheckEndpointSummary(const FunctionEndpointSummary& s) {
    EXPECT_EQ(s.GetEndpointKelm(), "kelm:ep");
    EXPECT_EQ(s.GetEndpointName(), "ep");
    EXPECT_EQ(s.GetEndpointType(), EndpointType::PerRegion);
    EXPECT_EQ(s.GetDomainName(), "ep.example");
    EXPECT_EQ(s.GetAuthType(), AuthType::ApplicationManaged);
    EXPECT_EQ(s.GetAutoDeploymentMode(), AutoDeploymentMode::Disabled);
    EXPECT_EQ(s.GetRevisionWeights().size(), 2u);
    EXPECT_EQ(s.GetRegions(), std::vector<std::string>{"north-1"});
    EXPECT_EQ(s.GetScalingConfig().GetMaxEnvironments(), 3);
    EXPECT_EQ(s.GetThrottleConfig().GetRateLimit(), 50);
    EXPECT_EQ(s.GetState(), EndpointState::Deleting);
    EXPECT_EQ(s.GetUpdateStatus(), EndpointUpdateStatus::Successful);
    EXPECT_EQ(s.GetUpdateStatusReason(), "ok");
    EXPECT_EQ(Iso(s.GetCreatedAt()), kTime);
    EXPECT_EQ(Iso(s.GetUpdatedAt()), kLater);
}

// The std::string around kTime is needed: a string literal plus a char array would be the sum of
// two pointers and would not compile. In the endpoint summary above, kWeightsJson already makes
// the expression a std::string by the time kTime is added.
const std::string kRevisionSummaryJson =
    R"({"revisionKelm":"kelm:rev","revisionId":"r-1","description":"first","state":"Active","stateReason":"ok","createdAt":")" +
    std::string(kTime) + R"("})";

// Shared by the create function row, where the summary is nested under "revision", and the
// revision list row, where it is the first element.
void CheckRevisionSummary(const FunctionRevisionSummary& s) {
    EXPECT_EQ(s.GetRevisionKelm(), "kelm:rev");
    EXPECT_EQ(s.GetRevisionId(), "r-1");
    EXPECT_EQ(s.GetDescription(), "first");
    EXPECT_EQ(s.GetState(), RevisionState::Active);
    EXPECT_EQ(s.GetStateReason(), "ok");
    EXPECT_EQ(Iso(s.GetCreatedAt()), kTime);
}

// The second filter has no "values" key at all. A list that was never set is left out, while a
// list set to empty is written as [], which the partly set requests further down cover.
const std::string kFiltersJson = R"([{"name":"state","values":["Active","Failed"]},{"name":"runtime"}])";

// Object form of kFiltersJson, sent by the three list operations. The runtime filter must stay
// without AddValues, or the body would gain a key that the text does not have. Values keep the
// order in which they were added.
std::vector<Filter> Filters() {
    return {Filter().WithName("state").AddValues("Active").AddValues("Failed"), Filter().WithName("runtime")};
}

using OperationCase = VexaTest::OperationCase<QuendelWebClient>;

// A row holds, in order: operation name, method, path, expected query pairs, expected body,
// status, canned answer, and the function that makes the call. That function builds the request,
// passes the outcome to Read and returns the Reply. Where the operation has a result, Read also
// gets a function that checks its members. A new operation needs a row here and new totals in the
// test that walks the table.
std::vector<OperationCase> Operations() {
    return {
        // ---- Web functions ----
        {"CreateWebFunction", "PUT", "/2025-03-07/web-functions", {},
         R"({"functionName":"fn-1","revisionConfig":{"description":"first","zolbekKeyKelm":"kelm:key","buildConfig":)" +
             kBuildJson + R"(,"serviceConfig":)" + kServiceJson +
             R"(},"endpointConfig":{"endpointName":"ep","description":"public","endpointType":"MultiRegion",)"
             R"("authType":"OzmetAuth","autoDeploymentMode":"Disabled","regions":["north-1","south-2"],)"
             R"("scalingConfig":{"maxEnvironments":5},"throttleConfig":{"rateLimit":100}},"tags":{"a":"1","z":"26"}})",
         201,
         R"({"functionName":"fn-1","functionKelm":"kelm:fn-1","state":"Pending","stateReason":"creating","createdAt":")" +
             std::string(kTime) + R"(","updatedAt":")" + kLater + R"(","revision":)" + kRevisionSummaryJson +
             R"(,"endpoint":)" + kEndpointSummaryJson + R"(,"tags":{"a":"1","z":"26"}})",
         [](const QuendelWebClient& client) {
             // The members are set in roughly the reverse of their order in the expected body, so
             // a match shows that the order of the setters does not reach the wire.
             CreateWebFunctionRequest request;
             // The map is set with z and a is added afterwards. The body holds both, so adding
             // keeps what was set, and a is written before z because the map is ordered by key.
             request.SetTags(std::map<std::string, std::string>{{"z", "26"}});
             request.AddTags("a", "1");
             // No revision weights are set here, and the expected endpointConfig has no
             // revisionWeights key. Regions form a list and keep the order in which they were
             // added.
             request.SetEndpointConfig(EndpointConfig()
                                           .WithEndpointName("ep")
                                           .WithDescription("public")
                                           .WithEndpointType(EndpointType::MultiRegion)
                                           .WithAuthType(AuthType::OzmetAuth)
                                           .WithAutoDeploymentMode(AutoDeploymentMode::Disabled)
                                           .AddRegions("north-1")
                                           .AddRegions("south-2")
                                           .WithScalingConfig(ScalingConfig().WithMaxEnvironments(5))
                                           .WithThrottleConfig(ThrottleConfig().WithRateLimit(100)));
             // Nests the shared build and service objects one level deeper than the create
             // revision row does, so the same JSON texts are expected inside "revisionConfig" here
             // and at the top level there.
             request.SetRevisionConfig(RevisionConfig()
                                           .WithDescription("first")
                                           .WithZolbekKeyKelm("kelm:key")
                                           .WithBuildConfig(Build())
                                           .WithServiceConfig(Service()));
             request.SetFunctionName("fn-1");  // set last, written first
             // The result nests one revision summary and one endpoint summary, and both are
             // checked with the functions that the list rows use. The function's own state is
             // Pending while the nested states are Active and Deleting, so a state read from the
             // wrong object fails.
             return Read(client.CreateWebFunction(request), [](const CreateWebFunctionResult& r) {
                 EXPECT_EQ(r.GetFunctionName(), "fn-1");
                 EXPECT_EQ(r.GetFunctionKelm(), "kelm:fn-1");
                 EXPECT_EQ(r.GetState(), FunctionState::Pending);
                 EXPECT_EQ(r.GetStateReason(), "creating");
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
                 EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
                 CheckRevisionSummary(r.GetRevision());
                 CheckEndpointSummary(r.GetEndpoint());
                 EXPECT_EQ(r.GetTags(), (std::map<std::string, std::string>{{"a", "1"}, {"z", "26"}}));
             });
         }},
        {"DeleteWebFunction", "DELETE", kFnPath, {}, "", 200, R"({"functionName":"ignored"})",
         [](const QuendelWebClient& client) {
             // No checking function is passed, since this operation has no result. The body in the
             // canned answer shows that a 200 with content is still accepted and its content
             // dropped.
             return Read(client.DeleteWebFunction(DeleteWebFunctionRequest().WithFunctionName(kFn)));
         }},
        // The answer also holds revision, endpoint and tags: a get result has no such members.
        {"GetWebFunction", "GET", kFnPath, {}, "", 200,
         R"({"functionName":"fn/1 é","functionKelm":"kelm:fn","state":"Deleting","stateReason":"bye","createdAt":")" +
             std::string(kTime) + R"(","updatedAt":")" + kLater + R"(","revision":)" + kRevisionSummaryJson +
             R"(,"tags":{"a":"1"}})",
         [](const QuendelWebClient& client) {
             return Read(client.GetWebFunction(GetWebFunctionRequest().WithFunctionName(kFn)),
                         [](const GetWebFunctionResult& r) {
                             // The answer spells the accented letter directly in its literal while
                             // kFn spells its bytes C3 A9. They are equal only as long as this
                             // source is kept and compiled as UTF-8.
                             EXPECT_EQ(r.GetFunctionName(), kFn);
                             EXPECT_EQ(r.GetFunctionKelm(), "kelm:fn");
                             // The number pins the enumerator's value. FunctionState has a value
                             // for Deleting, while RevisionState does not, as the revision list
                             // row shows.
                             EXPECT_EQ(static_cast<int>(r.GetState()), 4);  // Deleting
                             EXPECT_EQ(r.GetStateReason(), "bye");
                             EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
                             EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
                         });
         }},
        {"ListWebFunctions", "POST", "/2025-03-07/web-functions", {},
         R"({"filters":)" + kFiltersJson + R"(,"maxResults":10,"nextToken":"next/page 2=+&"})", 200,
         R"({"functions":[{"functionName":"one","functionKelm":"kelm:one","state":"Active","stateReason":"ok","createdAt":")" +
             std::string(kTime) + R"(","updatedAt":")" + kLater + R"("},{"functionName":"two"}],"nextToken":"n-2"})",
         [](const QuendelWebClient& client) {
             ListWebFunctionsRequest request;
             // The token is full of characters that would need encoding in a URL. It travels in
             // the JSON body, so the expected text holds it unchanged.
             request.SetNextToken("next/page 2=+&");
             request.SetMaxResults(10);
             request.SetFilters(Filters());
             return Read(client.ListWebFunctions(request), [](const ListWebFunctionsResult& r) {
                 // Fatal, because both elements are indexed below.
                 ASSERT_EQ(r.GetFunctions().size(), 2u);
                 const FunctionSummary& one = r.GetFunctions()[0];
                 EXPECT_EQ(one.GetFunctionName(), "one");
                 EXPECT_EQ(one.GetFunctionKelm(), "kelm:one");
                 EXPECT_EQ(one.GetState(), FunctionState::Active);
                 EXPECT_EQ(one.GetStateReason(), "ok");
                 EXPECT_EQ(Iso(one.GetCreatedAt()), kTime);
                 EXPECT_EQ(Iso(one.GetUpdatedAt()), kLater);
                 EXPECT_EQ(r.GetFunctions()[1].GetFunctionName(), "two");
                 // The second function has nothing but a name. Its flag must be false, and it is
                 // the flag that tells an absent state from one that was received.
                 EXPECT_FALSE(r.GetFunctions()[1].StateHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        // ---- Revisions ----
        {"CreateWebFunctionRevision", "POST", kFnPath + "/revisions", {},
         R"({"description":"second","zolbekKeyKelm":"kelm:key","buildConfig":)" + kBuildJson + R"(,"serviceConfig":)" +
             kServiceJson + "}",
         201, RevisionJson("r-2"),
         [](const QuendelWebClient& client) {
             // The function name is set like the other members but appears in the path alone. The
             // expected body has no functionName key, so a label that leaked into the body would
             // fail the comparison.
             CreateWebFunctionRevisionRequest request;
             request.SetServiceConfig(Service());
             request.SetBuildConfig(Build());
             request.SetZolbekKeyKelm("kelm:key");
             request.SetDescription("second");
             request.SetFunctionName(kFn);
             return Read(client.CreateWebFunctionRevision(request),
                         [](const CreateWebFunctionRevisionResult& r) { CheckRevision(r, "r-2"); });
         }},
        {"DeleteWebFunctionRevision", "DELETE", kFnPath + "/revisions/rev%203", {}, "", 202, "{}",
         [](const QuendelWebClient& client) {
             // RevisionId is set first, yet the path has the function before the revision: the
             // position of a label follows the operation's path and not the order of the setters.
             return Read(client.DeleteWebFunctionRevision(
                 DeleteWebFunctionRevisionRequest().WithRevisionId(kRev).WithFunctionName(kFn)));
         }},
        {"GetWebFunctionRevision", "GET", kFnPath + "/revisions/rev%203", {}, "", 200, RevisionJson(kRev),
         [](const QuendelWebClient& client) {
             // The request sends the id encoded as rev%203, and the answer returns it as "rev 3"
             // in JSON. The check reads the unencoded form.
             return Read(client.GetWebFunctionRevision(
                             GetWebFunctionRevisionRequest().WithFunctionName(kFn).WithRevisionId(kRev)),
                         [](const GetWebFunctionRevisionResult& r) { CheckRevision(r, kRev); });
         }},
        {"ListWebFunctionRevisions", "POST", kFnPath + "/list-revisions", {},
         R"({"filters":)" + kFiltersJson + R"(,"maxResults":2,"nextToken":"t-1"})", 200,
         R"({"revisions":[)" + kRevisionSummaryJson + R"(,{"revisionId":"r-0","state":"Deleting"}],"nextToken":"t-2"})",
         [](const QuendelWebClient& client) {
             // Listing is a POST to its own "list-revisions" path, with filters and paging in the
             // body. The function name is again a path label and is absent from the expected body.
             ListWebFunctionRevisionsRequest request;
             request.SetFunctionName(kFn);
             request.SetFilters(Filters());
             request.SetMaxResults(2);
             request.SetNextToken("t-1");
             return Read(client.ListWebFunctionRevisions(request), [](const ListWebFunctionRevisionsResult& r) {
                 ASSERT_EQ(r.GetRevisions().size(), 2u);
                 CheckRevisionSummary(r.GetRevisions()[0]);
                 EXPECT_EQ(r.GetRevisions()[1].GetRevisionId(), "r-0");
                 EXPECT_TRUE(r.GetRevisions()[1].StateHasBeenSet());  // outside RevisionState: its hash
                 // A name that the enumeration does not know is not lost: the mapper returns the
                 // received text, here "Deleting". A caller can therefore report or send back a
                 // state that is newer than its enumeration.
                 EXPECT_EQ(RevisionStateMapper::GetNameForRevisionState(r.GetRevisions()[1].GetState()), "Deleting");
                 EXPECT_EQ(r.GetNextToken(), "t-2");
             });
         }},
        // ---- Endpoints ----
        {"CreateWebFunctionEndpoint", "PUT", kFnPath + "/endpoints", {},
         R"({"endpointName":"ep","description":"public","endpointType":"PerRegion","authType":"ApplicationManaged",)"
         R"("autoDeploymentMode":"LatestRevision","revisionWeights":)" + kWeightsJson +
             R"(,"regions":["north-1"],"scalingConfig":{"maxEnvironments":5},"throttleConfig":{"rateLimit":100}})",
         201, EndpointJson("ep"),
         [](const QuendelWebClient& client) {
             // Set exactly in reverse order of the expected body, ending with the path label. Here
             // the endpoint name is an ordinary body member, whereas get, update and delete carry
             // it in the path.
             CreateWebFunctionEndpointRequest request;
             request.SetThrottleConfig(ThrottleConfig().WithRateLimit(100));
             request.SetScalingConfig(ScalingConfig().WithMaxEnvironments(5));
             request.AddRegions("north-1");
             request.SetRevisionWeights(Weights());
             request.SetAutoDeploymentMode(AutoDeploymentMode::LatestRevision);
             request.SetAuthType(AuthType::ApplicationManaged);
             request.SetEndpointType(EndpointType::PerRegion);
             request.SetDescription("public");
             request.SetEndpointName("ep");
             request.SetFunctionName(kFn);
             return Read(client.CreateWebFunctionEndpoint(request),
                         [](const CreateWebFunctionEndpointResult& r) { CheckEndpoint(r, "ep"); });
         }},
        {"DeleteWebFunctionEndpoint", "DELETE", kFnPath + "/endpoints/ep%202", {}, "", 200, R"({"state":"Deleting"})",
         [](const QuendelWebClient& client) {
             // kEp has a slash on both sides, yet the path ends in "endpoints/ep%202" with neither
             // %2F nor a doubled slash. Slashes inside a label are kept and encoded instead, as
             // the %2F from kFn shows in the same path.
             return Read(client.DeleteWebFunctionEndpoint(
                 DeleteWebFunctionEndpointRequest().WithFunctionName(kFn).WithEndpointName(kEp)));
         }},
        {"GetWebFunctionEndpoint", "GET", kFnPath + "/endpoints/ep%202", {}, "", 200, EndpointJson("ep 2"),
         [](const QuendelWebClient& client) {
             // The request names "/ep 2/" and the result must say "ep 2": the name in the result
             // comes from the answer and is not copied from the request.
             return Read(client.GetWebFunctionEndpoint(
                             GetWebFunctionEndpointRequest().WithFunctionName(kFn).WithEndpointName(kEp)),
                         [](const GetWebFunctionEndpointResult& r) { CheckEndpoint(r, "ep 2"); });
         }},
        {"ListWebFunctionEndpoints", "POST", kFnPath + "/list-endpoints", {},
         R"({"filters":)" + kFiltersJson + R"(,"maxResults":50,"nextToken":"e-1"})", 200,
         R"({"endpoints":[)" + kEndpointSummaryJson + R"(,{"endpointName":"other","regions":[]}],"nextToken":"e-2"})",
         [](const QuendelWebClient& client) {
             ListWebFunctionEndpointsRequest request;
             request.SetNextToken("e-1");
             request.SetMaxResults(50);
             request.SetFilters(Filters());
             request.SetFunctionName(kFn);
             return Read(client.ListWebFunctionEndpoints(request), [](const ListWebFunctionEndpointsResult& r) {
                 ASSERT_EQ(r.GetEndpoints().size(), 2u);
                 CheckEndpointSummary(r.GetEndpoints()[0]);
                 EXPECT_EQ(r.GetEndpoints()[1].GetEndpointName(), "other");
                 // An empty array in the answer counts as received: the flag is true and the list
                 // is empty. This is how a reader tells "no regions" from a summary that did not
                 // mention regions.
                 EXPECT_TRUE(r.GetEndpoints()[1].RegionsHasBeenSet());
                 EXPECT_TRUE(r.GetEndpoints()[1].GetRegions().empty());
                 EXPECT_EQ(r.GetNextToken(), "e-2");
             });
         }},
        // A PATCH: only the members set travel; no type, region list or name in the body.
        {"UpdateWebFunctionEndpoint", "PATCH", kFnPath + "/endpoints/ep%202", {},
         R"({"description":"private","authType":"OzmetAuth","autoDeploymentMode":"Disabled","revisionWeights":)" +
             kWeightsJson + R"(,"scalingConfig":{},"throttleConfig":{"rateLimit":7}})",
         200, EndpointJson("ep 2"),
         [](const QuendelWebClient& client) {
             // Both labels go into the path, which leaves five written members plus an empty one
             // in the body. The answer is the full endpoint and does not echo the patch, hence
             // "public" in the check although "private" was sent.
             UpdateWebFunctionEndpointRequest request;
             request.SetFunctionName(kFn);
             request.SetEndpointName(kEp);
             request.SetThrottleConfig(ThrottleConfig().WithRateLimit(7));
             // Set without any member inside, so it is written as {}. Leaving out this call would
             // remove the key from the body altogether.
             request.SetScalingConfig(ScalingConfig());
             request.SetRevisionWeights(Weights());
             request.SetAutoDeploymentMode(AutoDeploymentMode::Disabled);
             request.SetAuthType(AuthType::OzmetAuth);
             request.SetDescription("private");
             return Read(client.UpdateWebFunctionEndpoint(request),
                         [](const UpdateWebFunctionEndpointResult& r) { CheckEndpoint(r, "ep 2"); });
         }},
        // ---- Resource policies ----
        {"DeleteResourcePolicy", "DELETE", kPolicyPath, {{"RevisionId", "r 1&=/"}}, "", 200, R"({"RevisionId":"r-2"})",
         [](const QuendelWebClient& client) {
             // The revision id is a query member here, not a path label. Sent raw, its '&' would
             // end the pair and its '=' would be ambiguous; the row expects one pair whose value
             // comes through whole. The RevisionId in the answer goes unread, because this
             // operation has no result.
             return Read(client.DeleteResourcePolicy(
                 DeleteResourcePolicyRequest().WithResourceKelm(kPolicyKelm).WithRevisionId("r 1&=/")));
         }},
        // The lower-case "policy" is another key: Policy is read from "Policy" only.
        {"GetResourcePolicy", "GET", kPolicyPath, {}, "", 200,
         R"({"policy":"lower","Policy":"{\"Version\":1}","RevisionId":"r-7"})",
         [](const QuendelWebClient& client) {
             return Read(client.GetResourcePolicy(GetResourcePolicyRequest().WithResourceKelm(kPolicyKelm)),
                         [](const GetResourcePolicyResult& r) {
                             // The policy is a JSON document carried as a string inside JSON. One
                             // level of escaping is removed on reading, so {\"Version\":1} in the
                             // answer becomes {"Version":1}, and the document itself is left as
                             // text.
                             EXPECT_EQ(r.GetPolicy(), R"({"Version":1})");
                             EXPECT_EQ(r.GetRevisionId(), "r-7");
                         });
         }},
        {"PutResourcePolicy", "PUT", kPolicyPath, {}, R"({"Policy":"{\"Version\":2}","RevisionId":"r-7"})", 200,
         R"({"Policy":"{\"Version\":2}","RevisionId":"r-8"})",
         [](const QuendelWebClient& client) {
             // The reverse of the get row: the policy is given as plain text and its quotes are
             // escaped when the body is written. RevisionId is a body member in this operation,
             // although the delete row sends it as a query pair.
             PutResourcePolicyRequest request;
             request.SetRevisionId("r-7");
             request.SetPolicy(R"({"Version":2})");
             request.SetResourceKelm(kPolicyKelm);
             return Read(client.PutResourcePolicy(request), [](const PutResourcePolicyResult& r) {
                 EXPECT_EQ(r.GetPolicy(), R"({"Version":2})");
                 EXPECT_EQ(r.GetRevisionId(), "r-8");
             });
         }},
        // ---- Tags ----
        {"ListTags", "GET", kTagPath, {}, "", 200, R"({"Tags":{"b":"2","a":"1"},"tags":{"c":"3"}})",
         [](const QuendelWebClient& client) {
             return Read(client.ListTags(ListTagsRequest().WithResource(kTagKelm)), [](const ListTagsResult& r) {
                 // The answer holds both "Tags" and "tags". Comparing the whole map shows that the
                 // entry c under the lower-case key was not merged in.
                 EXPECT_EQ(r.GetTags(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
             });
         }},
        {"TagResource", "POST", kTagPath, {}, R"({"Tags":{"a":"1","b":"2"}})", 200, R"({"Tags":{"a":"1"}})",
         [](const QuendelWebClient& client) {
             // b is added first but a is written first, since tags are kept in a map. The tags in
             // the answer are dropped, as the operation has no result.
             return Read(client.TagResource(TagResourceRequest().AddTags("b", "2").AddTags("a", "1").WithResource(kTagKelm)));
         }},
        {"UntagResource", "DELETE", kTagPath, {{"tagKeys", "b key"}, {"tagKeys", "a/key&x=1"}, {"tagKeys", "\xC3\xA9"}}, "",
         204, "",
         [](const QuendelWebClient& client) {
             // The keys form a list, so they are sent as repeated tagKeys pairs in the order added
             // and are not sorted: "b key" stays ahead of "a/key&x=1". The '&' and '=' inside the
             // second key must not split it into further pairs.
             return Read(client.UntagResource(UntagResourceRequest()
                                                  .WithResource(kTagKelm)
                                                  .AddTagKeys("b key")
                                                  .AddTagKeys("a/key&x=1")
                                                  .AddTagKeys("\xC3\xA9")));
         }},
        // ---- Account ----
        {"GetWebAccountSettings", "GET", "/2025-03-07/web-account-settings", {}, "", 200,
         R"({"accountQuotas":{"maxTotalArmVCpus":64,"maxTotalRateLimit":1000,"maxRevisionsPerFunction":10,)"
         R"("maxEndpointsPerFunction":3},"accountUsage":{"functionCount":7}})",
         [](const QuendelWebClient& client) {
             // The request has no members to set, so neither a query nor a body is expected and
             // the path is fixed.
             return Read(client.GetWebAccountSettings(GetWebAccountSettingsRequest()),
                         [](const GetWebAccountSettingsResult& r) {
                             // Quotas and usage are two separate objects in the answer. The five
                             // numbers all differ, so a value read from a neighbouring key does
                             // not pass.
                             const AccountQuotas& quotas = r.GetAccountQuotas();
                             EXPECT_EQ(quotas.GetMaxTotalArmVCpus(), 64);
                             EXPECT_EQ(quotas.GetMaxTotalRateLimit(), 1000);
                             EXPECT_EQ(quotas.GetMaxRevisionsPerFunction(), 10);
                             EXPECT_EQ(quotas.GetMaxEndpointsPerFunction(), 3);
                             EXPECT_EQ(r.GetAccountUsage().GetFunctionCount(), 7);
                         });
         }},
    };
}

// Runs one row; an empty canned response is answered without a body.
Reply RunCase(VexaTest::SigningServer& signing, const QuendelWebClient& client, const OperationCase& c) {
    // Supplies the API version shared by the tests here and picks the canned answer. An empty
    // response text, as in the UntagResource row with its 204, becomes an answer without a body;
    // "{}" is not empty and is sent as a JSON body.
    return VexaTest::RunCase(signing, client, c, QuendelWebTest::kApiVersion,
                             c.response.empty() ? Response::Empty(c.status) : Response::Json(c.status, c.response));
}

}  // namespace

// Walks the whole table with one client, so the rows also show that calls do not disturb one
// another. The totals afterwards guard the table itself, and the recorded spans are matched to the
// rows by position.
TEST_F(QuendelWebClientTest, EveryOperationSendsItsBindingsAndReadsItsResult) {
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    // Has to be in the configuration before the client is constructed from it two lines below. The
    // test keeps its own shared pointer to read the spans after the calls.
    config.telemetryProvider = telemetry;
    const QuendelWebClient client(QuendelWebTest::Credentials(), nullptr, config);
    const auto cases = Operations();
    // Guards against a row that is dropped or added without notice. It is fatal because the totals
    // below are only meaningful for the full table.
    ASSERT_EQ(cases.size(), 20u);
    std::size_t withResult = 0;
    for (const auto& c : cases) {
        // Puts the operation name into each failure message of this turn. The checks run inside
        // shared helpers, whose own location would not tell which row failed.
        SCOPED_TRACE(c.operation);
        // Counts the replies whose call delivered a result object, so that an operation that lost
        // or gained a result changes the total even if its own row still passes.
        if (RunCase(signing, client, c).hasResult) ++withResult;
    }
    EXPECT_EQ(withResult, 14u);  // the four deletes, TagResource and UntagResource have no result

    // One span per call, named by the service client name and the request's operation name.
    const auto spans = telemetry->Spans();
    // Fatal, because the loop below indexes spans by row number. A retry or a second span within
    // one call would also break this equality.
    ASSERT_EQ(spans.size(), cases.size());
    // The calls run one after another, so span i belongs to row i. For the first row the expected
    // name is "Quendel Web.CreateWebFunction", with the space in the service part.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(spans[i].name, std::string("Quendel Web.") + cases[i].operation);
    }
}

// Partly set requests: only set members travel, in declaration order; a body-carrying request
// always sends an object, a set empty list or map is sent empty, a set empty structure as {}.
TEST_F(QuendelWebClientTest, OnlySetMembersAreSentAndBodyRequestsAlwaysSendAnObject) {
    auto client = MakeClient();
    // These rows are about what is sent: the canned answers are a bare "{}" and no result members
    // are checked. Several rows use the same operation and differ in a single member, so reading
    // neighbours together shows what setting that member changes.
    const std::vector<OperationCase> cases{
        {"CreateWebFunction", "PUT", "/2025-03-07/web-functions", {}, "{}", 200, "{}",
         [](const QuendelWebClient& c) { return Sent(c.CreateWebFunction(CreateWebFunctionRequest())); }},
        {"CreateWebFunction", "PUT", "/2025-03-07/web-functions", {}, R"({"revisionConfig":{},"tags":{}})", 200, "{}",
         [](const QuendelWebClient& c) {
             // Both members are set but hold nothing, and both keys still appear. Tags are set
             // first and written last, following the order of declaration.
             return Sent(c.CreateWebFunction(CreateWebFunctionRequest()
                                                 .WithTags(std::map<std::string, std::string>())
                                                 .WithRevisionConfig(RevisionConfig())));
         }},
        {"CreateWebFunction", "PUT", "/2025-03-07/web-functions", {},
         R"({"revisionConfig":{"buildConfig":{"runtimeConfig":{}},"serviceConfig":{"environmentVariables":{}}}})", 200, "{}",
         [](const QuendelWebClient& c) {
             // The same rule two levels down: an empty structure and an empty map inside nested
             // objects are written as {}, and siblings that were not set, such as codeConfig,
             // leave no key behind.
             return Sent(c.CreateWebFunction(CreateWebFunctionRequest().WithRevisionConfig(
                 RevisionConfig()
                     .WithBuildConfig(BuildConfig().WithRuntimeConfig(RuntimeConfig()))
                     .WithServiceConfig(ServiceConfig().WithEnvironmentVariables(std::map<std::string, std::string>())))));
         }},
        {"CreateWebFunctionRevision", "POST", "/2025-03-07/web-functions/f/revisions", {}, "{}", 200, "{}",
         [](const QuendelWebClient& c) {
             // A path label does not count as body content, so this request has nothing to write
             // and still sends {}.
             return Sent(c.CreateWebFunctionRevision(CreateWebFunctionRevisionRequest().WithFunctionName("f")));
         }},
        // Only FunctionName is required: a create request without an endpoint name is sent.
        {"CreateWebFunctionEndpoint", "PUT", "/2025-03-07/web-functions/f/endpoints", {},
         R"({"endpointType":"","revisionWeights":[],"scalingConfig":{}})", 200, "{}",
         [](const QuendelWebClient& c) {
             // Setting NOT_SET explicitly counts as setting the member, so the key is written with
             // an empty text. Whether a key is sent depends on the setter having been called and
             // not on the value. The weights and the scaling config follow the same rule, as []
             // and {}.
             return Sent(c.CreateWebFunctionEndpoint(CreateWebFunctionEndpointRequest()
                                                         .WithFunctionName("f")
                                                         .WithEndpointType(EndpointType::NOT_SET)
                                                         .WithRevisionWeights(std::vector<RevisionWeight>())
                                                         .WithScalingConfig(ScalingConfig())));
         }},
        {"UpdateWebFunctionEndpoint", "PATCH", "/2025-03-07/web-functions/f/endpoints/e", {}, "{}", 200, "{}",
         [](const QuendelWebClient& c) {
             // Both members given here are path labels, so a patch that changes nothing has an
             // empty object as its body.
             return Sent(c.UpdateWebFunctionEndpoint(
                 UpdateWebFunctionEndpointRequest().WithFunctionName("f").WithEndpointName("e")));
         }},
        {"UpdateWebFunctionEndpoint", "PATCH", "/2025-03-07/web-functions/f/endpoints/e", {}, R"({"description":""})",
         200, "{}",
         [](const QuendelWebClient& c) {
             // Next to the row above, this shows the difference between leaving the description
             // alone and sending an empty one: calling the setter with "" is enough to write the
             // key.
             return Sent(c.UpdateWebFunctionEndpoint(
                 UpdateWebFunctionEndpointRequest().WithFunctionName("f").WithEndpointName("e").WithDescription("")));
         }},
        {"ListWebFunctions", "POST", "/2025-03-07/web-functions", {}, "{}", 200, "{}",
         [](const QuendelWebClient& c) { return Sent(c.ListWebFunctions(ListWebFunctionsRequest())); }},
        {"ListWebFunctions", "POST", "/2025-03-07/web-functions", {}, R"({"filters":[]})", 200, "{}",
         [](const QuendelWebClient& c) {
             return Sent(c.ListWebFunctions(ListWebFunctionsRequest().WithFilters(std::vector<Filter>())));
         }},
        {"ListWebFunctionEndpoints", "POST", "/2025-03-07/web-functions/f/list-endpoints", {},
         R"({"filters":[{"name":"n","values":[]}],"maxResults":0})", 200, "{}",
         [](const QuendelWebClient& c) {
             // Zero is a value like any other and is written, not treated as absent. The filter's
             // list is set to empty and gives "values":[], in contrast to the runtime filter in
             // Filters(), which has no such key.
             return Sent(c.ListWebFunctionEndpoints(
                 ListWebFunctionEndpointsRequest()
                     .WithFunctionName("f")
                     .WithMaxResults(0)
                     .AddFilters(Filter().WithName("n").WithValues(std::vector<std::string>()))));
         }},
        {"TagResource", "POST", "/2025-03-07/tags/r", {}, "{}", 200, "{}",
         [](const QuendelWebClient& c) { return Sent(c.TagResource(TagResourceRequest().WithResource("r"))); }},
        {"TagResource", "POST", "/2025-03-07/tags/r", {}, R"({"Tags":{}})", 200, "{}",
         [](const QuendelWebClient& c) {
             // With the map set but empty the body gains "Tags":{}; the row before it never
             // touches the map and sends a bare {}.
             return Sent(c.TagResource(
                 TagResourceRequest().WithResource("r").WithTags(std::map<std::string, std::string>())));
         }},
        {"PutResourcePolicy", "PUT", "/2025-03-07/resource-policy/k", {}, "{}", 200, "{}",
         [](const QuendelWebClient& c) { return Sent(c.PutResourcePolicy(PutResourcePolicyRequest().WithResourceKelm("k"))); }},
        // Query members: RevisionId only when set (an empty text is set); a set empty key list
        // passes the required check and adds nothing.
        {"DeleteResourcePolicy", "DELETE", "/2025-03-07/resource-policy/k", {}, "", 200, "{}",
         [](const QuendelWebClient& c) {
             // RevisionId is optional in this operation. Without it no query pair is expected and
             // the call is not refused.
             return Sent(c.DeleteResourcePolicy(DeleteResourcePolicyRequest().WithResourceKelm("k")));
         }},
        {"DeleteResourcePolicy", "DELETE", "/2025-03-07/resource-policy/k", {{"RevisionId", ""}}, "", 200, "{}",
         [](const QuendelWebClient& c) {
             return Sent(c.DeleteResourcePolicy(DeleteResourcePolicyRequest().WithResourceKelm("k").WithRevisionId("")));
         }},
        {"UntagResource", "DELETE", "/2025-03-07/tags/r", {}, "", 200, "{}",
         [](const QuendelWebClient& c) {
             return Sent(c.UntagResource(UntagResourceRequest().WithResource("r").WithTagKeys(std::vector<std::string>())));
         }},
        {"UntagResource", "DELETE", "/2025-03-07/tags/r", {{"tagKeys", "k"}, {"tagKeys", ""}, {"tagKeys", "k"}}, "", 200,
         "{}",
         [](const QuendelWebClient& c) {
             // Duplicates and an empty key are sent as they are and in order, so three keys give
             // three pairs. Nothing is merged or skipped on the way to the query.
             return Sent(c.UntagResource(UntagResourceRequest().WithResource("r").AddTagKeys("k").AddTagKeys("").AddTagKeys("k")));
         }},
    };
    for (const auto& c : cases) {
        // The operation name alone would not identify a row here. Body and query count are added
        // because, for instance, the two DeleteResourcePolicy rows have the same empty body and
        // differ only in having 0 or 1 pairs. The inner brackets join the body first, which makes
        // the rest a std::string concatenation.
        SCOPED_TRACE(c.operation + (" " + c.body) + " " + std::to_string(c.query.size()));
        RunCase(signing, *client, c);
    }
}

// An operation without output keeps neither status nor request id, whatever the answer holds;
// an operation with output keeps the real status and reads an empty answer as no members.
TEST_F(QuendelWebClientTest, AnswersWithoutBodyOrWithUnusedBody) {
    auto client = MakeClient();
    // Taken by value because the elements of an initializer list are const; the copy can then be
    // moved from when the header is added.
    for (Response answer : {Response::Empty(204), Response::Json(200, R"({"Tags":{"a":"1"}})")}) {
        Server().Enqueue(std::move(answer).WithHeader("x-zelq-requestid", "req-1"));
        // The outcome can only be asked for success or error. Both a 204 without a body and a 200
        // with an unused one must count as success.
        const auto outcome = client->TagResource(TagResourceRequest().WithResource("r").AddTags("a", "1"));
        EXPECT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    }

    // The answer is queued before the call, which then receives it. This one has a header but no
    // body, so the lines below can separate what comes from headers from what comes from JSON.
    Server().Enqueue(Response::Empty(202).WithHeader("x-zelq-requestid", "req-2"));
    const auto empty = client->GetWebFunction(GetWebFunctionRequest().WithFunctionName("f"));
    ASSERT_TRUE(empty.IsSuccess()) << empty.GetError();
    EXPECT_EQ(empty.GetResult().GetHttpResponseCode(), 200);  // a body-less success reads as 200
    // The id is taken from the response header, so it is available even though there was no body
    // to parse.
    EXPECT_EQ(empty.GetResult().GetRequestId(), "req-2");
    // With no body there is nothing to set, and the flags say so; the call itself still succeeds.
    EXPECT_FALSE(empty.GetResult().FunctionNameHasBeenSet());
    EXPECT_FALSE(empty.GetResult().StateHasBeenSet());

    // The opposite case: a body with a member but no request id header.
    Server().Enqueue(Response::Json(200, R"({"functionName":"f"})"));
    const auto withoutId = client->GetWebFunction(GetWebFunctionRequest().WithFunctionName("f"));
    ASSERT_TRUE(withoutId.IsSuccess());
    // The getter returns an empty text when no id arrived, so the flag is what tells a missing id
    // from an empty one.
    EXPECT_FALSE(withoutId.GetResult().RequestIdHasBeenSet());
    EXPECT_EQ(withoutId.GetResult().GetRequestId(), "");
}

// Sends requests that lack a required member and expects each call to end in the client, with the
// error and the log naming the operation and the member. Server and telemetry are checked at the
// end to show that nothing went further. The last part repeats one refusal on a client that has
// been shut down.
TEST_F(QuendelWebClientTest, RequiredMembersAreCheckedInOrderBeforeAnythingIsSent) {
    // Created before the client and therefore destroyed after it, so the recording covers the
    // client's whole lifetime.
    VexaTest::ScopedRecordingLog log;
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    QuendelWebClient client(QuendelWebTest::Credentials(), nullptr, config);

    // A row holds the operation, the member that must be reported, and the call, with ErrorOf
    // taking the error out of the outcome. Optional members are set in several rows to show that
    // they do not make up for the missing one.
    const std::vector<VexaTest::RefusalCase<QuendelWebClient, QuendelWebError>> cases{
        // With neither label set only the first is reported.
        {"DeleteWebFunctionEndpoint", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.DeleteWebFunctionEndpoint(DeleteWebFunctionEndpointRequest())); }},
        {"DeleteWebFunctionEndpoint", "EndpointName",
         [](const QuendelWebClient& c) {
             // With the first label given, the check moves on and reports the second. Together
             // with the row above this fixes the order: FunctionName, then EndpointName.
             return ErrorOf(c.DeleteWebFunctionEndpoint(DeleteWebFunctionEndpointRequest().WithFunctionName("f")));
         }},
        {"GetWebFunctionEndpoint", "FunctionName",
         [](const QuendelWebClient& c) {
             // Here the second label is set and the first is not, so having one label does not
             // hide the absence of the other.
             return ErrorOf(c.GetWebFunctionEndpoint(GetWebFunctionEndpointRequest().WithEndpointName("e")));
         }},
        {"UpdateWebFunctionEndpoint", "EndpointName",
         [](const QuendelWebClient& c) {
             return ErrorOf(c.UpdateWebFunctionEndpoint(
                 UpdateWebFunctionEndpointRequest().WithFunctionName("f").WithDescription("d")));
         }},
        {"CreateWebFunctionEndpoint", "FunctionName",
         [](const QuendelWebClient& c) {
             // The endpoint name is a body member of the create operation and is not required
             // there. The function name in the path is the member that is missing.
             return ErrorOf(c.CreateWebFunctionEndpoint(CreateWebFunctionEndpointRequest().WithEndpointName("e")));
         }},
        {"ListWebFunctionEndpoints", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.ListWebFunctionEndpoints(ListWebFunctionEndpointsRequest())); }},
        {"CreateWebFunctionRevision", "FunctionName",
         [](const QuendelWebClient& c) {
             return ErrorOf(c.CreateWebFunctionRevision(CreateWebFunctionRevisionRequest().WithDescription("d")));
         }},
        {"GetWebFunctionRevision", "RevisionId",
         [](const QuendelWebClient& c) {
             return ErrorOf(c.GetWebFunctionRevision(GetWebFunctionRevisionRequest().WithFunctionName("f")));
         }},
        {"DeleteWebFunctionRevision", "FunctionName",
         [](const QuendelWebClient& c) {
             // RevisionId is present, so the report must name FunctionName, which comes earlier in
             // the path.
             return ErrorOf(c.DeleteWebFunctionRevision(DeleteWebFunctionRevisionRequest().WithRevisionId("r")));
         }},
        {"ListWebFunctionRevisions", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.ListWebFunctionRevisions(ListWebFunctionRevisionsRequest())); }},
        {"GetWebFunction", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.GetWebFunction(GetWebFunctionRequest())); }},
        {"DeleteWebFunction", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.DeleteWebFunction(DeleteWebFunctionRequest())); }},
        {"GetResourcePolicy", "ResourceKelm",
         [](const QuendelWebClient& c) { return ErrorOf(c.GetResourcePolicy(GetResourcePolicyRequest())); }},
        {"PutResourcePolicy", "ResourceKelm",
         [](const QuendelWebClient& c) {
             return ErrorOf(c.PutResourcePolicy(PutResourcePolicyRequest().WithPolicy("p").WithRevisionId("r")));
         }},
        {"DeleteResourcePolicy", "ResourceKelm",
         [](const QuendelWebClient& c) {
             // The query member is set while the path label is missing; an optional member does
             // not stand in for a required one.
             return ErrorOf(c.DeleteResourcePolicy(DeleteResourcePolicyRequest().WithRevisionId("r")));
         }},
        {"ListTags", "Resource", [](const QuendelWebClient& c) { return ErrorOf(c.ListTags(ListTagsRequest())); }},
        {"TagResource", "Resource",
         [](const QuendelWebClient& c) { return ErrorOf(c.TagResource(TagResourceRequest().AddTags("a", "1"))); }},
        {"UntagResource", "Resource",
         [](const QuendelWebClient& c) { return ErrorOf(c.UntagResource(UntagResourceRequest().AddTagKeys("a"))); }},
        // The query list is required too, and checked after the label.
        {"UntagResource", "TagKeys",
         [](const QuendelWebClient& c) { return ErrorOf(c.UntagResource(UntagResourceRequest().WithResource("r"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.member);
        // Taken before the call and handed to the helper, so it can tell the entries of this call
        // from those left by earlier rows in the same log.
        const std::size_t logged = log->Entries().size();
        const QuendelWebError error = c.call(client);
        // A fatal failure inside the helper would only leave the helper. This wrapper stops the
        // test as well, so a broken row does not lead to a trail of follow-up failures.
        ASSERT_NO_FATAL_FAILURE(
            VexaTest::ExpectMissingMember(error, QuendelWebErrors::MISSING_PARAMETER, *log, logged, c.operation, c.member));
    }
    // Checked once after the loop: the count covers all rows, and a single request that slipped
    // through would make it nonzero.
    EXPECT_EQ(Server().RequestCount(), 0u);
    EXPECT_TRUE(telemetry->Spans().empty());  // refused before the invoker

    // A refused call does not consult the initialised state: a shut-down client gives the same error.
    QuendelWebClient::ShutdownSdkClient(&client, -1);
    // Still lacks Resource, so the member check answers first, even after the shutdown above.
    EXPECT_EQ(ErrorOf(client.ListTags(ListTagsRequest())).GetErrorType(), QuendelWebErrors::MISSING_PARAMETER);
    // The same call with Resource set passes the member check and only then meets the shut-down
    // state. The two lines together fix the order of the checks.
    EXPECT_EQ(ErrorOf(client.ListTags(ListTagsRequest().WithResource("r"))).GetErrorType(),
              QuendelWebErrors::NOT_INITIALIZED);
    // Repeated because two more calls were made since the first count, one of which had all its
    // required members.
    EXPECT_EQ(Server().RequestCount(), 0u);
}

// A path label that is empty, or only slashes, would address the collection instead of the
// member: the call is refused naming the member, and nothing is sent. "." and ".." are refused
// by the URI before sending.
TEST_F(QuendelWebClientTest, EmptyAndDotPathLabelsAreRefusedBeforeSending) {
    // Compared before and after each call below, as a refusal must leave an entry in the log and
    // not just an error in the outcome.
    VexaTest::ScopedRecordingLog log;
    auto client = MakeClient();
    // The member is "" where the URI refuses a dot segment.
    const std::vector<VexaTest::RefusalCase<QuendelWebClient, QuendelWebError>> cases{
        {"GetWebFunction", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.GetWebFunction(GetWebFunctionRequest().WithFunctionName(""))); }},
        {"DeleteWebFunction", "FunctionName",
         [](const QuendelWebClient& c) { return ErrorOf(c.DeleteWebFunction(DeleteWebFunctionRequest().WithFunctionName("/"))); }},
        {"DeleteWebFunctionEndpoint", "EndpointName",
         [](const QuendelWebClient& c) {
             // The first label is fine and the second consists of slashes. Once the outer slashes
             // are dropped nothing is left, so "///" is treated like an empty label.
             return ErrorOf(c.DeleteWebFunctionEndpoint(
                 DeleteWebFunctionEndpointRequest().WithFunctionName("f").WithEndpointName("///")));
         }},
        {"UpdateWebFunctionEndpoint", "FunctionName",
         [](const QuendelWebClient& c) {
             // Both labels are set but empty, so neither is missing; the error is about the value.
             // As with missing members, the first one in the path is reported.
             return ErrorOf(c.UpdateWebFunctionEndpoint(
                 UpdateWebFunctionEndpointRequest().WithFunctionName("").WithEndpointName("")));
         }},
        {"GetWebFunctionRevision", "RevisionId",
         [](const QuendelWebClient& c) {
             // An empty last label would leave a path ending in "revisions/", which names no
             // single revision.
             return ErrorOf(c.GetWebFunctionRevision(GetWebFunctionRevisionRequest().WithFunctionName("f").WithRevisionId("")));
         }},
        {"PutResourcePolicy", "ResourceKelm",
         [](const QuendelWebClient& c) {
             // The policy itself is valid and would go into the body. The refusal rests on the
             // label alone.
             return ErrorOf(c.PutResourcePolicy(PutResourcePolicyRequest().WithResourceKelm("").WithPolicy("p")));
         }},
        {"UntagResource", "Resource",
         [](const QuendelWebClient& c) {
             // The tag keys are present, so the required check passes, and it is the label of two
             // slashes that stops the call.
             return ErrorOf(c.UntagResource(UntagResourceRequest().WithResource("//").AddTagKeys("k")));
         }},
        {"ListTags", "", [](const QuendelWebClient& c) { return ErrorOf(c.ListTags(ListTagsRequest().WithResource(".."))); }},
        {"GetWebFunctionEndpoint", "",
         [](const QuendelWebClient& c) {
             // Dropping the outer slashes of "/./" leaves a single dot, so wrapping a dot segment
             // in slashes does not get it past the URI's refusal.
             return ErrorOf(c.GetWebFunctionEndpoint(GetWebFunctionEndpointRequest().WithFunctionName("f").WithEndpointName("/./")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The number of entries before the call; the fatal check below needs more than this many
        // afterwards.
        const std::size_t logged = log->Entries().size();
        const QuendelWebError error = c.call(*client);
        // Both kinds of refusal, by the client for an empty label and by the URI for a dot
        // segment, give the same error type. It differs from MISSING_PARAMETER, which is for
        // members that were never set.
        EXPECT_EQ(error.GetErrorType(), QuendelWebErrors::INVALID_PARAMETER_VALUE);
        // Repeating the call with the same label could not succeed, so the error must not ask for
        // a retry.
        EXPECT_FALSE(error.ShouldRetry());
        const auto entries = log->Entries();
        // Shows that this call logged something, and it is fatal because back() on an empty list
        // would be undefined.
        ASSERT_GT(entries.size(), logged);
        EXPECT_EQ(entries.back().level, Vexa::Utils::Logging::LogLevel::Error);
        // True when the member name is not an empty string. The two dot segment rows have "" here
        // and skip the exact text and tag, as their refusal does not name a member.
        if (*c.member) {
            EXPECT_EQ(error.GetMessage(),
                      std::string("Invalid value for field [") + c.member + "]: a path label may not be empty");
            // The log tag is the operation name, which tells a reader of the log which call was
            // refused; the message gives the member.
            EXPECT_EQ(entries.back().tag, c.operation);
        }
    }
    // Holds for both kinds of refusal, so a dot segment does not reach the server either.
    EXPECT_EQ(Server().RequestCount(), 0u);
}
