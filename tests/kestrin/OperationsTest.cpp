// Every Kestrin operation end to end: client, libcurl and a local server that checks the V4
// signature of each request. One table row per operation gives a request with every member set,
// what the server must receive (method, encoded path, query pairs in order, body) and a canned
// answer whose members the row reads back.

#include "KestrinFixture.h"

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/Document.h>
#include <vexa/kestrin/model/AssociateCollectorRequest.h>
#include <vexa/kestrin/model/CreateCodeFindingRequest.h>
#include <vexa/kestrin/model/CreateCodeScanRequest.h>
#include <vexa/kestrin/model/CreateCollectorRequest.h>
#include <vexa/kestrin/model/CreateEnvironmentRequest.h>
#include <vexa/kestrin/model/CreateIntegrationRequest.h>
#include <vexa/kestrin/model/DeleteCollectorRequest.h>
#include <vexa/kestrin/model/DeleteEnvironmentRequest.h>
#include <vexa/kestrin/model/DeleteIntegrationRequest.h>
#include <vexa/kestrin/model/DisassociateCollectorRequest.h>
#include <vexa/kestrin/model/GetCodeFindingRequest.h>
#include <vexa/kestrin/model/GetCodeIssueArtifactRequest.h>
#include <vexa/kestrin/model/GetCodeIssueRequest.h>
#include <vexa/kestrin/model/GetCodeScanRequest.h>
#include <vexa/kestrin/model/GetCollectorDataAccessAuthorizationRequest.h>
#include <vexa/kestrin/model/GetCollectorRequest.h>
#include <vexa/kestrin/model/GetEnvironmentRequest.h>
#include <vexa/kestrin/model/GetIntegrationRequest.h>
#include <vexa/kestrin/model/GetResourcePolicyRequest.h>
#include <vexa/kestrin/model/ListAssociatedCollectorsRequest.h>
#include <vexa/kestrin/model/ListAssociatedEnvironmentsRequest.h>
#include <vexa/kestrin/model/ListCodeFindingsRequest.h>
#include <vexa/kestrin/model/ListCodeIssueArtifactsRequest.h>
#include <vexa/kestrin/model/ListCodeIssuesRequest.h>
#include <vexa/kestrin/model/ListCodeScansRequest.h>
#include <vexa/kestrin/model/ListCollectorsRequest.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>
#include <vexa/kestrin/model/ListIntegrationsRequest.h>
#include <vexa/kestrin/model/PutResourcePolicyRequest.h>
#include <vexa/kestrin/model/StartIntegrationAuthorizationRequest.h>
#include <vexa/kestrin/model/UpdateCollectorRequest.h>
#include <vexa/kestrin/model/UpdateEnvironmentRequest.h>
#include <vexa/kestrin/model/UpdateIntegrationRequest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using VexaTest::ErrorOf;
using VexaTest::Query;
using VexaTest::Read;
using VexaTest::Reply;
using VexaTest::Response;
using VexaTest::Sent;

namespace {

// Path labels with a '/' and a space inside, and how the server receives them.
const std::string kEnv = "env/1 a";
// A slash sent as it stands would split the label into two path segments, so the rows expect it
// escaped: "col/2 b" has to arrive as col%2F2%20b. The numbers and letters differ from label to
// label, so two labels put in each other's place in a longer path would show up as a mismatch.
const std::string kCol = "col/2 b";
const std::string kInt = "int/3 c";
const std::string kFnd = "fnd/4 d";
const std::string kScan = "scan/5 e";
const std::string kIss = "iss/6 f";
const std::string kArt = "art/7 g";
// Holds the characters that have a meaning of their own in a query string. A bare '&' would end
// the pair, '=' would look like the end of a name, and '+' is often read as a space, so the token
// reaches the server whole just when it was escaped on the way.
const std::string kToken = "next/page 2=+&";
// Two different instants, so that an answer whose createdAt and updatedAt were read into each
// other's member fails its row. Both are whole seconds in UTC, the same form Iso() gives back,
// which lets the rows compare them as text.
const char kTime[] = "2024-05-06T07:08:09Z";
const char kLater[] = "2024-06-07T08:09:10Z";

// Turns a parsed time back into text so that a row can compare it with the constant it put into
// the answer. This works for times written like kTime; an answer with an offset other than Z or
// with fractions of a second need not come back as the same text.
std::string Iso(const Vexa::Utils::DateTime& time) { return time.ToGmtString(Vexa::Utils::DateFormat::ISO_8601); }

// Builds the object whose JSON form is kSourcesJson. The two are written by hand and must be
// changed together, since the CreateEnvironment and UpdateEnvironment rows send this object and
// expect that text as part of the body.
EnvironmentSourceConfiguration Sources() {
    EnvironmentSourceConfiguration sources;
    // The Add calls append one element to a list member, so one call here stands for a JSON array
    // with one object in it.
    sources.AddBramoSources(
        EnvironmentBramoIntegrationSource().WithIntegrationId("int-b").WithCodePrefix("code/").WithContextPrefix("ctx/"));
    sources.AddRepositorySources(
        EnvironmentRepositorySource().WithIntegrationId("int-g").WithRepository("org/repo").WithDefaultBranch("main"));
    return sources;
}

// Counterpart of SettingsJson(). A row must pass the enumerator here and the same name as text
// there, for example PatchCreationPolicy::ENABLED with "ENABLED", or the expected body no longer
// fits the request.
EnvironmentConfiguration Settings(PatchCreationPolicy policy) {
    EnvironmentConfiguration settings;
    // Calling the adder twice appends both names in call order, which gives
    // ["a.example","b.example"]. GetEnvironment compares the list it reads back in that same
    // order.
    settings.SetNetwork(EnvironmentNetworkConfiguration().AddAllowedDomains("a.example").AddAllowedDomains("b.example"));
    settings.SetScanFrequency("DAILY");
    settings.SetPatchCreationPolicy(policy);
    return settings;
}

// Serves in both directions: as part of the body the server must receive in the create and update
// rows, and as part of the canned answer in GetEnvironment. A change here therefore touches what
// is sent as well as what GetEnvironment reads back.
const char kSourcesJson[] =
    R"({"bramoSources":[{"integrationId":"int-b","codePrefix":"code/","contextPrefix":"ctx/"}],)"
    R"("repositorySources":[{"integrationId":"int-g","repository":"org/repo","defaultBranch":"main"}]})";

// Returns a complete object with its own closing brace. A caller that embeds it adds the braces of
// the levels around it: the "}}}" in the CreateEnvironment row closes codeConfiguration,
// configuration and the body itself.
std::string SettingsJson(const char* policy) {
    return std::string(R"({"network":{"allowedDomains":["a.example","b.example"]},"scanFrequency":"DAILY",)") +
           R"("patchCreationPolicy":")" + policy + R"("})";
}

using OperationCase = VexaTest::OperationCase<KestrinClient>;

// A row lists the operation name, method, encoded path, query pairs, expected body, answer status,
// answer body and a function that makes the call. The functions capture nothing: they reach kEnv
// and its neighbours as namespace constants and get the client as a parameter, so the table can be
// built before or apart from the client. The first test counts the rows and pairs them by index
// with the spans, so adding a row means changing its totals too.
std::vector<OperationCase> Operations() {
    return {
        // ---- Environments ----
        {"CreateEnvironment", "POST", "/environments", {},
         std::string(R"({"name":"prod","configuration":{"codeConfiguration":{"sourceConfiguration":)") + kSourcesJson +
             R"(,"environmentConfiguration":)" + SettingsJson("ENABLED") + "}}}",
         201, std::string(R"({"environmentId":"e-1","environmentKelm":"kelm:e-1","status":"ACTIVE","createdAt":")") + kTime + R"("})",
         [](const KestrinClient& client) {
             // No client token appears in this request or in its expected body. CreateEnvironment
             // is unlike CreateCollector or CreateCodeScan in this: the second test leaves the
             // token out of all three and finds a made-up one in the body of the latter two, but
             // not in this one.
             CreateEnvironmentRequest request;
             request.SetName("prod");
             // The configuration is nested three levels deep, and the levels have their own types
             // for creating. The update row goes through a parallel set of Update types but shares
             // Sources() and Settings() with this one.
             request.SetConfiguration(CreateEnvironmentConfiguration().WithCodeConfiguration(
                 CreateCodeConfiguration().WithSourceConfiguration(Sources()).WithEnvironmentConfiguration(
                     Settings(PatchCreationPolicy::ENABLED))));
             // The reader passed to Read() gets the parsed result and holds the checks for this
             // row's answer. It returns nothing, which the ASSERT_ macros used in other readers
             // require, because they leave the enclosing function with a plain return.
             return Read(client.CreateEnvironment(request), [](const CreateEnvironmentResult& r) {
                 EXPECT_EQ(r.GetEnvironmentId(), "e-1");
                 EXPECT_EQ(r.GetEnvironmentKelm(), "kelm:e-1");
                 EXPECT_EQ(r.GetStatus(), EnvironmentStatus::ACTIVE);
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
             });
         }},
        {"DeleteEnvironment", "DELETE", "/environments/env%2F1%20a", {}, "", 200, R"({"ignored":true})",
         [](const KestrinClient& client) {
             // The answer to this row has a body with a member in it although the operation has no
             // result to put it in. The call has to succeed all the same, which is why the row
             // does not use an empty object like the other deletes.
             DeleteEnvironmentRequest request;
             request.SetEnvironmentId(kEnv);
             // With no reader there is no result to check. The four rows written this way are the
             // ones left out of the count of 29 in the first test.
             return Read(client.DeleteEnvironment(request));
         }},
        {"GetEnvironment", "GET", "/environments/env%2F1%20a", {}, "", 200,
         std::string(R"({"environmentId":"env/1 a","environmentKelm":"kelm:env","name":"prod","status":"ACTIVE",)") +
             R"("statusMessage":"ready","statusUpdatedAt":")" + kTime + R"(","createdAt":")" + kTime +
             R"(","updatedAt":")" + kLater + R"(","configuration":{"codeConfiguration":{)" +
             R"("collectorDetails":{"collectorDataAccessRoleKelm":"kelm:role"},"sourceConfiguration":)" + kSourcesJson +
             R"(,"environmentConfiguration":)" + SettingsJson("DISABLED") +
             R"(,"latestScan":{"scanRunId":"s-9","status":"SUCCEEDED","origin":"SCHEDULED"}}},"extra":1})",
         [](const KestrinClient& client) {
             // The answer ends with an "extra" member at its top level, outside the configuration.
             // Reading must pass over a name it doesn't know and still deliver the members before
             // it.
             GetEnvironmentRequest request;
             request.SetEnvironmentId(kEnv);
             return Read(client.GetEnvironment(request), [](const GetEnvironmentResult& r) {
                 EXPECT_EQ(r.GetName(), "prod");
                 EXPECT_EQ(r.GetStatusMessage(), "ready");
                 EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
                 const auto& code = r.GetConfiguration().GetCodeConfiguration();
                 EXPECT_EQ(code.GetCollectorDetails().GetCollectorDataAccessRoleKelm(), "kelm:role");
                 // The size is asserted, not just expected, because the next line indexes the
                 // list. A failed ASSERT_ leaves this reader at once, so element 0 of an empty
                 // list is not touched.
                 ASSERT_EQ(code.GetSourceConfiguration().GetRepositorySources().size(), 1u);
                 EXPECT_EQ(code.GetSourceConfiguration().GetRepositorySources()[0].GetDefaultBranch(), "main");
                 EXPECT_EQ(code.GetEnvironmentConfiguration().GetNetwork().GetAllowedDomains(),
                           (std::vector<std::string>{"a.example", "b.example"}));
                 // The policy is DISABLED here and ENABLED in the create row, so between them the
                 // two enumerators are covered once in writing and once in reading.
                 EXPECT_EQ(code.GetEnvironmentConfiguration().GetPatchCreationPolicy(), PatchCreationPolicy::DISABLED);
                 EXPECT_EQ(code.GetLatestScan().GetStatus(), ScanStatus::SUCCEEDED);
                 EXPECT_EQ(code.GetLatestScan().GetOrigin(), ScanOrigin::SCHEDULED);
                 // The scan in the answer has no completedAt. The flag is what tells a missing
                 // time from one that was sent, since the getter alone would still hand back some
                 // DateTime.
                 EXPECT_FALSE(code.GetLatestScan().CompletedAtHasBeenSet());
             });
         }},
        {"ListEnvironments", "GET", "/environments", {{"maxResults", "100"}, {"nextToken", kToken}}, "", 200,
         std::string(R"({"items":[{"environmentId":"e-1","name":"one","status":"ACTIVE","createdAt":")") + kTime +
             R"("},{"environmentId":"e-2","environmentKelm":"kelm:e-2"}],"nextToken":"n-2"})",
         [](const KestrinClient& client) {
             ListEnvironmentsRequest request;
             request.SetNextToken(kToken);  // set before MaxResults, sent after it
             request.SetMaxResults(100);
             return Read(client.ListEnvironments(request), [](const ListEnvironmentsResult& r) {
                 // The two items are filled differently on purpose of the checks below: the first
                 // has a name, status and time, the second an id and a kelm. Asserting the size
                 // first protects the indexing.
                 ASSERT_EQ(r.GetItems().size(), 2u);
                 EXPECT_EQ(r.GetItems()[0].GetName(), "one");
                 EXPECT_EQ(Iso(r.GetItems()[0].GetCreatedAt()), kTime);
                 EXPECT_EQ(r.GetItems()[1].GetEnvironmentKelm(), "kelm:e-2");
                 // Members are tracked per item. The first item has a status and this one has
                 // none, so the flag would be wrong if anything carried over from one element to
                 // the next.
                 EXPECT_FALSE(r.GetItems()[1].StatusHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        {"UpdateEnvironment", "PATCH", "/environments/env%2F1%20a", {},
         std::string(R"({"name":"staging","configuration":{"codeConfiguration":{"sourceConfiguration":)") + kSourcesJson +
             R"(,"environmentConfiguration":)" + SettingsJson("DISABLED") + "}}}",
         200,
         std::string(R"({"environmentId":"env/1 a","environmentKelm":"kelm:env","name":"staging","status":"ACTIVE",)") +
             R"("statusMessage":"updating","statusUpdatedAt":")" + kLater + R"(","createdAt":")" + kTime +
             R"(","updatedAt":")" + kLater + R"(","configuration":{"codeConfiguration":{"environmentConfiguration":)" +
             SettingsJson("DISABLED") + "}}}",
         [](const KestrinClient& client) {
             UpdateEnvironmentRequest request;
             // The id is a path label. It shows up in the expected path as env%2F1%20a and is
             // absent from the expected body, which starts with the name.
             request.SetEnvironmentId(kEnv);
             request.SetName("staging");
             request.SetConfiguration(UpdateEnvironmentConfiguration().WithCodeConfiguration(
                 UpdateCodeConfiguration().WithSourceConfiguration(Sources()).WithEnvironmentConfiguration(
                     Settings(PatchCreationPolicy::DISABLED))));
             return Read(client.UpdateEnvironment(request), [](const UpdateEnvironmentResult& r) {
                 EXPECT_EQ(r.GetName(), "staging");
                 EXPECT_EQ(r.GetStatusMessage(), "updating");
                 // The answer gives statusUpdatedAt and updatedAt the later time and createdAt the
                 // earlier one, so reading createdAt into this member would be noticed.
                 EXPECT_EQ(Iso(r.GetStatusUpdatedAt()), kLater);
                 const auto& code = r.GetConfiguration().GetCodeConfiguration();
                 // The request sent source settings but the answer leaves them out. The result
                 // reflects the answer alone, so the flag must be false here, whatever the request
                 // held.
                 EXPECT_FALSE(code.SourceConfigurationHasBeenSet());
                 EXPECT_EQ(code.GetEnvironmentConfiguration().GetScanFrequency(), "DAILY");
             });
         }},
        // ---- Collectors ----
        {"AssociateCollector", "POST", "/environments/env%2F1%20a/collectors", {},
         R"({"clientToken":"ct-1","collectorKelm":"kelm:col","collectorDataAccessRoleKelm":"kelm:role"})", 200,
         R"({"environmentId":"env/1 a","environmentKelm":"kelm:env","associatedCollector":{"collectorId":"c-1","collectorKelm":"kelm:col"}})",
         [](const KestrinClient& client) {
             AssociateCollectorRequest request;
             request.SetCollectorDataAccessRoleKelm("kelm:role");  // set before ClientToken, written after it
             request.SetCollectorKelm("kelm:col");
             request.SetClientToken("ct-1");
             request.SetEnvironmentId(kEnv);
             return Read(client.AssociateCollector(request), [](const AssociateCollectorResult& r) {
                 // Inside JSON the id stands unescaped, as "env/1 a". Percent encoding belongs to
                 // the path, so the value read back equals kEnv itself and not its encoded form.
                 EXPECT_EQ(r.GetEnvironmentId(), kEnv);
                 EXPECT_EQ(r.GetEnvironmentKelm(), "kelm:env");
                 EXPECT_TRUE(r.AssociatedCollectorHasBeenSet());
                 EXPECT_EQ(r.GetAssociatedCollector().GetCollectorId(), "c-1");
                 EXPECT_EQ(r.GetAssociatedCollector().GetCollectorKelm(), "kelm:col");
             });
         }},
        {"CreateCollector", "POST", "/collectors", {},
         R"({"type":"VEXA_COLLECTOR","k8ClusterRole":{"roleKelm":"kelm:k8","externalId":"ext-1"},"clientToken":"ct-2"})",
         200,
         std::string(R"({"collectorId":"c-1","collectorKelm":"kelm:c-1","type":"VEXA_COLLECTOR","status":"PENDING_DELETION","createdAt":")") +
             kTime + R"("})",
         [](const KestrinClient& client) {
             // The setters run in the reverse of the order expected on the wire, which is type,
             // k8ClusterRole, clientToken. The body must follow the order in which the members are
             // declared, not the order of the calls.
             CreateCollectorRequest request;
             request.SetClientToken("ct-2");
             request.SetK8ClusterRole(KubernetesClusterRoleConfiguration().WithRoleKelm("kelm:k8").WithExternalId("ext-1"));
             request.SetType(CollectorType::VEXA_COLLECTOR);
             return Read(client.CreateCollector(request), [](const CreateCollectorResult& r) {
                 EXPECT_EQ(r.GetCollectorId(), "c-1");
                 EXPECT_EQ(r.GetCollectorKelm(), "kelm:c-1");
                 EXPECT_EQ(r.GetType(), CollectorType::VEXA_COLLECTOR);
                 // Comparing the number pins the enumerator's position. A comparison with the
                 // enumerator would still pass if a new value were inserted before it and shifted
                 // the rest; this one fails. ListCollectors checks the same status by its
                 // enumerator.
                 EXPECT_EQ(static_cast<int>(r.GetStatus()), 2);  // PENDING_DELETION
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
             });
         }},
        {"DeleteCollector", "DELETE", "/collectors/col%2F2%20b", {}, "", 200, "{}",
         [](const KestrinClient& client) {
             DeleteCollectorRequest request;
             request.SetCollectorId(kCol);
             return Read(client.DeleteCollector(request));
         }},
        {"DisassociateCollector", "POST", "/environments/env%2F1%20a/collectors/disassociate", {},
         R"({"collectorKelm":"kelm:col"})", 200, "{}",
         [](const KestrinClient& client) {
             // The environment goes into the path and the kelm into the body. The fixed segment
             // "disassociate" follows the label, which is what separates this path from the one
             // AssociateCollector posts to.
             DisassociateCollectorRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetCollectorKelm("kelm:col");
             return Read(client.DisassociateCollector(request));
         }},
        {"GetCollector", "GET", "/collectors/col%2F2%20b", {}, "", 200,
         std::string(R"({"collectorId":"col/2 b","collectorKelm":"kelm:col","type":"VEXA_COLLECTOR","status":"ACTIVE",)") +
             R"("configRecorderKelm":"kelm:rec","k8ClusterRole":"kelm:k8-role","createdAt":")" + kTime +
             R"(","updatedAt":")" + kLater + R"("})",
         [](const KestrinClient& client) {
             GetCollectorRequest request;
             request.SetCollectorId(kCol);
             return Read(client.GetCollector(request), [](const GetCollectorResult& r) {
                 EXPECT_EQ(r.GetCollectorId(), kCol);
                 EXPECT_EQ(r.GetStatus(), CollectorStatus::ACTIVE);
                 EXPECT_EQ(r.GetConfigRecorderKelm(), "kelm:rec");
                 // In answers k8ClusterRole is a plain string, while CreateCollector sends a
                 // member of the same name as an object with roleKelm and externalId. The two
                 // directions need different types, and code that shares one between them would
                 // fail this row.
                 EXPECT_EQ(r.GetK8ClusterRole(), "kelm:k8-role");
                 EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
             });
         }},
        {"GetCollectorDataAccessAuthorization", "GET", "/collectors/col%2F2%20b/data-access-authorization",
         {{"accountId", "123456789012"}, {"environmentKelm", "kelm:env/1 a"}}, "", 200,
         R"({"authorized":true,"environmentKelm":"x"})",
         [](const KestrinClient& client) {
             // The three members go to two places: CollectorId fills the label in the middle of
             // the path, the other two become query pairs. They are set out of order, and the
             // server must still see accountId before environmentKelm.
             GetCollectorDataAccessAuthorizationRequest request;
             request.SetEnvironmentKelm("kelm:env/1 a");
             request.SetCollectorId(kCol);
             request.SetAccountId("123456789012");
             // This reader looks at no member, yet the row still belongs to the 29 that have a
             // result. What the row checks is the request and that an answer with two members is
             // accepted.
             return Read(client.GetCollectorDataAccessAuthorization(request),
                         [](const GetCollectorDataAccessAuthorizationResult&) {});
         }},
        {"ListAssociatedCollectors", "GET", "/environments/env%2F1%20a/collectors",
         {{"maxResults", "25"}, {"nextToken", kToken}}, "", 200,
         R"({"associatedCollectors":[{"collectorId":"c-1","collectorKelm":"kelm:c-1"},{"collectorId":"c-2"}],"nextToken":"n-3"})",
         [](const KestrinClient& client) {
             ListAssociatedCollectorsRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetMaxResults(25);
             request.SetNextToken(kToken);
             return Read(client.ListAssociatedCollectors(request), [](const ListAssociatedCollectorsResult& r) {
                 // The list is named after the operation here, associatedCollectors, and not
                 // "items" as in ListCollectors. The page token sits beside it at the top level in
                 // both answers.
                 ASSERT_EQ(r.GetAssociatedCollectors().size(), 2u);
                 EXPECT_EQ(r.GetAssociatedCollectors()[0].GetCollectorKelm(), "kelm:c-1");
                 EXPECT_EQ(r.GetAssociatedCollectors()[1].GetCollectorId(), "c-2");
                 EXPECT_FALSE(r.GetAssociatedCollectors()[1].CollectorKelmHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-3");
             });
         }},
        {"ListAssociatedEnvironments", "GET", "/collectors/col%2F2%20b/environments",
         {{"maxResults", "-3"}, {"nextToken", kToken}}, "", 200,
         std::string(R"({"associatedEnvironments":[{"environmentId":"e-1","environmentKelm":"kelm:e-1","name":"one",)") +
             R"("status":"ACTIVE","createdAt":")" + kTime + R"("}],"nextToken":"n-4"})",
         [](const KestrinClient& client) {
             ListAssociatedEnvironmentsRequest request;
             request.SetCollectorId(kCol);
             request.SetMaxResults(-3);  // sent with its sign, unchecked
             request.SetNextToken(kToken);
             return Read(client.ListAssociatedEnvironments(request), [](const ListAssociatedEnvironmentsResult& r) {
                 // The name, status and time come from one item, so this row covers a text, an
                 // enumeration and a timestamp inside a list element.
                 ASSERT_EQ(r.GetAssociatedEnvironments().size(), 1u);
                 EXPECT_EQ(r.GetAssociatedEnvironments()[0].GetName(), "one");
                 EXPECT_EQ(r.GetAssociatedEnvironments()[0].GetStatus(), EnvironmentStatus::ACTIVE);
                 EXPECT_EQ(Iso(r.GetAssociatedEnvironments()[0].GetCreatedAt()), kTime);
                 EXPECT_EQ(r.GetNextToken(), "n-4");
             });
         }},
        {"ListCollectors", "GET", "/collectors", {}, "", 200,
         std::string(R"({"items":[{"collectorId":"c-1","collectorKelm":"kelm:c-1","type":"VEXA_COLLECTOR","status":"ACTIVE",)") +
             R"("createdAt":")" + kTime + R"("},{"collectorId":"c-2","status":"PENDING_DELETION"}],"nextToken":"ignored"})",
         [](const KestrinClient& client) {
             // The request has no members set and the row expects no query at all. The answer
             // still carries a nextToken; it must not disturb the reading of the items, and the
             // reader does not ask for it.
             return Read(client.ListCollectors(ListCollectorsRequest()), [](const ListCollectorsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 2u);
                 EXPECT_EQ(r.GetItems()[0].GetType(), CollectorType::VEXA_COLLECTOR);
                 EXPECT_EQ(Iso(r.GetItems()[0].GetCreatedAt()), kTime);
                 EXPECT_EQ(r.GetItems()[1].GetStatus(), CollectorStatus::PENDING_DELETION);
                 // The second collector has a status but no type. An absent enumeration leaves its
                 // flag false, which differs from one that was sent with an empty value.
                 EXPECT_FALSE(r.GetItems()[1].TypeHasBeenSet());
             });
         }},
        {"UpdateCollector", "PATCH", "/collectors/col%2F2%20b", {},
         R"({"name":"renamed","k8ClusterRole":{"set":{"roleKelm":"kelm:k8","externalId":"ext-2"},"remove":{}}})", 200,
         std::string(R"({"collectorId":"col/2 b","collectorKelm":"kelm:col","type":"VEXA_COLLECTOR","status":"ACTIVE",)") +
             R"("configRecorderKelm":"kelm:rec","k8ClusterRole":"kelm:k8","createdAt":")" + kTime +
             R"(","updatedAt":")" + kLater + R"("})",
         [](const KestrinClient& client) {
             UpdateCollectorRequest request;
             request.SetCollectorId(kCol);
             request.SetName("renamed");
             // The update wraps the role in "set" and "remove", and the row fills both at once, so
             // the client does not treat them as alternatives. RemoveKubernetesClusterRole has
             // nothing set, yet it is expected as "remove":{}: a structure that was set is written
             // even when it is empty.
             request.SetK8ClusterRole(
                 KubernetesClusterRoleUpdate()
                     .WithSet(KubernetesClusterRoleConfiguration().WithRoleKelm("kelm:k8").WithExternalId("ext-2"))
                     .WithRemove(RemoveKubernetesClusterRole()));
             return Read(client.UpdateCollector(request), [](const UpdateCollectorResult& r) {
                 EXPECT_EQ(r.GetCollectorKelm(), "kelm:col");
                 // The answer returns the role as a string once more, although the request sent it
                 // as an object two levels deep.
                 EXPECT_EQ(r.GetK8ClusterRole(), "kelm:k8");
                 EXPECT_EQ(r.GetConfigRecorderKelm(), "kelm:rec");
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
                 EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
             });
         }},
        // ---- Integrations and the resource policy ----
        {"CreateIntegration", "POST", "/integrations", {},
         R"({"clientToken":"ct-3","name":"all","providerConfiguration":{)"
         R"("github":{"authorization":{"authorizationCode":"code-1","state":"st-1","redirectUrl":"https://cb.example/x"},"organizationName":"org"},)"
         R"("gitlab":{"instanceUrl":"https://gl.example","targetType":"PROJECT","targetPath":"grp/proj","accessToken":"tok"},)"
         R"("bramo":{"bucket":"bkt","roleKelm":"kelm:r","externalId":"ext-3"}}})",
         201, std::string(R"({"integrationId":"i-1","integrationKelm":"kelm:i-1","createdAt":")") + kTime + R"("})",
         [](const KestrinClient& client) {
             CreateIntegrationRequest request;
             // Three providers are set in one configuration, so that one body covers their
             // members; the client sends them together and leaves any choice between them to the
             // service. They are expected in the order github, gitlab, bramo, and the slashes in
             // the URLs stay as they are, although JSON would also permit them escaped.
             request.SetProviderConfiguration(
                 ProviderConfiguration()
                     .WithGithub(GitHubConfiguration()
                                     .WithAuthorization(GitHubAuthorizationConfiguration()
                                                            .WithAuthorizationCode("code-1")
                                                            .WithState("st-1")
                                                            .WithRedirectUrl("https://cb.example/x"))
                                     .WithOrganizationName("org"))
                     .WithGitlab(GitLabConfiguration()
                                     .WithInstanceUrl("https://gl.example")
                                     .WithTargetType(GitLabTargetType::PROJECT)
                                     .WithTargetPath("grp/proj")
                                     .WithAccessToken("tok"))
                     .WithBramo(BramoConfiguration().WithBucket("bkt").WithRoleKelm("kelm:r").WithExternalId("ext-3")));
             // Name and ClientToken are set after the provider configuration and must be written
             // before it, token first.
             request.SetName("all");
             request.SetClientToken("ct-3");
             return Read(client.CreateIntegration(request), [](const CreateIntegrationResult& r) {
                 EXPECT_EQ(r.GetIntegrationId(), "i-1");
                 EXPECT_EQ(r.GetIntegrationKelm(), "kelm:i-1");
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
             });
         }},
        {"DeleteIntegration", "DELETE", "/integrations/int%2F3%20c", {}, "", 200, "{}",
         [](const KestrinClient& client) {
             DeleteIntegrationRequest request;
             request.SetIntegrationId(kInt);
             return Read(client.DeleteIntegration(request));
         }},
        {"GetIntegration", "GET", "/integrations/int%2F3%20c", {}, "", 200,
         std::string(R"({"integrationId":"int/3 c","integrationKelm":"kelm:int","name":"gl","integrationType":"GITLAB",)") +
             R"("providerDetails":{"gitlab":{"instanceUrl":"https://gl.example","targetType":"GROUP","targetPath":"grp",)" +
             R"("tokenRotation":"AUTOMATIC","expiresAt":")" + kLater + R"("}},"createdAt":")" + kTime +
             R"(","updatedAt":")" + kLater + R"("})",
         [](const KestrinClient& client) {
             GetIntegrationRequest request;
             request.SetIntegrationId(kInt);
             return Read(client.GetIntegration(request), [](const GetIntegrationResult& r) {
                 EXPECT_EQ(r.GetName(), "gl");
                 EXPECT_EQ(r.GetIntegrationType(), IntegrationType::GITLAB);
                 // One provider is present in the answer. The reference spares repeating the path
                 // to it; it points into the result, so it must not be kept beyond the reader.
                 const auto& gitlab = r.GetProviderDetails().GetGitlab();
                 EXPECT_EQ(gitlab.GetTargetType(), GitLabTargetType::GROUP);
                 EXPECT_EQ(gitlab.GetTokenRotation(), GitLabTokenRotation::AUTOMATIC);
                 EXPECT_EQ(Iso(gitlab.GetExpiresAt()), kLater);
                 // A provider that is missing from the answer stays unset. Callers tell the
                 // providers apart by these flags or by the integration type, not by looking for
                 // empty members.
                 EXPECT_FALSE(r.GetProviderDetails().GithubHasBeenSet());
                 EXPECT_EQ(Iso(r.GetUpdatedAt()), kLater);
             });
         }},
        {"ListIntegrations", "GET", "/integrations", {{"maxResults", "7"}, {"nextToken", kToken}}, "", 200,
         R"({"items":[{"integrationId":"i-1","integrationType":"BRAMO","providerDetails":{"bramo":{"bucket":"bkt","roleKelm":"kelm:r"}}},)"
         R"({"integrationId":"i-2","integrationType":"GITHUB","providerDetails":{"github":{"organizationName":"org"}}}],"nextToken":"n-5"})",
         [](const KestrinClient& client) {
             ListIntegrationsRequest request;
             request.SetMaxResults(7);
             request.SetNextToken(kToken);
             return Read(client.ListIntegrations(request), [](const ListIntegrationsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 2u);
                 // The two items carry different providers under the same providerDetails member,
                 // so the kind of details is settled item by item.
                 EXPECT_EQ(r.GetItems()[0].GetIntegrationType(), IntegrationType::BRAMO);
                 EXPECT_EQ(r.GetItems()[0].GetProviderDetails().GetBramo().GetRoleKelm(), "kelm:r");
                 EXPECT_EQ(r.GetItems()[1].GetProviderDetails().GetGithub().GetOrganizationName(), "org");
                 EXPECT_EQ(r.GetNextToken(), "n-5");
             });
         }},
        {"StartIntegrationAuthorization", "POST", "/integration-authorizations", {},
         R"({"providerType":"GITHUB","name":"gh"})", 200,
         std::string(R"({"state":"st-9","codeChallenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM","codeChallengeMethod":"S256","expiresAt":")") +
             kLater + R"("})",
         [](const KestrinClient& client) {
             StartIntegrationAuthorizationRequest request;
             // Set first, written second: the expected body begins with providerType.
             request.SetName("gh");
             request.SetProviderType(IntegrationAuthorizationProviderType::GITHUB);
             return Read(client.StartIntegrationAuthorization(request), [](const StartIntegrationAuthorizationResult& r) {
                 EXPECT_EQ(r.GetState(), "st-9");
                 // The challenge is plain text to the client, compared exactly as the answer gave
                 // it. Nothing in this row computes it from another value.
                 EXPECT_EQ(r.GetCodeChallenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
                 EXPECT_EQ(r.GetCodeChallengeMethod(), OAuthCodeChallengeMethod::S256);
                 EXPECT_EQ(Iso(r.GetExpiresAt()), kLater);
             });
         }},
        {"UpdateIntegration", "PATCH", "/integrations/int%2F3%20c", {},
         R"({"providerConfiguration":{"bramo":{"roleKelm":"kelm:r2","externalId":"ext-4"}}})", 200,
         std::string(R"({"integrationId":"int/3 c","integrationKelm":"kelm:int","name":"b","integrationType":"BRAMO",)") +
             R"("providerDetails":{"bramo":{"bucket":"bkt","roleKelm":"kelm:r2"}},"createdAt":")" + kTime +
             R"(","updatedAt":")" + kLater + R"("})",
         [](const KestrinClient& client) {
             UpdateIntegrationRequest request;
             request.SetIntegrationId(kInt);
             // Just the role and the external id are set, so neither the bucket nor a name appears
             // in the expected body. An update sends what the caller changed; the bucket checked
             // below comes from the answer.
             request.SetProviderConfiguration(UpdateProviderConfiguration().WithBramo(
                 UpdateBramoConfiguration().WithRoleKelm("kelm:r2").WithExternalId("ext-4")));
             return Read(client.UpdateIntegration(request), [](const UpdateIntegrationResult& r) {
                 EXPECT_EQ(r.GetIntegrationKelm(), "kelm:int");
                 EXPECT_EQ(r.GetIntegrationType(), IntegrationType::BRAMO);
                 EXPECT_EQ(r.GetProviderDetails().GetBramo().GetBucket(), "bkt");
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
             });
         }},
        {"GetResourcePolicy", "GET", "/resourcepolicy", {{"kelm", "kelm:env/1 a"}}, "", 200,
         R"({"kelm":"kelm:env/1 a","policy":"{\"Version\":\"1\",\"Statement\":[]}","revisionId":"rev-1"})",
         [](const KestrinClient& client) {
             GetResourcePolicyRequest request;
             // This kelm travels as a query value, not as a path label, so the path stays
             // /resourcepolicy for any resource. PutResourcePolicy uses the same path but puts its
             // kelm into the body.
             request.SetKelm("kelm:env/1 a");
             return Read(client.GetResourcePolicy(request), [](const GetResourcePolicyResult& r) {
                 EXPECT_EQ(r.GetKelm(), "kelm:env/1 a");
                 EXPECT_EQ(r.GetPolicy(), R"({"Version":"1","Statement":[]})");  // kept as text
                 EXPECT_EQ(r.GetRevisionId(), "rev-1");
             });
         }},
        {"PutResourcePolicy", "PUT", "/resourcepolicy", {},
         R"({"kelm":"kelm:env/1 a","policy":"{\"Version\":\"1\"}","expectedRevisionId":"rev-1"})", 200,
         R"({"kelm":"kelm:env/1 a","policy":"{\"Version\":\"1\"}","revisionId":"rev-2"})",
         [](const KestrinClient& client) {
             PutResourcePolicyRequest request;
             request.SetExpectedRevisionId("rev-1");
             // The policy is a text that happens to contain JSON, and it is sent as a JSON string.
             // The inner quotes are therefore escaped: {"Version":"1"} travels as
             // "{\"Version\":\"1\"}" and the reader gets the unescaped text back.
             request.SetPolicy(R"({"Version":"1"})");
             request.SetKelm("kelm:env/1 a");
             return Read(client.PutResourcePolicy(request), [](const PutResourcePolicyResult& r) {
                 EXPECT_EQ(r.GetPolicy(), R"({"Version":"1"})");
                 EXPECT_EQ(r.GetRevisionId(), "rev-2");
             });
         }},
        // ---- Findings ----
        {"CreateCodeFinding", "POST", "/environments/env%2F1%20a/code-findings", {},
         R"({"ocsfDocument":{"class_uid":2002,"finding_info":{"uid":"f-1","types":["a",1,null,true]},"score":7.5},"clientToken":"ct-4"})",
         201,
         std::string(R"({"findingId":"f-1","findingKelm":"kelm:f-1","title":"SQL injection","status":"VALIDATING","createdAt":")") +
             kTime + R"("})",
         [](const KestrinClient& client) {
             CreateCodeFindingRequest request;
             request.SetClientToken("ct-4");
             // A Document is written as nested JSON, unlike the policy text above, which is sent
             // as a quoted string. The sample mixes an object, an array, a number with a fraction,
             // true and null, and the expected body has them unchanged and in the same order.
             request.SetOcsfDocument(Vexa::Utils::Document(std::string(
                 R"({"class_uid":2002,"finding_info":{"uid":"f-1","types":["a",1,null,true]},"score":7.5})")));
             request.SetEnvironmentId(kEnv);
             return Read(client.CreateCodeFinding(request), [](const CreateCodeFindingResult& r) {
                 EXPECT_EQ(r.GetFindingId(), "f-1");
                 EXPECT_EQ(r.GetTitle(), "SQL injection");
                 EXPECT_EQ(r.GetStatus(), FindingStatus::VALIDATING);
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
             });
         }},
        {"ListCodeFindings", "GET", "/environments/env%2F1%20a/code-findings",
         {{"maxResults", "50"}, {"nextToken", kToken}}, "", 200,
         std::string(R"({"items":[{"findingId":"f-1","status":"DISCARDED","discardReason":"SOURCE_REPO_NOT_FOUND",)") +
             R"("type":"CUSTOMER_CODE_VULN","severity":"FATAL","completedAt":")" + kLater +
             R"(","filePath":"src/a.c"},{"findingId":"f-2","title":"t"}],"nextToken":"n-6"})",
         [](const KestrinClient& client) {
             ListCodeFindingsRequest request;
             // The environment is a label here and the paging members are the query, the same
             // split as in the other lists below an environment.
             request.SetEnvironmentId(kEnv);
             request.SetMaxResults(50);
             request.SetNextToken(kToken);
             return Read(client.ListCodeFindings(request), [](const ListCodeFindingsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 2u);
                 const auto& first = r.GetItems()[0];
                 EXPECT_EQ(first.GetStatus(), FindingStatus::DISCARDED);
                 // The number is checked for the same reason as elsewhere in the table: it fixes
                 // the enumerator's value. In GetCodeFinding the same enumeration gives 7 for
                 // OUT_OF_SCOPE, so two points of the numbering are held.
                 EXPECT_EQ(static_cast<int>(first.GetDiscardReason()), 10);  // SOURCE_REPO_NOT_FOUND
                 EXPECT_EQ(first.GetType(), FindingType::CUSTOMER_CODE_VULN);
                 EXPECT_EQ(static_cast<int>(first.GetSeverity()), 7);  // FATAL
                 EXPECT_EQ(Iso(first.GetCompletedAt()), kLater);
                 EXPECT_EQ(first.GetFilePath(), "src/a.c");
                 // The second finding has just an id and a title. Its status must not be taken
                 // over from the first finding, which was DISCARDED.
                 EXPECT_FALSE(r.GetItems()[1].StatusHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-6");
             });
         }},
        {"GetCodeFinding", "GET", "/environments/env%2F1%20a/code-findings/fnd%2F4%20d", {}, "", 200,
         std::string(R"({"type":"KESTRIN_CODE_VULN","title":"XSS","severity":"HIGH","cweIds":["CWE-79","CWE-80"],)") +
             R"("lineNumber":12,"cvssBaseScore":7.25,"affectedPackages":[{"name":"lib","version":"1.0","fixedInVersion":"1.1"}],)" +
             R"("validation":{"verdict":"TRUE_POSITIVE","blockingReason":"NONE","confidence":0.875,)" +
             R"("severityAdjustment":"UNCHANGED","evidence":[{"file":"a.js","line":3,"snippet":"x"}]},)" +
             R"("endLine":14,"ocsfClass":"APPLICATION_SECURITY_POSTURE_FINDING","sourceStatusId":2,"firstSeenAt":")" + kTime +
             R"(","vulnerabilities":[{"title":"v","locations":[{"filePath":"a.js","startLine":1,"endLine":2}],)" +
             R"("affectedPackages":[{"name":"inner"}]}],"resources":[{"uid":"r-1","type":"free text"}],)" +
             R"("posture":{"control":"c-1","checks":[{"uid":"k-1","name":"check"}],"statusId":3},)" +
             R"("findingId":"fnd/4 d","status":"CONFIRMED","discardReason":"OUT_OF_SCOPE","completedAt":")" + kLater + R"("})",
         [](const KestrinClient& client) {
             GetCodeFindingRequest request;
             // Two labels with a slash fill the path, and the fixed segment code-findings stands
             // between them. Mixing them up would give fnd%2F4%20d where the environment belongs.
             request.SetEnvironmentId(kEnv);
             request.SetFindingId(kFnd);
             return Read(client.GetCodeFinding(request), [](const GetCodeFindingResult& r) {
                 EXPECT_EQ(r.GetType(), FindingType::KESTRIN_CODE_VULN);
                 // Findings and issues number their severities differently. HIGH is 5 here, while
                 // in the issue rows LOW is 1 and CRITICAL is 4, so a number from one enumeration
                 // must not be used with the other.
                 EXPECT_EQ(static_cast<int>(r.GetSeverity()), 5);  // HIGH
                 EXPECT_EQ(r.GetCweIds(), (std::vector<std::string>{"CWE-79", "CWE-80"}));
                 EXPECT_EQ(r.GetLineNumber(), 12);
                 EXPECT_EQ(r.GetEndLine(), 14);
                 // The sample values 7.25 and 0.875 have an exact binary form (29/4 and 7/8), so
                 // reading them involves no rounding that the comparison would have to forgive.
                 EXPECT_DOUBLE_EQ(r.GetCvssBaseScore(), 7.25);
                 ASSERT_EQ(r.GetAffectedPackages().size(), 1u);
                 EXPECT_EQ(r.GetAffectedPackages()[0].GetFixedInVersion(), "1.1");
                 EXPECT_EQ(r.GetValidation().GetVerdict(), FindingVerdict::TRUE_POSITIVE);
                 // "NONE" is a value the service sends and has its own place, 7. It must not be
                 // confused with a member that was absent from the answer.
                 EXPECT_EQ(static_cast<int>(r.GetValidation().GetBlockingReason()), 7);  // NONE
                 EXPECT_DOUBLE_EQ(r.GetValidation().GetConfidence(), 0.875);
                 EXPECT_EQ(static_cast<int>(r.GetValidation().GetSeverityAdjustment()), 6);  // UNCHANGED
                 // The assertion guards the index on the next line. The lines further down use
                 // at(0) instead, which throws on an empty list and so fails the test without
                 // reading past the end.
                 ASSERT_EQ(r.GetValidation().GetEvidence().size(), 1u);
                 EXPECT_EQ(r.GetValidation().GetEvidence()[0].GetLine(), 3);
                 EXPECT_EQ(static_cast<int>(r.GetOcsfClass()), 2);
                 EXPECT_EQ(Iso(r.GetFirstSeenAt()), kTime);
                 ASSERT_EQ(r.GetVulnerabilities().size(), 1u);
                 EXPECT_EQ(r.GetVulnerabilities()[0].GetLocations().at(0).GetEndLine(), 2);
                 // The answer has affectedPackages twice, once at the top with "lib" and once
                 // inside the vulnerability with "inner". The different names show that the nested
                 // list was read from its own level.
                 EXPECT_EQ(r.GetVulnerabilities()[0].GetAffectedPackages().at(0).GetName(), "inner");
                 // A resource's type is free text, unlike the finding's own type, which is an
                 // enumeration. A value with a space in it must come through unchanged.
                 EXPECT_EQ(r.GetResources().at(0).GetType(), "free text");
                 EXPECT_EQ(r.GetPosture().GetChecks().at(0).GetName(), "check");
                 // The posture's statusId is a plain number, 3. The answer also has a
                 // sourceStatusId of 2 at the top level, so the two cannot be taken for each other
                 // unnoticed.
                 EXPECT_EQ(r.GetPosture().GetStatusId(), 3);
                 EXPECT_EQ(r.GetFindingId(), kFnd);
                 EXPECT_EQ(r.GetStatus(), FindingStatus::CONFIRMED);
                 EXPECT_EQ(static_cast<int>(r.GetDiscardReason()), 7);  // OUT_OF_SCOPE
                 EXPECT_EQ(Iso(r.GetCompletedAt()), kLater);
                 // This is the one absent member the row looks at. With so many members filled in,
                 // it shows that the flags are set one by one and not for the finding as a whole.
                 EXPECT_FALSE(r.SummaryHasBeenSet());
             });
         }},
        // ---- Code scans ----
        {"CreateCodeScan", "POST", "/environments/env%2F1%20a/code-scans", {}, R"({"clientToken":"ct-5"})", 202,
         std::string(R"({"scan":{"scanRunId":"s-1","status":"WAITING_FOR_BUILD","origin":"MANUAL","createdAt":")") + kTime +
             R"("}})",
         [](const KestrinClient& client) {
             // The answer's status is 202, where other create rows have 201. Both count as
             // success, and the body that comes with a 202 is read like any other.
             CreateCodeScanRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetClientToken("ct-5");
             return Read(client.CreateCodeScan(request), [](const CreateCodeScanResult& r) {
                 // The operation's result holds the scan as one member, "scan", so its details sit
                 // one level deeper than the fields of the other create answers.
                 EXPECT_EQ(r.GetScan().GetScanRunId(), "s-1");
                 EXPECT_EQ(static_cast<int>(r.GetScan().GetStatus()), 2);  // WAITING_FOR_BUILD
                 EXPECT_EQ(r.GetScan().GetOrigin(), ScanOrigin::MANUAL);
                 EXPECT_EQ(Iso(r.GetScan().GetCreatedAt()), kTime);
                 // A scan that has just been started has neither an end time nor a failure stage
                 // in the answer. Both must read as not set, so that a caller does not mistake
                 // default values for real ones.
                 EXPECT_FALSE(r.GetScan().CompletedAtHasBeenSet());
                 EXPECT_FALSE(r.GetScan().FailureStageHasBeenSet());
             });
         }},
        {"ListCodeScans", "GET", "/environments/env%2F1%20a/code-scans", {{"maxResults", "2"}, {"nextToken", kToken}}, "",
         200, R"({"scans":[{"scanRunId":"s-1","status":"SCANNING"},{"scanRunId":"s-2","status":"SUCCEEDED"}],"nextToken":"n-7"})",
         [](const KestrinClient& client) {
             ListCodeScansRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetMaxResults(2);
             request.SetNextToken(kToken);
             return Read(client.ListCodeScans(request), [](const ListCodeScansResult& r) {
                 ASSERT_EQ(r.GetScans().size(), 2u);
                 // This list calls its elements "scans", not "items". The two elements have
                 // different statuses, which shows that the order of the answer is kept.
                 EXPECT_EQ(r.GetScans()[0].GetStatus(), ScanStatus::SCANNING);
                 EXPECT_EQ(r.GetScans()[1].GetScanRunId(), "s-2");
                 EXPECT_EQ(r.GetNextToken(), "n-7");
             });
         }},
        {"GetCodeScan", "GET", "/environments/env%2F1%20a/code-scans/scan%2F5%20e", {}, "", 200,
         std::string(R"({"scan":{"scanRunId":"scan/5 e","status":"FAILED","origin":"SCHEDULED","completedAt":")") + kLater +
             R"(","failureMessage":"build broke","failureStage":"BUILDING"}})",
         [](const KestrinClient& client) {
             GetCodeScanRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetScanRunId(kScan);
             return Read(client.GetCodeScan(request), [](const GetCodeScanResult& r) {
                 // FAILED has the value 7 for a scan, 4 for an issue and 3 for a patch delivery.
                 // The same word belongs to three enumerations here, so a check must use the one
                 // of the object it looks at.
                 EXPECT_EQ(static_cast<int>(r.GetScan().GetStatus()), 7);        // FAILED
                 EXPECT_EQ(static_cast<int>(r.GetScan().GetFailureStage()), 3);  // BUILDING
                 EXPECT_EQ(r.GetScan().GetFailureMessage(), "build broke");
                 EXPECT_EQ(Iso(r.GetScan().GetCompletedAt()), kLater);
             });
         }},
        // ---- Issues and artifacts ----
        {"ListCodeIssues", "GET", "/environments/env%2F1%20a/code-issues", {{"maxResults", "5"}, {"nextToken", kToken}},
         "", 200,
         std::string(R"({"items":[{"issueId":"i-1","name":"n","severity":"LOW","confidence":40,"status":"IN_PROGRESS",)") +
             R"("phase":"VALIDATION","statusReason":"INTERNAL_ERROR","updatedAt":")" + kLater + R"("}],"nextToken":"n-8"})",
         [](const KestrinClient& client) {
             ListCodeIssuesRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetMaxResults(5);
             request.SetNextToken(kToken);
             return Read(client.ListCodeIssues(request), [](const ListCodeIssuesResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 const auto& issue = r.GetItems()[0];
                 EXPECT_EQ(static_cast<int>(issue.GetSeverity()), 1);  // LOW
                 // An issue's confidence is a whole number, 40 in this answer, whereas the
                 // validation of a finding gives its confidence as a fraction such as 0.875. The
                 // two scales must not be compared directly.
                 EXPECT_EQ(issue.GetConfidence(), 40);
                 EXPECT_EQ(issue.GetStatus(), IssueStatus::IN_PROGRESS);
                 EXPECT_EQ(issue.GetPhase(), IssuePhase::VALIDATION);
                 // Status, phase and status reason are separate enumerations read from separate
                 // members; this row gives each of them a value so that a mix-up between the three
                 // would show.
                 EXPECT_EQ(issue.GetStatusReason(), IssueStatusReason::INTERNAL_ERROR);
                 EXPECT_EQ(Iso(issue.GetUpdatedAt()), kLater);
                 EXPECT_EQ(r.GetNextToken(), "n-8");
             });
         }},
        {"GetCodeIssue", "GET", "/environments/env%2F1%20a/code-issues/iss%2F6%20f", {}, "", 200,
         R"({"issueId":"iss/6 f","synopsis":"short","severity":"CRITICAL","confidence":80,"severityReasoning":"why",)"
         R"("findingIds":["f-1","f-2"],"status":"FAILED","phase":"REMEDIATION","statusReason":"REMEDIATION_FAILED",)"
         R"("evidenceAvailability":"AVAILABLE","patchDelivery":{"status":"SKIPPED","patchCount":3,"succeededCount":1,)"
         R"("failedCount":2,"failureReasons":["PATCH_NOT_SELECTED","patch_creation_policy_disabled"]}})",
         [](const KestrinClient& client) {
             GetCodeIssueRequest request;
             request.SetEnvironmentId(kEnv);
             // The issue id fills the second label of the path and comes back unescaped in the
             // answer, where it is compared with the same constant.
             request.SetIssueId(kIss);
             return Read(client.GetCodeIssue(request), [](const GetCodeIssueResult& r) {
                 EXPECT_EQ(r.GetIssueId(), kIss);
                 EXPECT_EQ(r.GetSynopsis(), "short");
                 EXPECT_EQ(static_cast<int>(r.GetSeverity()), 4);  // CRITICAL
                 EXPECT_EQ(r.GetFindingIds(), (std::vector<std::string>{"f-1", "f-2"}));
                 EXPECT_EQ(static_cast<int>(r.GetStatus()), 4);  // FAILED
                 EXPECT_EQ(r.GetPhase(), IssuePhase::REMEDIATION);
                 EXPECT_EQ(static_cast<int>(r.GetEvidenceAvailability()), 2);  // AVAILABLE
                 // The counts are taken from the answer as they stand. In the sample 1 succeeded
                 // and 2 failed out of 3, but the client does not add them up or check one against
                 // another.
                 const auto& delivery = r.GetPatchDelivery();
                 EXPECT_EQ(static_cast<int>(delivery.GetStatus()), 4);  // SKIPPED
                 EXPECT_EQ(delivery.GetPatchCount(), 3);
                 EXPECT_EQ(delivery.GetFailedCount(), 2);
                 ASSERT_EQ(delivery.GetFailureReasons().size(), 2u);
                 // A list of enumerations keeps the order of the answer. The high values, 40 and
                 // 81, pin two places far into a long enumeration, where an inserted name would
                 // shift what follows it.
                 EXPECT_EQ(static_cast<int>(delivery.GetFailureReasons()[0]), 40);
                 // This reason is spelled in lower case on the wire, unlike the one before it. It
                 // has to be recognised in exactly that spelling, so the names must not be changed
                 // to one letter case before they are looked up.
                 EXPECT_EQ(static_cast<int>(delivery.GetFailureReasons()[1]), 81);
             });
         }},
        {"ListCodeIssueArtifacts", "GET", "/environments/env%2F1%20a/code-issues/iss%2F6%20f/artifacts",
         {{"artifactType", "REMEDIATION_PROPOSAL"}, {"maxResults", "10"}, {"nextToken", kToken}}, "", 200,
         std::string(R"({"items":[{"artifactId":"a-1","artifactType":"DECISION","mediaType":"text/plain",)") +
             R"("producer":{"agent":"triage"},"contentSizeBytes":5000000000,"createdAt":")" + kTime +
             R"("}],"nextToken":"n-9"})",
         [](const KestrinClient& client) {
             ListCodeIssueArtifactsRequest request;
             // The setters run backwards compared with the request line. The query must list
             // artifactType, maxResults and nextToken in that order, and the enumeration appears
             // there by its name.
             request.SetNextToken(kToken);
             request.SetMaxResults(10);
             request.SetArtifactType(IssueArtifactType::REMEDIATION_PROPOSAL);
             request.SetIssueId(kIss);
             request.SetEnvironmentId(kEnv);
             return Read(client.ListCodeIssueArtifacts(request), [](const ListCodeIssueArtifactsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 const auto& item = r.GetItems()[0];
                 // The request asked for REMEDIATION_PROPOSAL and the canned answer holds a
                 // DECISION. The client does not filter or check what the service returns against
                 // the request, so the item is delivered.
                 EXPECT_EQ(static_cast<int>(item.GetArtifactType()), 5);  // DECISION
                 EXPECT_EQ(item.GetProducer().GetAgent(), "triage");
                 // 5000000000 is larger than 2^32, which is 4294967296, so the size must be read
                 // and stored in 64 bits. Cut to 32 bits it would become 705032704.
                 EXPECT_EQ(item.GetContentSizeBytes(), 5000000000LL);
                 EXPECT_EQ(Iso(item.GetCreatedAt()), kTime);
                 EXPECT_EQ(r.GetNextToken(), "n-9");
             });
         }},
        {"GetCodeIssueArtifact", "GET", "/environments/env%2F1%20a/code-issues/iss%2F6%20f/artifacts/art%2F7%20g", {}, "",
         200,
         std::string(R"({"artifactId":"art/7 g","artifactType":"PATCH","mediaType":"text/x-diff","body":{)") +
             R"("patch":{"patch":"--- a\n+++ b","format":"GIT_DIFF","repositoryName":"repo","sizeBytes":3000000000,)" +
             R"("delivery":{"status":"FAILED","target":{"github":{"owner":"o","pullRequestNumber":4294967296}},"updatedAt":")" +
             kLater + R"("}},"raw":"raw text"},"metadata":{"k":[1,{"x":true}],"s":"v"},"producer":{"agent":"fixer"},)" +
             R"("createdAt":")" + kTime + R"("})",
         [](const KestrinClient& client) {
             // The longest path of the table, with three labels. Each constant has its own letters
             // and digit, so a label in the wrong place changes the path the server compares.
             GetCodeIssueArtifactRequest request;
             request.SetEnvironmentId(kEnv);
             request.SetIssueId(kIss);
             request.SetArtifactId(kArt);
             return Read(client.GetCodeIssueArtifact(request), [](const GetCodeIssueArtifactResult& r) {
                 EXPECT_EQ(r.GetArtifactId(), kArt);
                 EXPECT_EQ(r.GetArtifactType(), IssueArtifactType::PATCH);
                 const auto& patch = r.GetBody().GetPatch();
                 // In the raw literal of the answer, \n is a backslash and a letter, as JSON
                 // writes a line break. Here the same two characters stand in an ordinary literal
                 // and mean a real line break, which is what the parser must have produced.
                 EXPECT_EQ(patch.GetPatch(), "--- a\n+++ b");
                 EXPECT_EQ(static_cast<int>(patch.GetFormat()), 3);  // GIT_DIFF
                 // 3000000000 lies between the largest signed 32-bit number, 2147483647, and the
                 // largest unsigned one, 4294967295. It would turn negative in a signed 32-bit
                 // member, a case the larger sizes elsewhere test in a different way.
                 EXPECT_EQ(patch.GetSizeBytes(), 3000000000LL);
                 EXPECT_EQ(static_cast<int>(patch.GetDelivery().GetStatus()), 3);  // FAILED
                 // This is 2^32 exactly. If it were cut to 32 bits anywhere on the way, the result
                 // would be 0, so the check cannot pass by chance.
                 EXPECT_EQ(patch.GetDelivery().GetTarget().GetGithub().GetPullRequestNumber(), 4294967296LL);
                 // The target names github, so bramo stays unset, the same rule as for the
                 // provider details of an integration.
                 EXPECT_FALSE(patch.GetDelivery().GetTarget().BramoHasBeenSet());
                 EXPECT_EQ(Iso(patch.GetDelivery().GetUpdatedAt()), kLater);
                 // The answer has both a patch and a raw text in one body. Both are kept: having
                 // read one kind of content does not make the client drop the other.
                 EXPECT_EQ(r.GetBody().GetRaw(), "raw text");
                 EXPECT_FALSE(r.GetBody().ValidationEvidenceHasBeenSet());
                 // The metadata has no fixed shape, so it is kept as a document and compared by
                 // writing it out again. The compact form must give back the nested array and
                 // object with the keys in their original order.
                 EXPECT_EQ(r.GetMetadata().View().WriteCompact(), R"({"k":[1,{"x":true}],"s":"v"})");
                 EXPECT_EQ(r.GetProducer().GetAgent(), "fixer");
                 EXPECT_EQ(Iso(r.GetCreatedAt()), kTime);
             });
         }},
    };
}

}  // namespace

namespace {

// Gives both tables the same last argument for the shared helper, so the tests differ in their
// rows and not in how a row is run. The result is passed on because the first test counts the rows
// that have one.
Reply RunCase(VexaTest::SigningServer& signing, const KestrinClient& client, const OperationCase& c) {
    return VexaTest::RunCase(signing, client, c, "2022-07-26");
}

}  // namespace

// Runs the full table against one client. It also holds the table to its size and compares the
// recorded spans with the rows.
TEST_F(KestrinClientTest, EveryOperationSendsItsBindingsAndReadsItsResult) {
    // The test keeps its own shared pointer, because it has to read the spans after the client has
    // done its work. The provider must be put into the configuration before the client is built
    // from it.
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    const KestrinClient client(KestrinTest::Credentials(), nullptr, config);
    const auto cases = Operations();
    // Keeps a row from being dropped unnoticed: 5 for environments, 10 for collectors, 8 for
    // integrations and the policy, 3 for findings, 3 for scans and 4 for issues make 33. A new
    // operation needs a row and a new total here.
    ASSERT_EQ(cases.size(), 33u);
    std::size_t withResult = 0;
    for (const auto& c : cases) {
        // The rows share one loop body, so without the name a failure would not tell which
        // operation it belongs to.
        SCOPED_TRACE(c.operation);
        if (RunCase(signing, client, c).hasResult) ++withResult;
    }
    EXPECT_EQ(withResult, 29u);  // the three Deletes and DisassociateCollector have no result

    // One span per call, named by the service client name and the request's operation name.
    const auto spans = telemetry->Spans();
    // Asserted because the loop below uses one index for both lists. The total also shows that no
    // call left a second span behind.
    ASSERT_EQ(spans.size(), cases.size());
    // The calls are made one after another, so span i belongs to row i. The first one, for
    // example, must be named "Kestrin.CreateEnvironment".
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(spans[i].name, std::string("Kestrin.") + cases[i].operation);
}

// Partly set requests: only set members travel (and the client token a request made up for
// itself, "<token>"), in declaration order; a body-carrying request
// always sends an object; not-set enumerations and empty strings are sent as empty values.
TEST_F(KestrinClientTest, OnlySetMembersAreSentAndBodyRequestsAlwaysSendAnObject) {
    // MakeClient() returns something that is used like a pointer. The functions in the table have
    // a parameter of the same name, which hides this one, so a row runs with the client that
    // RunCase() passes in.
    auto client = MakeClient();
    const std::vector<OperationCase> cases{
        {"UpdateCollector", "PATCH", "/collectors/c-1", {}, "{}", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.UpdateCollector(UpdateCollectorRequest().WithCollectorId("c-1"))); }},
        {"CreateCodeScan", "POST", "/environments/e-1/code-scans", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.CreateCodeScan(CreateCodeScanRequest().WithEnvironmentId("e-1"))); }},
        {"PutResourcePolicy", "PUT", "/resourcepolicy", {}, "{}", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.PutResourcePolicy(PutResourcePolicyRequest())); }},
        {"CreateCodeFinding", "POST", "/environments/e-1/code-findings", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const KestrinClient& client) {
             // The document was set, but it is an empty one, and the expected body has no
             // ocsfDocument at all. An empty document is thus left out, whereas an empty string or
             // an enumeration at NOT_SET is written as "".
             return Sent(client.CreateCodeFinding(
                 CreateCodeFindingRequest().WithEnvironmentId("e-1").WithOcsfDocument(Vexa::Utils::Document())));
         }},
        {"CreateCollector", "POST", "/collectors", {}, R"({"type":"","clientToken":"<token>"})", 200, "{}",
         [](const KestrinClient& client) {
             // Setting the type to NOT_SET still marks it as set, so it is written as "type":"".
             // Leaving the setter out would have dropped the member. The token was not set and is
             // filled in by the request.
             return Sent(client.CreateCollector(CreateCollectorRequest().WithType(CollectorType::NOT_SET)));
         }},
        {"CreateCollector", "POST", "/collectors", {}, R"({"type":"SIDECAR_COLLECTOR","clientToken":""})", 200, "{}",
         [](const KestrinClient& client) {
             // The mapper turns the name into an enumeration value and the body must show the same
             // name again. The client token is set to an empty string, which counts as set: it is
             // sent as "" and no token is made up in its place.
             return Sent(client.CreateCollector(
                 CreateCollectorRequest()
                     .WithClientToken("")
                     .WithType(CollectorTypeMapper::GetCollectorTypeForName("SIDECAR_COLLECTOR"))));
         }},
        {"CreateEnvironment", "POST", "/environments", {}, R"({"name":""})", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.CreateEnvironment(CreateEnvironmentRequest().WithName(""))); }},
        {"ListCollectors", "GET", "/collectors", {}, "", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.ListCollectors(ListCollectorsRequest())); }},
        {"ListCodeFindings", "GET", "/environments/e-1/code-findings", {}, "", 200, "{}",
         [](const KestrinClient& client) {
             // The paging members are left alone, so no query is expected. Compare the
             // ListEnvironments row below, where an empty token that was set gives a pair with an
             // empty value.
             return Sent(client.ListCodeFindings(ListCodeFindingsRequest().WithEnvironmentId("e-1")));
         }},
        {"ListEnvironments", "GET", "/environments", {{"nextToken", ""}}, "", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.ListEnvironments(ListEnvironmentsRequest().WithNextToken(""))); }},
        {"ListCodeIssueArtifacts", "GET", "/environments/e-1/code-issues/i-1/artifacts",
         {{"artifactType", "PATCH"}, {"maxResults", "10"}}, "", 200, "{}",
         [](const KestrinClient& client) {
             // One of the three optional query members is missing and the other two keep their
             // order. The limit is set first and still follows artifactType on the request line.
             return Sent(client.ListCodeIssueArtifacts(ListCodeIssueArtifactsRequest()
                                                           .WithMaxResults(10)
                                                           .WithArtifactType(IssueArtifactType::PATCH)
                                                           .WithIssueId("i-1")
                                                           .WithEnvironmentId("e-1")));
         }},
        {"ListCodeIssueArtifacts", "GET", "/environments/e-1/code-issues/i-1/artifacts", {{"artifactType", ""}}, "", 200,
         "{}",
         [](const KestrinClient& client) {
             // The query treats NOT_SET as a body does: the member was set, so the pair is sent,
             // with nothing after the name.
             return Sent(client.ListCodeIssueArtifacts(ListCodeIssueArtifactsRequest()
                                                           .WithArtifactType(IssueArtifactType::NOT_SET)
                                                           .WithIssueId("i-1")
                                                           .WithEnvironmentId("e-1")));
         }},
        // A set but empty required member passes the check and is sent.
        {"GetResourcePolicy", "GET", "/resourcepolicy", {{"kelm", ""}}, "", 200, "{}",
         [](const KestrinClient& client) { return Sent(client.GetResourcePolicy(GetResourcePolicyRequest().WithKelm(""))); }},
    };
    for (const auto& c : cases) {
        // Some operations appear twice in this table, so the name alone would not identify a row.
        // The body tells the two CreateCollector rows apart, and the number of query pairs, 2 or
        // 1, the two for ListCodeIssueArtifacts. The parentheses join the body first, which makes
        // a std::string of the part added to the name.
        SCOPED_TRACE(c.operation + (" " + c.body) + " " + std::to_string(c.query.size()));
        RunCase(signing, *client, c);
    }

    // An operation without output succeeds on a bodyless answer and on any JSON body.
    Server().Enqueue(Response::Empty(204));
    // This call does not go through RunCase(), as the answer was queued by hand just before it; it
    // checks nothing but success. The JSON side of the rule is covered by the DeleteEnvironment
    // row of the first table, whose answer has a member in it.
    EXPECT_TRUE(client->DeleteEnvironment(DeleteEnvironmentRequest().WithEnvironmentId("e-1")).IsSuccess());
}

// Checks that a request without a required member is refused on the client's side: the error names
// one member, nothing reaches the server and no span is recorded.
TEST_F(KestrinClientTest, RequiredMembersAreCheckedInDeclarationOrderBeforeAnythingIsSent) {
    // The recording log is put in place before the client exists and stays for the whole test, so
    // its entries add up over the rows.
    VexaTest::ScopedRecordingLog log;
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    KestrinClient client(KestrinTest::Credentials(), nullptr, config);

    using Case = VexaTest::RefusalCase<KestrinClient, KestrinError>;
    // A row gives the operation, the member the error must name and the call. The requests leave
    // out different members, and where more than one is missing the row shows which of them is
    // reported.
    const std::vector<Case> cases{
        // The query member AccountId is declared before the label CollectorId and checked first.
        {"GetCollectorDataAccessAuthorization", "AccountId",
         [](const KestrinClient& c) {
             // Nothing is set in this request, so AccountId and CollectorId are both missing, yet
             // the error names just the first one. The check stops at the first gap and does not
             // collect the rest.
             return ErrorOf(c.GetCollectorDataAccessAuthorization(GetCollectorDataAccessAuthorizationRequest()));
         }},
        {"GetCollectorDataAccessAuthorization", "AccountId",
         [](const KestrinClient& c) {
             // The label is present now and the query member is still the one reported. With the
             // next row, which sets AccountId and leaves out CollectorId, this shows that either
             // of them is enough to refuse the call.
             return ErrorOf(c.GetCollectorDataAccessAuthorization(
                 GetCollectorDataAccessAuthorizationRequest().WithCollectorId("c-1").WithEnvironmentKelm("k")));
         }},
        {"GetCollectorDataAccessAuthorization", "CollectorId",
         [](const KestrinClient& c) {
             return ErrorOf(c.GetCollectorDataAccessAuthorization(
                 GetCollectorDataAccessAuthorizationRequest().WithAccountId("1").WithEnvironmentKelm("k")));
         }},
        {"GetCodeIssueArtifact", "IssueId",
         [](const KestrinClient& c) {
             // The three rows for this operation leave out one label each, so they show that all
             // three are required. They say nothing about the order among them.
             return ErrorOf(
                 c.GetCodeIssueArtifact(GetCodeIssueArtifactRequest().WithEnvironmentId("e").WithArtifactId("a")));
         }},
        {"GetCodeIssueArtifact", "EnvironmentId",
         [](const KestrinClient& c) {
             return ErrorOf(c.GetCodeIssueArtifact(GetCodeIssueArtifactRequest().WithIssueId("i").WithArtifactId("a")));
         }},
        {"GetCodeIssueArtifact", "ArtifactId",
         [](const KestrinClient& c) {
             return ErrorOf(c.GetCodeIssueArtifact(GetCodeIssueArtifactRequest().WithIssueId("i").WithEnvironmentId("e")));
         }},
        {"GetCodeFinding", "EnvironmentId",
         [](const KestrinClient& c) { return ErrorOf(c.GetCodeFinding(GetCodeFindingRequest())); }},
        {"GetCodeFinding", "FindingId",
         [](const KestrinClient& c) { return ErrorOf(c.GetCodeFinding(GetCodeFindingRequest().WithEnvironmentId("e"))); }},
        {"ListCodeIssueArtifacts", "IssueId",
         [](const KestrinClient& c) {
             // An optional member that is set does not make up for a missing label. Without the
             // check the path would have had a gap where the issue id belongs.
             return ErrorOf(c.ListCodeIssueArtifacts(
                 ListCodeIssueArtifactsRequest().WithEnvironmentId("e").WithArtifactType(IssueArtifactType::PATCH)));
         }},
        {"GetResourcePolicy", "Kelm", [](const KestrinClient& c) { return ErrorOf(c.GetResourcePolicy(GetResourcePolicyRequest())); }},
        {"UpdateCollector", "CollectorId",
         [](const KestrinClient& c) { return ErrorOf(c.UpdateCollector(UpdateCollectorRequest().WithName("n"))); }},
        {"DeleteIntegration", "IntegrationId",
         [](const KestrinClient& c) { return ErrorOf(c.DeleteIntegration(DeleteIntegrationRequest())); }},
        {"GetCodeScan", "ScanRunId",
         [](const KestrinClient& c) { return ErrorOf(c.GetCodeScan(GetCodeScanRequest().WithEnvironmentId("e"))); }},
        {"AssociateCollector", "EnvironmentId",
         [](const KestrinClient& c) {
             // Two body members are set and the environment is not. Members of the path and of the
             // body are subject to the same kind of check.
             return ErrorOf(c.AssociateCollector(AssociateCollectorRequest().WithClientToken("t").WithCollectorKelm("k")));
         }},
        {"ListAssociatedEnvironments", "CollectorId",
         [](const KestrinClient& c) {
             // As with the artifact list above, setting an optional query member does not get the
             // call past the missing label.
             return ErrorOf(c.ListAssociatedEnvironments(ListAssociatedEnvironmentsRequest().WithMaxResults(1)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.member);
        // The log keeps the entries of earlier rows, so its size is noted before the call. The
        // helper can then tell the entries of this refusal from the older ones.
        const std::size_t logged = log->Entries().size();
        const KestrinError error = c.call(client);
        // A fatal failure inside a helper ends that helper and not the test that called it. The
        // macro passes the stop on, so the loop does not continue with further rows after a broken
        // one.
        ASSERT_NO_FATAL_FAILURE(
            VexaTest::ExpectMissingMember(error, KestrinErrors::MISSING_PARAMETER, *log, logged, c.operation, c.member));
    }
    // Counted once after the loop, since the total must still be zero after all the rows. No
    // answer was queued in this test, so a request that did go out would have nothing prepared for
    // it.
    EXPECT_EQ(Server().RequestCount(), 0u);
    EXPECT_TRUE(telemetry->Spans().empty());  // refused before the invoker

    // Below the error level nothing is written; the refusal is the same.
    VexaTest::ScopedRecordingLog quiet(Vexa::Utils::Logging::LogLevel::Fatal);
    // The full message is compared, including the brackets around the member's name. It comes from
    // the returned error and so must not depend on whether the log wrote anything.
    EXPECT_EQ(ErrorOf(client.GetResourcePolicy(GetResourcePolicyRequest())).GetMessage(), "Missing required field [Kelm]");
    EXPECT_TRUE(quiet->Entries().empty());
}
