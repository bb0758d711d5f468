// Every Quarrix operation end to end: client, libcurl and a local server that checks the V4
// signature of each request. One table row per operation gives a request with every member set,
// what the server must receive (method, encoded path, query pairs in order, body) and a canned
// answer whose members the row reads back.

#include "QuarrixFixture.h"

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/Document.h>
#include <vexa/quarrix/model/CreateDeploymentRequest.h>
#include <vexa/quarrix/model/CreateDeploymentSnapshotRequest.h>
#include <vexa/quarrix/model/CreatePolicyRequest.h>
#include <vexa/quarrix/model/CreatePolicySnapshotRequest.h>
#include <vexa/quarrix/model/CreateRuleRequest.h>
#include <vexa/quarrix/model/CreateRuleSnapshotRequest.h>
#include <vexa/quarrix/model/CreateScopeRequest.h>
#include <vexa/quarrix/model/CreateScopeSnapshotRequest.h>
#include <vexa/quarrix/model/CreateTemplateRequest.h>
#include <vexa/quarrix/model/CreateTemplateSnapshotRequest.h>
#include <vexa/quarrix/model/DeleteAdminAccountRequest.h>
#include <vexa/quarrix/model/DeleteDeploymentRequest.h>
#include <vexa/quarrix/model/DeletePolicyRequest.h>
#include <vexa/quarrix/model/DeleteRuleRequest.h>
#include <vexa/quarrix/model/DeleteScopeRequest.h>
#include <vexa/quarrix/model/DeleteTemplateRequest.h>
#include <vexa/quarrix/model/GenerateRuleConfigurationRequest.h>
#include <vexa/quarrix/model/GetAdminAccountRequest.h>
#include <vexa/quarrix/model/GetDeploymentRequest.h>
#include <vexa/quarrix/model/GetPolicyRequest.h>
#include <vexa/quarrix/model/GetRuleRequest.h>
#include <vexa/quarrix/model/GetScopeRequest.h>
#include <vexa/quarrix/model/GetTemplateRequest.h>
#include <vexa/quarrix/model/ListAdminAccountsRequest.h>
#include <vexa/quarrix/model/ListAggregateResourceSynchronizationStatusesRequest.h>
#include <vexa/quarrix/model/ListDeploymentSnapshotsRequest.h>
#include <vexa/quarrix/model/ListDeploymentsRequest.h>
#include <vexa/quarrix/model/ListPoliciesRequest.h>
#include <vexa/quarrix/model/ListPolicySnapshotsRequest.h>
#include <vexa/quarrix/model/ListResourceAssociationsRequest.h>
#include <vexa/quarrix/model/ListResourceSynchronizationStatusesRequest.h>
#include <vexa/quarrix/model/ListRuleSnapshotsRequest.h>
#include <vexa/quarrix/model/ListRulesRequest.h>
#include <vexa/quarrix/model/ListScopeSnapshotsRequest.h>
#include <vexa/quarrix/model/ListScopesRequest.h>
#include <vexa/quarrix/model/ListTagsForResourceRequest.h>
#include <vexa/quarrix/model/ListTemplateSnapshotsRequest.h>
#include <vexa/quarrix/model/ListTemplatesRequest.h>
#include <vexa/quarrix/model/PutAdminAccountRequest.h>
#include <vexa/quarrix/model/TagResourceRequest.h>
#include <vexa/quarrix/model/UntagResourceRequest.h>
#include <vexa/quarrix/model/UpdateDeploymentRequest.h>
#include <vexa/quarrix/model/UpdatePolicyRequest.h>
#include <vexa/quarrix/model/UpdateRuleRequest.h>
#include <vexa/quarrix/model/UpdateScopeRequest.h>
#include <vexa/quarrix/model/UpdateTemplateRequest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::Quarrix;
using namespace Vexa::Quarrix::Model;
using QuarrixTest::QuarrixClientTest;
using VexaTest::ErrorOf;
using VexaTest::Query;
using VexaTest::Read;
using VexaTest::Reply;
using VexaTest::Response;
using VexaTest::Sent;

namespace {

// Path labels with '/', ':' and a space inside, and how the server receives them.
const std::string kId = "id/1 a";
// The expected form of kId on the wire: '/' becomes %2F and the space %20, so the label remains
// one path segment. Left as it is, the slash would split it into two segments and address another
// path.
const std::string kIdPath = "id%2F1%20a";
// Used in two places: as a path label by the tag operations, where kKelmPath is expected, and as a
// query value by ListResourceAssociations, where the expected pair holds this raw text.
const std::string kKelm = "kelm:q:rule/r 1";
// Each ':' becomes %3A, the '/' %2F and the space %20; the letters and the digit pass through
// unchanged.
const std::string kKelmPath = "kelm%3Aq%3Arule%2Fr%201";
// Holds characters with a meaning of their own in a query string. An unescaped '&' would end the
// value early, and an unescaped '+' can be read as a space, so the token arrives whole only if it
// is encoded.
const std::string kToken = "next/page 2=+&";
// Pasted into the canned answers and compared with the text Iso gives back. It has whole seconds
// and is in UTC, so parsing and formatting must return exactly these characters.
const char kTime[] = "2024-05-06T07:08:09Z";
// Differs from kTime so that an answer carrying two times, such as the synchronisation status,
// shows up a reader that swaps them.
const char kLater[] = "2024-06-07T08:09:10Z";

// Turns a parsed time back into ISO 8601 text, so a failed comparison prints a readable date and
// the expected values can be the same constants that built the JSON.
std::string Iso(const Vexa::Utils::DateTime& time) { return time.ToGmtString(Vexa::Utils::DateFormat::ISO_8601); }
// Starts from a std::string because two string literals cannot be added with '+'. For example,
// S("{", kTagsJson, "}") gives {"tags":{"a":"1","b":"2"}}.
std::string S(const char* a, const std::string& b, const char* c = "") { return std::string(a) + b + c; }

// The pairs are listed with "b" first, but std::map keeps its keys sorted, so the body has "a"
// before "b" as in kTagsJson.
std::map<std::string, std::string> Tags() { return {{"b", "2"}, {"a", "1"}}; }
// A key and its value without surrounding braces, made to be dropped into a larger object. The
// text around it must supply the braces and any comma.
const char kTagsJson[] = R"("tags":{"a":"1","b":"2"})";

// ---- Rules ----
const std::string kRuleJson =
    std::string(R"({"ruleId":"r-1","ruleKelm":"kelm:r-1","ruleName":"allow","firewallType":"ZEPH","ruleType":"INSPECTION",)") +
    R"("ruleDescription":"desc","configuration":{"rules":[{"n":1},"x"],"on":true},"status":"DISABLED","version":"3",)" +
    R"("updateToken":"u-2","isSnapshot":true,"hasPublishedVersion":false,"updatedAt":")" + kTime + R"(","extra":1})";

// The four rule results read one body alike.
template <typename R>
void CheckRule(const R& r) {
    // Expected values come from kRuleJson, whatever operation returned it. Its "extra" key has no
    // matching member and must be passed over without disturbing the others. EXPECT is used
    // throughout, so one wrong member does not hide the rest.
    EXPECT_EQ(r.GetRuleId(), "r-1");
    EXPECT_EQ(r.GetRuleKelm(), "kelm:r-1");
    EXPECT_EQ(r.GetRuleName(), "allow");
    EXPECT_EQ(r.GetFirewallType(), RuleFirewallType::ZEPH);
    EXPECT_EQ(r.GetRuleType(), RuleType::INSPECTION);
    EXPECT_EQ(r.GetRuleDescription(), "desc");
    // The configuration is a free-form document, not a modelled structure, so it is compared as
    // compact text. Nesting, mixed element types and key order must survive: "rules" stays ahead
    // of "on" although it sorts after it.
    EXPECT_EQ(r.GetConfiguration().View().WriteCompact(), R"({"rules":[{"n":1},"x"],"on":true})");
    EXPECT_EQ(r.GetStatus(), EntityStatus::DISABLED);
    // Pins the number behind the name. Maps keyed by an enumeration are ordered by value, and
    // callers may store the number, so a reordered enumeration has to show up somewhere.
    EXPECT_EQ(static_cast<int>(r.GetStatus()), 3);
    EXPECT_EQ(r.GetVersion(), "3");
    EXPECT_EQ(r.GetUpdateToken(), "u-2");
    EXPECT_TRUE(r.GetIsSnapshot());
    EXPECT_FALSE(r.GetHasPublishedVersion());
    // The value read is false, which alone would not tell a member that was read from one that was
    // never touched. The flag settles it.
    EXPECT_TRUE(r.HasPublishedVersionHasBeenSet());
    EXPECT_EQ(Iso(r.GetUpdatedAt()), kTime);
}

// A bare JSON array, so that the same items can be placed under "rules" for the list operation and
// under "snapshots" for the snapshot listing. The second item has nothing but an id, to show what
// absent keys leave behind.
const std::string kRuleSummaries = std::string(R"([{"ruleId":"r-2","ruleKelm":"kelm:r-2","ruleName":"n2","firewallType":"ZEPH",)") +
                                   R"("ruleType":"CONFIGURATION","status":"ACTIVE","version":"1","hasPublishedVersion":true,)" +
                                   R"("updatedAt":")" + kLater + R"("},{"ruleId":"r-3"}])";

// Shared by ListRules and ListRuleSnapshots. The size check is an ASSERT because the lines after
// it index the list. In a helper, a failed ASSERT returns from the helper alone, and the calling
// test goes on.
void CheckRuleSummaries(const std::vector<RuleSummary>& items) {
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].GetRuleName(), "n2");
    EXPECT_EQ(items[0].GetRuleType(), RuleType::CONFIGURATION);
    EXPECT_EQ(items[0].GetStatus(), EntityStatus::ACTIVE);
    EXPECT_EQ(Iso(items[0].GetUpdatedAt()), kLater);
    EXPECT_EQ(items[1].GetRuleId(), "r-3");
    // Keys missing from an item leave their flags false, and nothing is carried over from the item
    // before it, which did have a time and a status.
    EXPECT_FALSE(items[1].UpdatedAtHasBeenSet());
    EXPECT_FALSE(items[1].StatusHasBeenSet());
}

// ---- Templates ----
const std::string kTemplateJson =
    std::string(R"({"templateId":"t-1","templateKelm":"kelm:t-1","templateName":"base","templateDescription":"td",)") +
    R"("status":"ACTIVE","version":"2","associatedRuleList":[{"ruleKelm":"kelm:r-1"},{"ruleKelm":"kelm:r-2"}],)" +
    R"("updateToken":"u-3","isSnapshot":false,"hasPublishedVersion":true,"firewallType":"ZEPH","updatedAt":")" + kTime +
    R"("})";

// A template because create, create snapshot, get and update return four distinct result types. It
// needs no common base, just getters with the same names, so a renamed getter on one of them fails
// to compile here.
template <typename R>
void CheckTemplate(const R& r) {
    EXPECT_EQ(r.GetTemplateId(), "t-1");
    EXPECT_EQ(r.GetTemplateKelm(), "kelm:t-1");
    EXPECT_EQ(r.GetTemplateName(), "base");
    EXPECT_EQ(r.GetTemplateDescription(), "td");
    EXPECT_EQ(r.GetStatus(), EntityStatus::ACTIVE);
    EXPECT_EQ(r.GetVersion(), "2");
    // Guards the index below: with fewer than two references, reading element 1 would run past the
    // end of the vector.
    ASSERT_EQ(r.GetAssociatedRuleList().size(), 2u);
    EXPECT_EQ(r.GetAssociatedRuleList()[1].GetRuleKelm(), "kelm:r-2");
    EXPECT_EQ(r.GetUpdateToken(), "u-3");
    // The body says false, so the flag is checked first to prove that the key was read at all.
    EXPECT_TRUE(r.IsSnapshotHasBeenSet());
    EXPECT_FALSE(r.GetIsSnapshot());
    EXPECT_TRUE(r.GetHasPublishedVersion());
    EXPECT_EQ(r.GetFirewallType(), TemplateFirewallType::ZEPH);
    EXPECT_EQ(Iso(r.GetUpdatedAt()), kTime);
}

// One complete item, placed under "templates" by one row and under "snapshots" by another.
const std::string kTemplateSummaries =
    std::string(R"([{"templateId":"t-2","templateKelm":"kelm:t-2","templateName":"n","status":"DRAFT","version":"1",)") +
    R"("hasPublishedVersion":false,"firewallType":"ZEPH","updatedAt":")" + kLater + R"("}])";

void CheckTemplateSummaries(const std::vector<TemplateSummary>& items) {
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].GetTemplateKelm(), "kelm:t-2");
    EXPECT_EQ(items[0].GetStatus(), EntityStatus::DRAFT);
    // Pins DRAFT to 1, as CheckRule pins DISABLED to 3.
    EXPECT_EQ(static_cast<int>(items[0].GetStatus()), 1);
    EXPECT_EQ(items[0].GetFirewallType(), TemplateFirewallType::ZEPH);
    EXPECT_TRUE(items[0].HasPublishedVersionHasBeenSet());
    EXPECT_EQ(Iso(items[0].GetUpdatedAt()), kLater);
}

// ---- Policies ----
const char kPolicyConfigurationJson[] =
    R"({"remediationEnabled":true,"resourcesCleanUp":false,)"
    R"("zephConfig":{"existingCustomerWebACLResolution":"OVERRIDE_ASSOCIATION","conflictResolution":"MERGE_WHERE_APPLICABLE"}})";

// The request-side twin of kPolicyConfigurationJson. The two must be changed together: the create
// row sends this object and expects exactly that text in the body.
PolicyConfiguration Configuration() {
    return PolicyConfiguration().WithRemediationEnabled(true).WithResourcesCleanUp(false).WithZephConfig(
        ZephConfig()
            .WithExistingCustomerWebACLResolution(ExistingCustomerWebACLResolution::OVERRIDE_ASSOCIATION)
            .WithConflictResolution(ZEPHConflictResolutionOptions::MERGE_WHERE_APPLICABLE));
}

// Covers the four ways to fill a reference: template alone, rule alone, both, and neither. The
// third sets the rule before the template, yet kReferencesJson expects templateIdentifier first,
// so the order of the setters must not matter. The last one still takes its place in the list as
// {}.
std::vector<TemplateOrRuleReference> References() {
    return {TemplateOrRuleReference().WithTemplateIdentifier("t-1"), TemplateOrRuleReference().WithRuleIdentifier("r-1"),
            TemplateOrRuleReference().WithRuleIdentifier("r-2").WithTemplateIdentifier("t-2"), TemplateOrRuleReference()};
}
// Includes its own key but no outer braces or trailing comma, unlike kPolicyConfigurationJson,
// which is a value without a key. The rows that join them have to allow for the difference.
const char kReferencesJson[] =
    R"("associatedTemplateAndRuleList":[{"templateIdentifier":"t-1"},{"ruleIdentifier":"r-1"},)"
    R"({"templateIdentifier":"t-2","ruleIdentifier":"r-2"},{}])";

// The answer's references use templateKelm and ruleKelm where requests use templateIdentifier and
// ruleIdentifier, so request and answer need separate texts. The configuration is embedded
// unchanged, which lets CheckPolicy write it back and compare it with the same constant.
const std::string kPolicyJson =
    std::string(R"({"policyId":"p-1","policyKelm":"kelm:p-1","policyName":"pol","policyDescription":"pd","status":"ACTIVE",)") +
    R"("priority":-3,"associatedTemplateAndRuleList":[{"templateKelm":"kelm:t-1"},{"ruleKelm":"kelm:r-1","templateKelm":"kelm:t-9"}],)" +
    R"("version":"5","updateToken":"u-5","isSnapshot":false,"hasPublishedVersion":true,"firewallType":"MERROW_ADVANCED",)" +
    R"("policyConfiguration":)" + kPolicyConfigurationJson + R"(,"updatedAt":")" + kTime + R"("})";

template <typename R>
void CheckPolicy(const R& r) {
    EXPECT_EQ(r.GetPolicyId(), "p-1");
    EXPECT_EQ(r.GetPolicyKelm(), "kelm:p-1");
    EXPECT_EQ(r.GetPolicyName(), "pol");
    EXPECT_EQ(r.GetPolicyDescription(), "pd");
    EXPECT_EQ(r.GetStatus(), EntityStatus::ACTIVE);
    // A negative number checks that the sign survives. The create request sends the same -3.
    EXPECT_EQ(r.GetPriority(), -3);
    // Two elements cover a reference with a template alone and one with both keys, so the flag can
    // be checked as unset on the first and both values on the second.
    const auto& list = r.GetAssociatedTemplateAndRuleList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].GetTemplateKelm(), "kelm:t-1");
    EXPECT_FALSE(list[0].RuleKelmHasBeenSet());
    EXPECT_EQ(list[1].GetRuleKelm(), "kelm:r-1");
    EXPECT_EQ(list[1].GetTemplateKelm(), "kelm:t-9");
    EXPECT_EQ(r.GetVersion(), "5");
    EXPECT_EQ(r.GetUpdateToken(), "u-5");
    EXPECT_TRUE(r.GetHasPublishedVersion());
    EXPECT_EQ(r.GetFirewallType(), PolicyFirewallType::MERROW_ADVANCED);
    const auto& configuration = r.GetPolicyConfiguration();
    EXPECT_TRUE(configuration.GetRemediationEnabled());
    // resourcesCleanUp is false in the answer, so presence is checked through the flag here, and
    // its value is covered by the comparison with the full text further down.
    EXPECT_TRUE(configuration.ResourcesCleanUpHasBeenSet());
    EXPECT_EQ(configuration.GetZephConfig().GetExistingCustomerWebACLResolution(),
              ExistingCustomerWebACLResolution::OVERRIDE_ASSOCIATION);
    EXPECT_EQ(configuration.GetZephConfig().GetConflictResolution(), ZEPHConflictResolutionOptions::MERGE_WHERE_APPLICABLE);
    // A round trip on top of the single checks: writing the decoded configuration must reproduce
    // the embedded text exactly, which also catches members that were read but would be written
    // under another key or in another order.
    EXPECT_EQ(QuarrixTest::Written(configuration), kPolicyConfigurationJson);
    EXPECT_EQ(Iso(r.GetUpdatedAt()), kTime);
}

// The first item leaves out updatedAt and the second leaves out everything but the id.
const std::string kPolicySummaries =
    std::string(R"([{"policyId":"p-2","policyKelm":"kelm:p-2","policyName":"n","status":"DISABLED","version":"1",)") +
    R"("hasPublishedVersion":true,"firewallType":"ZEPH","priority":7},{"policyId":"p-3"}])";

// Shared by ListPolicies and ListPolicySnapshots, whose rows place the same array under different
// keys.
void CheckPolicySummaries(const std::vector<PolicySummary>& items) {
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].GetPriority(), 7);
    EXPECT_EQ(items[0].GetFirewallType(), PolicyFirewallType::ZEPH);
    EXPECT_EQ(items[0].GetStatus(), EntityStatus::DISABLED);
    EXPECT_FALSE(items[0].UpdatedAtHasBeenSet());
    EXPECT_EQ(items[1].GetPolicyId(), "p-3");
}

// ---- Scopes ----
// A scope configuration with both filters, two resource types (given out of value order) and a
// logical expression three levels deep.
ScopeConfiguration ScopeSettings() {
    // The expression is built from the inside out, because SetNot and AddAnd take an operand that
    // is already finished. negated holds the tag t=x, inner wraps it in "not", and expression then
    // takes inner as its one "and" element: "and":[{"not":{"criteria":{"tags":{"t":"x"}}}}].
    ResourceLogicalExpression negated;
    negated.SetCriteria(ResourceCriteria().WithTags(std::map<std::string, std::string>{{"t", "x"}}));
    ResourceLogicalExpression inner;
    inner.SetNot(negated);
    ResourceLogicalExpression expression;
    expression.SetCriteria(
        ResourceCriteria()
            .WithTags(std::map<std::string, std::string>{{"env", "prod"}})
            .WithYarbConfig(YarbConfiguration().WithScheme(Scheme::internal).WithIpAddressType(IpAddressType::dualstack)));
    expression.AddAnd(inner);
    // Sets the alternatives to an empty list on purpose. A set list is written even when it has no
    // elements, so the expected text ends with "or":[].
    expression.SetOr(std::vector<ResourceLogicalExpression>{});
    ScopeConfiguration settings;
    // Combines two presence cases: the Unit marker, which is written as {}, and an empty list of
    // units, which is written as [] and not dropped.
    settings.SetAccountFilter(
        AccountFilter().WithIncludeAll(Unit()).WithExclude(
            AccountSet().WithAccountIds(std::vector<std::string>{"111", "222"}).WithOrganizationalUnits(std::vector<std::string>{})));
    // Added before the Stage entry below but written after it, because the map is ordered by the
    // value of its enumeration key and not by insertion.
    settings.AddResourceScopes(
        ScopeResourceType::Vexa__Holvin__Tulmar,
        ResourceScope().WithInclude(ResourceSet().WithExplicitKelms(std::vector<std::string>{"k1"}).WithExpression(expression)));
    // In a resource scope includeAll is a real boolean, so false is written as false. In the
    // account filter above the same key is a marker, written as an empty object.
    settings.AddResourceScopes(ScopeResourceType::Vexa__Portivo__Stage, ResourceScope().WithIncludeAll(false));
    return settings;
}
// The exact text for ScopeSettings, expected by both CreateScope and UpdateScope. Any change to
// that builder has to be matched here, including the order in which its members and map entries
// are written.
const char kScopeSettingsJson[] =
    R"({"accountFilter":{"includeAll":{},"exclude":{"accountIds":["111","222"],"organizationalUnits":[]}},)"
    R"("resourceScopes":{"Vexa::Portivo::Stage":{"includeAll":false},"Vexa::Holvin::Tulmar":{"include":{)"
    R"("explicitKelms":["k1"],"expression":{"criteria":{"tags":{"env":"prod"},"yarbConfig":{"scheme":"internal",)"
    R"("ipAddressType":"dualstack"}},"and":[{"not":{"criteria":{"tags":{"t":"x"}}}}],"or":[]}}}}})";

// The answer uses other content than the request: an organisational unit to include, an exclusion,
// and an "or" whose second branch is a "not" around an "and". Together with ScopeSettings this
// takes the recursive expression through each of its operators.
const std::string kScopeJson =
    std::string(R"({"scopeId":"s-1","scopeKelm":"kelm:s-1","scopeName":"edge","scopeDescription":"sd",)") +
    R"("scopeConfiguration":{"accountFilter":{"includeAll":true,"include":{"organizationalUnits":["ou-1"]}},)" +
    R"("resourceScopes":{"Vexa::Portivo::Stage":{"includeAll":true},"Vexa::Daverin::Distribution":{"exclude":{"expression":)" +
    R"({"or":[{"criteria":{"yarbConfig":{"scheme":"internet-facing"}}},{"not":{"and":[{"criteria":{"tags":{"k":"v"}}}]}}]}}}}},)" +
    R"("status":"ACTIVE","version":"4","updateToken":"u-4","isSnapshot":false,"hasPublishedVersion":false,"updatedAt":")" + kTime +
    R"("})";

template <typename R>
void CheckScope(const R& r) {
    EXPECT_EQ(r.GetScopeId(), "s-1");
    EXPECT_EQ(r.GetScopeKelm(), "kelm:s-1");
    EXPECT_EQ(r.GetScopeName(), "edge");
    EXPECT_EQ(r.GetScopeDescription(), "sd");
    const auto& settings = r.GetScopeConfiguration();
    // The answer says "includeAll":true for the account filter. The member is a marker there, so
    // its presence is the whole result and there is no boolean to read back.
    EXPECT_TRUE(settings.GetAccountFilter().IncludeAllHasBeenSet());
    EXPECT_EQ(settings.GetAccountFilter().GetInclude().GetOrganizationalUnits(), std::vector<std::string>{"ou-1"});
    EXPECT_FALSE(settings.GetAccountFilter().ExcludeHasBeenSet());
    const auto& scopes = settings.GetResourceScopes();
    ASSERT_EQ(scopes.size(), 2u);
    EXPECT_EQ(scopes.begin()->first, ScopeResourceType::Vexa__Portivo__Stage);  // ordered by value
    EXPECT_TRUE(scopes.begin()->second.GetIncludeAll());
    // The lookup uses at, which throws when the entry is missing instead of creating an empty one,
    // so a lost map entry cannot pass unnoticed.
    const auto& distribution = scopes.at(ScopeResourceType::Vexa__Daverin__Distribution);
    const auto& alternatives = distribution.GetExclude().GetExpression().GetOr();
    ASSERT_EQ(alternatives.size(), 2u);
    // The wire value "internet-facing" has a hyphen, which a C++ identifier cannot hold, so the
    // enumerator is spelled with an underscore. The mapper has to bridge the two spellings.
    EXPECT_EQ(alternatives[0].GetCriteria().GetYarbConfig().GetScheme(), Scheme::internet_facing);
    // Both ASSERTs guard the walk that follows: the negation must exist and its "and" must have an
    // element before index 0 is used.
    ASSERT_TRUE(alternatives[1].NotHasBeenSet());
    ASSERT_EQ(alternatives[1].GetNot().GetAnd().size(), 1u);
    EXPECT_EQ(alternatives[1].GetNot().GetAnd()[0].GetCriteria().GetTags().at("k"), "v");
    EXPECT_EQ(r.GetStatus(), EntityStatus::ACTIVE);
    EXPECT_EQ(r.GetVersion(), "4");
    EXPECT_EQ(r.GetUpdateToken(), "u-4");
    EXPECT_TRUE(r.IsSnapshotHasBeenSet());
    EXPECT_TRUE(r.HasPublishedVersionHasBeenSet());
    EXPECT_EQ(Iso(r.GetUpdatedAt()), kTime);
}

// The single item is complete, so each member of a summary can be read. It is placed under
// "scopes" or "snapshots", depending on the row.
const std::string kScopeSummaries =
    std::string(R"([{"scopeId":"s-2","scopeKelm":"kelm:s-2","scopeName":"n","status":"DRAFT","version":"9",)") +
    R"("hasPublishedVersion":true,"updatedAt":")" + kLater + R"("}])";

void CheckScopeSummaries(const std::vector<ScopeSummary>& items) {
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].GetScopeName(), "n");
    EXPECT_EQ(items[0].GetVersion(), "9");
    EXPECT_EQ(items[0].GetStatus(), EntityStatus::DRAFT);
    EXPECT_EQ(Iso(items[0].GetUpdatedAt()), kLater);
}

// ---- Deployments ----
const char kDeploymentHead[] =
    R"({"deploymentId":"d-1","deploymentKelm":"kelm:d-1","deploymentName":"dep","deploymentDescription":"dd","status":"DRAFT",)"
    R"("deploymentConfiguration":{"enableCrossAccountVisibility":true},"associatedPolicyList":[{"policyKelm":"kelm:p-1"}],)"
    R"("associatedScopeList":[{"scopeKelm":"kelm:s-1"},{"scopeKelm":"kelm:s-2"}],"version":"7","updateToken":"u-7",)"
    R"("isSnapshot":true,"hasPublishedVersion":true,)";
// Completes kDeploymentHead, which ends in a comma and is not valid JSON by itself. The tail adds
// the coverage, the warnings and the time, and closes the object.
const std::string kDeploymentJson =
    std::string(kDeploymentHead) +
    R"("deploymentCoverage":[{"firewallType":"MERROW_ADVANCED","policyKelms":["kelm:p-1"],)" +
    R"("inScopeResourceTypes":["Vexa::Gantrel::LoadBalancer","Vexa::Portivo::Stage"]}],)" +
    R"("warnings":[{"code":"W1","policyKelm":"kelm:p-1","message":"careful"}],"updatedAt":")" + kTime + R"("})";

// Split off from CheckDeployment because the snapshot result is checked for these shared members
// alone, without coverage and warnings.
template <typename R>
void CheckDeploymentHead(const R& r) {
    EXPECT_EQ(r.GetDeploymentId(), "d-1");
    EXPECT_EQ(r.GetDeploymentKelm(), "kelm:d-1");
    EXPECT_EQ(r.GetDeploymentName(), "dep");
    EXPECT_EQ(r.GetDeploymentDescription(), "dd");
    EXPECT_EQ(r.GetStatus(), EntityStatus::DRAFT);
    EXPECT_TRUE(r.GetDeploymentConfiguration().GetEnableCrossAccountVisibility());
    ASSERT_EQ(r.GetAssociatedPolicyList().size(), 1u);
    EXPECT_EQ(r.GetAssociatedPolicyList()[0].GetPolicyKelm(), "kelm:p-1");
    ASSERT_EQ(r.GetAssociatedScopeList().size(), 2u);
    EXPECT_EQ(r.GetAssociatedScopeList()[1].GetScopeKelm(), "kelm:s-2");
    EXPECT_EQ(r.GetVersion(), "7");
    EXPECT_EQ(r.GetUpdateToken(), "u-7");
    EXPECT_TRUE(r.GetIsSnapshot());
    EXPECT_TRUE(r.GetHasPublishedVersion());
    // The time comes from the tail in kDeploymentJson and not from kDeploymentHead, so an answer
    // built from the head must add updatedAt for this check to hold.
    EXPECT_EQ(Iso(r.GetUpdatedAt()), kTime);
}

template <typename R>
void CheckDeployment(const R& r) {
    // A failed ASSERT inside the helper returns to this point and the checks below still run, so
    // one failure in the head does not hide problems in the coverage or the warnings.
    CheckDeploymentHead(r);
    ASSERT_EQ(r.GetDeploymentCoverage().size(), 1u);
    const auto& coverage = r.GetDeploymentCoverage()[0];
    EXPECT_EQ(coverage.GetFirewallType(), PolicyFirewallType::MERROW_ADVANCED);
    EXPECT_EQ(coverage.GetPolicyKelms(), std::vector<std::string>{"kelm:p-1"});
    // A list keeps the order of the document, so LoadBalancer stays ahead of Stage here, while a
    // map keyed by the same enumeration puts Stage first. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(coverage.GetInScopeResourceTypes(),
              (std::vector<ScopeResourceType>{ScopeResourceType::Vexa__Gantrel__LoadBalancer, ScopeResourceType::Vexa__Portivo__Stage}));
    ASSERT_EQ(r.GetWarnings().size(), 1u);
    EXPECT_EQ(r.GetWarnings()[0].GetCode(), "W1");
    EXPECT_EQ(r.GetWarnings()[0].GetMessage(), "careful");
}

// The item says hasPublishedVersion false, and the check below therefore looks at the flag instead
// of the value.
const std::string kDeploymentSummaries =
    std::string(R"([{"deploymentId":"d-2","deploymentKelm":"kelm:d-2","deploymentName":"n","status":"ACTIVE",)") +
    R"("version":"2","hasPublishedVersion":false,"updatedAt":")" + kLater + R"("}])";

void CheckDeploymentSummaries(const std::vector<DeploymentSummary>& items) {
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].GetDeploymentName(), "n");
    EXPECT_EQ(items[0].GetStatus(), EntityStatus::ACTIVE);
    EXPECT_TRUE(items[0].HasPublishedVersionHasBeenSet());
    EXPECT_EQ(Iso(items[0].GetUpdatedAt()), kLater);
}

// ---- Administrator accounts ----
const char kAdminDetailsJson[] =
    R"({"adminAccountDetails":{"adminAccount":"123456789012","priority":-5,"adminScope":{"scopeFilter":{"includeAll":"yes",)"
    R"("includeOnly":{"accounts":[{"accountId":"1","name":"one","email":"a@x"},{"accountId":"2"}],)"
    R"("organizationalUnits":[{"ouId":"ou-1","name":"root"}]}},"firewallTypeScope":{"allFirewallTypesEnabled":true,)"
    R"("firewallTypes":["MERROW_ADVANCED","ZEPH"]}},"status":"OFFBOARDED"}})";

// Shared by GetAdminAccount and PutAdminAccount, whose answers both wrap everything in
// adminAccountDetails. The reference taken below points into the result, which has to stay alive
// while the checks run.
template <typename R>
void CheckAdminDetails(const R& r) {
    const auto& details = r.GetAdminAccountDetails();
    EXPECT_EQ(details.GetAdminAccount(), "123456789012");
    EXPECT_EQ(details.GetPriority(), -5);
    EXPECT_EQ(details.GetStatus(), AdminAccountStatus::OFFBOARDED);
    const auto& filter = details.GetAdminScope().GetScopeFilter();
    EXPECT_TRUE(filter.IncludeAllHasBeenSet());  // any JSON value sets the marker
    // The answer describes accounts and units as objects with ids and names, whereas the request
    // in the PutAdminAccount row sends plain strings under the same keys. The two sides therefore
    // use different types.
    const auto& accounts = filter.GetIncludeOnly().GetAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].GetEmail(), "a@x");
    EXPECT_EQ(accounts[1].GetAccountId(), "2");
    // The second account has an id and nothing else, so its name must read as unset and not repeat
    // "one" from the first.
    EXPECT_FALSE(accounts[1].NameHasBeenSet());
    ASSERT_EQ(filter.GetIncludeOnly().GetOrganizationalUnits().size(), 1u);
    EXPECT_EQ(filter.GetIncludeOnly().GetOrganizationalUnits()[0].GetName(), "root");
    EXPECT_FALSE(filter.ExcludeOnlyHasBeenSet());
    const auto& firewalls = details.GetAdminScope().GetFirewallTypeScope();
    EXPECT_TRUE(firewalls.GetAllFirewallTypesEnabled());
    EXPECT_EQ(firewalls.GetFirewallTypes(),
              (std::vector<PolicyFirewallType>{PolicyFirewallType::MERROW_ADVANCED, PolicyFirewallType::ZEPH}));
}

// ---- Synchronisation status ----
const char kSyncJson[] =
    R"({"resourceSynchronizationStatuses":[{"synchronizationStatus":"OUT_OF_SYNC","accountId":"1","resourceKelm":"kelm:res",)"
    R"("deploymentKelm":"kelm:d-1","resourceType":"Vexa::MerrowRegional::Protection","updatedAt":"2024-05-06T07:08:09Z",)"
    R"("outOfSyncReasons":{"reasons":{"ZEPH":{"missingFirewall":"web acl","invalidFirewall":{)"
    R"("incorrectSingleValueConfigurations":[{"configurationName":"c","expectedValue":"1","actualValue":"2"}],)"
    R"("unexpectedMergeableConfigurationValues":[]}},"MERROW_ADVANCED":{"missingFirewall":"shield"}}},)"
    R"("remediationIssues":{"issues":{"MERROW_ADVANCED":{"issueType":"T","message":"m","correctiveAction":"fix"}},)"
    R"("notVisible":{}},"evaluatedAt":"2024-06-07T08:09:10Z"}],"nextToken":"n-s"})";

// Shared by the aggregate listing and the listing for one deployment, which return the same body
// under different result types.
template <typename R>
void CheckSync(const R& r) {
    EXPECT_EQ(r.GetNextToken(), "n-s");
    ASSERT_EQ(r.GetResourceSynchronizationStatuses().size(), 1u);
    const auto& summary = r.GetResourceSynchronizationStatuses()[0];
    EXPECT_EQ(summary.GetSynchronizationStatus(), SynchronizationStatus::OUT_OF_SYNC);
    EXPECT_EQ(summary.GetAccountId(), "1");
    EXPECT_EQ(summary.GetResourceKelm(), "kelm:res");
    EXPECT_EQ(summary.GetDeploymentKelm(), "kelm:d-1");
    EXPECT_EQ(summary.GetResourceType(), ResourceType::Vexa__MerrowRegional__Protection);
    // Pins the number behind this resource type, so that inserting a value ahead of it in the
    // enumeration is noticed.
    EXPECT_EQ(static_cast<int>(summary.GetResourceType()), 8);
    EXPECT_EQ(Iso(summary.GetUpdatedAt()), kTime);
    // evaluatedAt is kLater while updatedAt is kTime, so a reader that mixes up the two keys fails
    // on both lines.
    EXPECT_EQ(Iso(summary.GetEvaluatedAt()), kLater);
    const auto& reasons = summary.GetOutOfSyncReasons().GetReasons();
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons.begin()->first, PolicyFirewallType::ZEPH);  // by value, not by text
    const auto& zeph = reasons.at(PolicyFirewallType::ZEPH);
    EXPECT_EQ(zeph.GetMissingFirewall(), "web acl");
    ASSERT_EQ(zeph.GetInvalidFirewall().GetIncorrectSingleValueConfigurations().size(), 1u);
    EXPECT_EQ(zeph.GetInvalidFirewall().GetIncorrectSingleValueConfigurations()[0].GetActualValue(), "2");
    // The list is present but empty in the answer, and the one checked on the next line is absent.
    // The flags must keep these apart, since both lists would look empty through their getters.
    EXPECT_TRUE(zeph.GetInvalidFirewall().UnexpectedMergeableConfigurationValuesHasBeenSet());
    EXPECT_FALSE(zeph.GetInvalidFirewall().MissingMergeableConfigurationValuesHasBeenSet());
    EXPECT_EQ(reasons.at(PolicyFirewallType::MERROW_ADVANCED).GetMissingFirewall(), "shield");
    // The reasons leave notVisible out, while the remediation issues below carry it as an empty
    // object. Absent gives an unset member; {} gives a set member that has nothing set inside.
    EXPECT_FALSE(summary.GetOutOfSyncReasons().NotVisibleHasBeenSet());
    const auto& remediation = summary.GetRemediationIssues();
    ASSERT_EQ(remediation.GetIssues().size(), 1u);
    EXPECT_EQ(remediation.GetIssues().at(PolicyFirewallType::MERROW_ADVANCED).GetCorrectiveAction(), "fix");
    EXPECT_TRUE(remediation.NotVisibleHasBeenSet());
    EXPECT_FALSE(remediation.GetNotVisible().ReasonHasBeenSet());
    // Written back: the same members, maps in value order.
    EXPECT_EQ(QuarrixTest::Written(summary.GetOutOfSyncReasons()),
              R"({"reasons":{"ZEPH":{"missingFirewall":"web acl","invalidFirewall":{"incorrectSingleValueConfigurations":)"
              R"([{"configurationName":"c","expectedValue":"1","actualValue":"2"}],"unexpectedMergeableConfigurationValues":[]}},)"
              R"("MERROW_ADVANCED":{"missingFirewall":"shield"}}})");
    // Shows that the empty notVisible object survives being read and written: it must come back as
    // {} and not vanish for having no members.
    EXPECT_EQ(QuarrixTest::Written(remediation),
              R"({"issues":{"MERROW_ADVANCED":{"issueType":"T","message":"m","correctiveAction":"fix"}},"notVisible":{}})");
}

using OperationCase = VexaTest::OperationCase<QuarrixClient>;

// The pairs are expected in this order whatever order a row calls its setters in. ListRules sets
// the status first, for example, and still has to send maxResults, nextToken, status.
const Query kListQuery{{"maxResults", "25"}, {"nextToken", kToken}, {"status", "DRAFT"}};
// The snapshot listings have no status filter. The negative page size must arrive as "-4", which
// shows that the client passes the number on and leaves judging its range to the service.
const Query kSnapshotQuery{{"maxResults", "-4"}, {"nextToken", kToken}};

// A row gives the operation name, method, encoded path, expected query, expected body, status and
// canned answer, followed by the call that sets the request and checks the result. Many rows call
// their setters in another order than the body lists, so a writer that followed call order would
// fail. The table is built on each call, after the constants above have been initialised.
std::vector<OperationCase> Operations() {
    return {
        // ---- Rules ----
        {"CreateRule", "POST", "/rules", {},
         std::string(R"({"clientToken":"tok-1","ruleName":"allow","firewallType":"ZEPH","ruleType":"CONFIGURATION",)") +
             R"("ruleDescription":"desc","configuration":{"rules":[{"n":1}]},"isPublished":true,)" + kTagsJson + "}",
         201, kRuleJson,
         [](const QuarrixClient& client) {
             CreateRuleRequest request;
             request.SetTags(Tags());  // set first, written last
             // The document is parsed from text and must be embedded in the body as a JSON object.
             // It is not a quoted string, unlike the configuration in the
             // GenerateRuleConfiguration row.
             request.SetConfiguration(Vexa::Utils::Document(R"({"rules":[{"n":1}]})"));
             request.SetIsPublished(true);
             request.SetRuleDescription("desc");
             request.SetRuleType(RuleType::CONFIGURATION);
             request.SetFirewallType(RuleFirewallType::ZEPH);
             request.SetRuleName("allow");
             request.SetClientToken("tok-1");
             // CheckRule is a template, so a lambda with the concrete result type wraps it, and R
             // is deduced from that parameter. The other rows with shared checks do the same.
             return Read(client.CreateRule(request), [](const CreateRuleResult& r) { CheckRule(r); });
         }},
        {"CreateRuleSnapshot", "POST", "/rules/" + kIdPath + "/snapshots", {}, S(R"({"clientToken":"tok-2",)", kTagsJson, "}"),
         200, kRuleJson,
         [](const QuarrixClient& client) {
             // The rule identifier goes into the path and must not be repeated in the body, which
             // holds just the token and the tags.
             return Read(client.CreateRuleSnapshot(
                             CreateRuleSnapshotRequest().WithTags(Tags()).WithClientToken("tok-2").WithRuleIdentifier(kId)),
                         [](const CreateRuleSnapshotResult& r) { CheckRule(r); });
         }},
        {"DeleteRule", "DELETE", "/rules/" + kIdPath, {}, "", 200, R"({"ignored":true})",
         [](const QuarrixClient& client) { return Read(client.DeleteRule(DeleteRuleRequest().WithRuleIdentifier(kId))); }},
        {"GetRule", "GET", "/rules/" + kIdPath, {}, "", 200, kRuleJson,
         [](const QuarrixClient& client) {
             // A GET has no body to expect: the identifier in the path is all that this request
             // carries.
             return Read(client.GetRule(GetRuleRequest().WithRuleIdentifier(kId)), [](const GetRuleResult& r) { CheckRule(r); });
         }},
        {"ListRuleSnapshots", "GET", "/rules/" + kIdPath + "/snapshots", kSnapshotQuery, "", 200,
         R"({"snapshots":)" + kRuleSummaries + R"(,"rules":[{"ruleId":"ignored"}],"nextToken":"n-1"})",
         [](const QuarrixClient& client) {
             return Read(client.ListRuleSnapshots(
                             ListRuleSnapshotsRequest().WithNextToken(kToken).WithMaxResults(-4).WithRuleIdentifier(kId)),
                         [](const ListRuleSnapshotsResult& r) {
                             // The answer also has a "rules" list with one item. Reading the wrong
                             // key would give one element instead of two and stop at the size
                             // check.
                             CheckRuleSummaries(r.GetSnapshots());
                             EXPECT_EQ(r.GetNextToken(), "n-1");
                         });
         }},
        {"ListRules", "GET", "/rules", kListQuery, "", 200, R"({"rules":)" + kRuleSummaries + R"(,"nextToken":"n-2"})",
         [](const QuarrixClient& client) {
             return Read(client.ListRules(ListRulesRequest()
                                              .WithStatus(EntityStatusFilter::DRAFT)
                                              .WithNextToken(kToken)
                                              .WithMaxResults(25)),
                         [](const ListRulesResult& r) {
                             // Here the items sit under "rules", the key that the snapshot listing
                             // above has to ignore.
                             CheckRuleSummaries(r.GetRules());
                             EXPECT_EQ(r.GetNextToken(), "n-2");
                         });
         }},
        {"UpdateRule", "PATCH", "/rules/" + kIdPath, {},
         R"({"updateToken":"u-1","ruleType":"INSPECTION","ruleDescription":"d2","configuration":{},"isPublished":false,"clientToken":"tok-3"})",
         200, kRuleJson,
         [](const QuarrixClient& client) {
             UpdateRuleRequest request;
             request.SetClientToken("tok-3");  // first set, last sent
             request.SetRuleIdentifier(kId);
             request.SetUpdateToken("u-1");
             request.SetRuleType(RuleType::INSPECTION);
             request.SetRuleDescription("d2");
             // An empty document is still an object and is sent as "configuration":{}. A document
             // holding JSON null behaves differently and is left out, as the test for partly set
             // requests shows.
             request.SetConfiguration(Vexa::Utils::Document("{}"));
             // A member explicitly set to false is sent. Whether a member travels depends on its
             // having been set, not on its value.
             request.SetIsPublished(false);
             return Read(client.UpdateRule(request), [](const UpdateRuleResult& r) { CheckRule(r); });
         }},

        // ---- Templates ----
        {"CreateTemplate", "POST", "/templates", {},
         S(R"({"clientToken":"tok-4","templateName":"base","templateDescription":"td",)"
           R"("associatedRuleList":[{"ruleIdentifier":"r-1"},{}],"firewallType":"ZEPH","isPublished":true,)",
           kTagsJson, "}"),
         201, kTemplateJson,
         [](const QuarrixClient& client) {
             // The two Add calls append to one list, in call order. The second reference has no
             // members and is still written as {}, so the list keeps its length of two.
             CreateTemplateRequest request;
             request.SetTags(Tags());
             request.SetIsPublished(true);
             request.SetFirewallType(TemplateFirewallType::ZEPH);
             request.AddAssociatedRuleList(RuleReference().WithRuleIdentifier("r-1"));
             request.AddAssociatedRuleList(RuleReference());
             request.SetTemplateDescription("td");
             request.SetTemplateName("base");
             request.SetClientToken("tok-4");
             return Read(client.CreateTemplate(request), [](const CreateTemplateResult& r) { CheckTemplate(r); });
         }},
        {"CreateTemplateSnapshot", "POST", "/templates/" + kIdPath + "/snapshots", {}, R"({"clientToken":"tok-5"})", 200,
         kTemplateJson,
         [](const QuarrixClient& client) {
             // No tags are set here, so the key is absent from the body. The rule snapshot row
             // above sets them and expects them.
             return Read(client.CreateTemplateSnapshot(
                             CreateTemplateSnapshotRequest().WithClientToken("tok-5").WithTemplateIdentifier(kId)),
                         [](const CreateTemplateSnapshotResult& r) { CheckTemplate(r); });
         }},
        {"DeleteTemplate", "DELETE", "/templates/" + kIdPath, {}, "", 204, "",
         [](const QuarrixClient& client) {
             // The delete rows answer in different ways: this one with 204 and no body, DeleteRule
             // with an unrelated object, DeleteDeployment with 202 and an id. All must count as
             // success, with no result to read.
             return Read(client.DeleteTemplate(DeleteTemplateRequest().WithTemplateIdentifier(kId)));
         }},
        {"GetTemplate", "GET", "/templates/" + kIdPath, {}, "", 200, kTemplateJson,
         [](const QuarrixClient& client) {
             return Read(client.GetTemplate(GetTemplateRequest().WithTemplateIdentifier(kId)),
                         [](const GetTemplateResult& r) { CheckTemplate(r); });
         }},
        {"ListTemplateSnapshots", "GET", "/templates/" + kIdPath + "/snapshots", kSnapshotQuery, "", 200,
         R"({"nextToken":"n-3","snapshots":)" + kTemplateSummaries + "}",
         [](const QuarrixClient& client) {
             // The answer puts nextToken ahead of the items, unlike the rule listings, so the
             // order of keys in an answer must not matter.
             return Read(client.ListTemplateSnapshots(ListTemplateSnapshotsRequest()
                                                          .WithTemplateIdentifier(kId)
                                                          .WithMaxResults(-4)
                                                          .WithNextToken(kToken)),
                         [](const ListTemplateSnapshotsResult& r) {
                             CheckTemplateSummaries(r.GetSnapshots());
                             EXPECT_EQ(r.GetNextToken(), "n-3");
                         });
         }},
        {"ListTemplates", "GET", "/templates", kListQuery, "", 200, R"({"templates":)" + kTemplateSummaries + "}",
         [](const QuarrixClient& client) {
             return Read(client.ListTemplates(ListTemplatesRequest()
                                                  .WithMaxResults(25)
                                                  .WithNextToken(kToken)
                                                  .WithStatus(EntityStatusFilter::DRAFT)),
                         [](const ListTemplatesResult& r) {
                             CheckTemplateSummaries(r.GetTemplates());
                             // The answer has no nextToken, which is how a last page looks to the
                             // caller: the member is unset.
                             EXPECT_FALSE(r.NextTokenHasBeenSet());
                         });
         }},
        {"UpdateTemplate", "PATCH", "/templates/" + kIdPath, {},
         R"({"updateToken":"u-3","templateDescription":"td2","associatedRuleList":[],"isPublished":true,"clientToken":"tok-6"})",
         200, kTemplateJson,
         [](const QuarrixClient& client) {
             return Read(client.UpdateTemplate(UpdateTemplateRequest()
                                                   .WithClientToken("tok-6")
                                                   .WithIsPublished(true)
                                                   .WithAssociatedRuleList(std::vector<RuleReference>{})
                                                   .WithTemplateDescription("td2")
                                                   .WithUpdateToken("u-3")
                                                   .WithTemplateIdentifier(kId)),
                         [](const UpdateTemplateResult& r) { CheckTemplate(r); });
         }},

        // ---- Policies ----
        {"CreatePolicy", "POST", "/policies", {},
         S(R"({"clientToken":"tok-7","policyName":"pol","policyDescription":"pd","priority":-3,)", kReferencesJson,
           R"(,"firewallType":"MERROW_ADVANCED","policyConfiguration":)") +
             kPolicyConfigurationJson + R"(,"isPublished":false,)" + kTagsJson + "}",
         201, kPolicyJson,
         [](const QuarrixClient& client) {
             // The expected body is joined from fragments: kReferencesJson brings its own key, and
             // the configuration needs its key written ahead of it. The setters run in the reverse
             // of the written order.
             CreatePolicyRequest request;
             request.SetTags(Tags());
             request.SetIsPublished(false);
             request.SetPolicyConfiguration(Configuration());
             request.SetFirewallType(PolicyFirewallType::MERROW_ADVANCED);
             request.SetAssociatedTemplateAndRuleList(References());
             request.SetPriority(-3);
             request.SetPolicyDescription("pd");
             request.SetPolicyName("pol");
             request.SetClientToken("tok-7");
             return Read(client.CreatePolicy(request), [](const CreatePolicyResult& r) { CheckPolicy(r); });
         }},
        {"CreatePolicySnapshot", "POST", "/policies/" + kIdPath + "/snapshots", {}, R"({"clientToken":"<token>","tags":{}})", 200, kPolicyJson,
         [](const QuarrixClient& client) {
             // This is the one row of the table that sets no client token on a request that sends
             // one, so the body must hold a token made up by the request. The empty tag map was
             // set and is therefore written as {}.
             return Read(client.CreatePolicySnapshot(CreatePolicySnapshotRequest()
                                                         .WithTags(std::map<std::string, std::string>{})
                                                         .WithPolicyIdentifier(kId)),
                         [](const CreatePolicySnapshotResult& r) { CheckPolicy(r); });
         }},
        {"DeletePolicy", "DELETE", "/policies/" + kIdPath, {}, "", 200, "{}",
         [](const QuarrixClient& client) { return Read(client.DeletePolicy(DeletePolicyRequest().WithPolicyIdentifier(kId))); }},
        {"GetPolicy", "GET", "/policies/" + kIdPath, {}, "", 200, kPolicyJson,
         [](const QuarrixClient& client) {
             return Read(client.GetPolicy(GetPolicyRequest().WithPolicyIdentifier(kId)),
                         [](const GetPolicyResult& r) { CheckPolicy(r); });
         }},
        {"ListPolicies", "GET", "/policies", kListQuery, "", 200, R"({"policies":)" + kPolicySummaries + R"(,"nextToken":"n-4"})",
         [](const QuarrixClient& client) {
             // The three setters are called in another order than in the ListRules row, yet both
             // rows expect the same query sequence.
             return Read(client.ListPolicies(ListPoliciesRequest()
                                                 .WithStatus(EntityStatusFilter::DRAFT)
                                                 .WithMaxResults(25)
                                                 .WithNextToken(kToken)),
                         [](const ListPoliciesResult& r) {
                             CheckPolicySummaries(r.GetPolicies());
                             EXPECT_EQ(r.GetNextToken(), "n-4");
                         });
         }},
        {"ListPolicySnapshots", "GET", "/policies/" + kIdPath + "/snapshots", kSnapshotQuery, "", 200,
         R"({"snapshots":)" + kPolicySummaries + "}",
         [](const QuarrixClient& client) {
             // The answer contains nothing but the snapshots, and those must be read without a
             // nextToken beside them.
             return Read(client.ListPolicySnapshots(ListPolicySnapshotsRequest()
                                                        .WithMaxResults(-4)
                                                        .WithNextToken(kToken)
                                                        .WithPolicyIdentifier(kId)),
                         [](const ListPolicySnapshotsResult& r) { CheckPolicySummaries(r.GetSnapshots()); });
         }},
        {"UpdatePolicy", "PATCH", "/policies/" + kIdPath, {},
         S(R"({"updateToken":"u-5","policyDescription":"pd2","priority":9,)", kReferencesJson,
           R"(,"policyConfiguration":{"zephConfig":{"conflictResolution":""}},"isPublished":true,"clientToken":"tok-8"})"),
         200, kPolicyJson,
         [](const QuarrixClient& client) {
             UpdatePolicyRequest request;
             request.SetClientToken("tok-8");
             request.SetIsPublished(true);
             // An enumeration explicitly set to NOT_SET has no name, so it is written as ""
             // instead of being left out. The untouched members of the configuration, such as
             // remediationEnabled, do not appear.
             request.SetPolicyConfiguration(PolicyConfiguration().WithZephConfig(
                 ZephConfig().WithConflictResolution(ZEPHConflictResolutionOptions::NOT_SET)));
             request.SetAssociatedTemplateAndRuleList(References());
             request.SetPriority(9);
             request.SetPolicyDescription("pd2");
             request.SetUpdateToken("u-5");
             request.SetPolicyIdentifier(kId);
             return Read(client.UpdatePolicy(request), [](const UpdatePolicyResult& r) { CheckPolicy(r); });
         }},

        // ---- Scopes ----
        {"CreateScope", "POST", "/scopes", {},
         S(R"({"clientToken":"tok-9","scopeName":"edge","scopeDescription":"sd","scopeConfiguration":)", kScopeSettingsJson,
           R"(,"isPublished":true,)") +
             kTagsJson + "}",
         201, kScopeJson,
         [](const QuarrixClient& client) {
             // Sends the full recursive configuration and gets a different one back in kScopeJson,
             // so a result that merely echoed the request would fail in CheckScope.
             return Read(client.CreateScope(CreateScopeRequest()
                                                .WithTags(Tags())
                                                .WithIsPublished(true)
                                                .WithScopeConfiguration(ScopeSettings())
                                                .WithScopeDescription("sd")
                                                .WithScopeName("edge")
                                                .WithClientToken("tok-9")),
                         [](const CreateScopeResult& r) { CheckScope(r); });
         }},
        {"CreateScopeSnapshot", "POST", "/scopes/" + kIdPath + "/snapshots", {}, S(R"({"clientToken":"tok-10",)", kTagsJson, "}"),
         200, kScopeJson,
         [](const QuarrixClient& client) {
             // The identifier is set first here and last in the rule snapshot row. In both it ends
             // up in the path alone.
             return Read(client.CreateScopeSnapshot(
                             CreateScopeSnapshotRequest().WithScopeIdentifier(kId).WithClientToken("tok-10").WithTags(Tags())),
                         [](const CreateScopeSnapshotResult& r) { CheckScope(r); });
         }},
        {"DeleteScope", "DELETE", "/scopes/" + kIdPath, {}, "", 200, "",
         [](const QuarrixClient& client) { return Read(client.DeleteScope(DeleteScopeRequest().WithScopeIdentifier(kId))); }},
        {"GetScope", "GET", "/scopes/" + kIdPath, {}, "", 200, kScopeJson,
         [](const QuarrixClient& client) {
             return Read(client.GetScope(GetScopeRequest().WithScopeIdentifier(kId)), [](const GetScopeResult& r) { CheckScope(r); });
         }},
        {"ListScopeSnapshots", "GET", "/scopes/" + kIdPath + "/snapshots", kSnapshotQuery, "", 200,
         R"({"scopes":[{"scopeId":"ignored"}],"snapshots":)" + kScopeSummaries + "}",
         [](const QuarrixClient& client) {
             // The answer has a decoy under "scopes" that also holds one item, so the size check
             // cannot tell the two lists apart. The name, version and status of the item do.
             return Read(client.ListScopeSnapshots(
                             ListScopeSnapshotsRequest().WithScopeIdentifier(kId).WithNextToken(kToken).WithMaxResults(-4)),
                         [](const ListScopeSnapshotsResult& r) { CheckScopeSummaries(r.GetSnapshots()); });
         }},
        {"ListScopes", "GET", "/scopes", kListQuery, "", 200, R"({"scopes":)" + kScopeSummaries + R"(,"snapshots":[{}]})",
         [](const QuarrixClient& client) {
             // The mirror image of the row above: now "snapshots" is the decoy, and the items must
             // come from "scopes".
             return Read(client.ListScopes(ListScopesRequest()
                                               .WithNextToken(kToken)
                                               .WithStatus(EntityStatusFilter::DRAFT)
                                               .WithMaxResults(25)),
                         [](const ListScopesResult& r) { CheckScopeSummaries(r.GetScopes()); });
         }},
        {"UpdateScope", "PATCH", "/scopes/" + kIdPath, {},
         S(R"({"updateToken":"u-4","scopeDescription":"sd2","scopeConfiguration":)", kScopeSettingsJson,
           R"(,"isPublished":false,"clientToken":"tok-11"})"),
         200, kScopeJson,
         [](const QuarrixClient& client) {
             // An update addresses the scope by the identifier in the path and sends the update
             // token in the body. The body starts with that token and ends with the client token,
             // although the client token is set first here.
             return Read(client.UpdateScope(UpdateScopeRequest()
                                                .WithClientToken("tok-11")
                                                .WithIsPublished(false)
                                                .WithScopeConfiguration(ScopeSettings())
                                                .WithScopeDescription("sd2")
                                                .WithUpdateToken("u-4")
                                                .WithScopeIdentifier(kId)),
                         [](const UpdateScopeResult& r) { CheckScope(r); });
         }},

        // ---- Deployments ----
        {"CreateDeployment", "POST", "/deployments", {},
         S(R"({"clientToken":"tok-12","deploymentName":"dep","deploymentDescription":"dd","deploymentConfiguration":{},)"
           R"("associatedPolicyList":[{"policyIdentifier":"p-1"},{}],"associatedScopeList":[{"scopeIdentifier":"s-1"}],)"
           R"("isPublished":true,)",
           kTagsJson, "}"),
         201, kDeploymentJson,
         [](const QuarrixClient& client) {
             CreateDeploymentRequest request;
             request.SetTags(Tags());
             request.SetIsPublished(true);
             request.AddAssociatedScopeList(ScopeReference().WithScopeIdentifier("s-1"));
             // The two policy references must arrive in the order they were added, the empty one
             // second as {}. Scopes are added before policies here but written after them.
             request.AddAssociatedPolicyList(PolicyReference().WithPolicyIdentifier("p-1"));
             request.AddAssociatedPolicyList(PolicyReference());
             // A configuration with no members set is itself a set member, so it is written as
             // "deploymentConfiguration":{}.
             request.SetDeploymentConfiguration(DeploymentConfiguration());
             request.SetDeploymentDescription("dd");
             request.SetDeploymentName("dep");
             request.SetClientToken("tok-12");
             return Read(client.CreateDeployment(request), [](const CreateDeploymentResult& r) { CheckDeployment(r); });
         }},
        {"CreateDeploymentSnapshot", "POST", "/deployments/" + kIdPath + "/snapshots", {},
         S(R"({"clientToken":"tok-13",)", kTagsJson, "}"), 200, kDeploymentJson,
         [](const QuarrixClient& client) {
             // The server sends the full deployment, including coverage and warnings, but this row
             // checks the head alone.
             return Read(client.CreateDeploymentSnapshot(
                             CreateDeploymentSnapshotRequest().WithTags(Tags()).WithClientToken("tok-13").WithDeploymentIdentifier(kId)),
                         [](const CreateDeploymentSnapshotResult& r) { CheckDeploymentHead(r); });
         }},
        {"DeleteDeployment", "DELETE", "/deployments/" + kIdPath, {}, "", 202, R"({"deploymentId":"d-1"})",
         [](const QuarrixClient& client) {
             return Read(client.DeleteDeployment(DeleteDeploymentRequest().WithDeploymentIdentifier(kId)));
         }},
        {"GetDeployment", "GET", "/deployments/" + kIdPath, {}, "", 200, kDeploymentJson,
         [](const QuarrixClient& client) {
             return Read(client.GetDeployment(GetDeploymentRequest().WithDeploymentIdentifier(kId)),
                         [](const GetDeploymentResult& r) { CheckDeployment(r); });
         }},
        {"ListDeploymentSnapshots", "GET", "/deployments/" + kIdPath + "/snapshots", kSnapshotQuery, "", 200,
         R"({"deployments":[{}],"snapshots":)" + kDeploymentSummaries + "}",
         [](const QuarrixClient& client) {
             // The decoy under "deployments" is one empty object. Reading it by mistake would pass
             // the size check and then fail on the name.
             return Read(client.ListDeploymentSnapshots(ListDeploymentSnapshotsRequest()
                                                            .WithNextToken(kToken)
                                                            .WithDeploymentIdentifier(kId)
                                                            .WithMaxResults(-4)),
                         [](const ListDeploymentSnapshotsResult& r) { CheckDeploymentSummaries(r.GetSnapshots()); });
         }},
        {"ListDeployments", "GET", "/deployments", kListQuery, "", 200,
         R"({"deployments":)" + kDeploymentSummaries + R"(,"nextToken":"n-5"})",
         [](const QuarrixClient& client) {
             return Read(client.ListDeployments(ListDeploymentsRequest()
                                                    .WithMaxResults(25)
                                                    .WithStatus(EntityStatusFilter::DRAFT)
                                                    .WithNextToken(kToken)),
                         [](const ListDeploymentsResult& r) {
                             CheckDeploymentSummaries(r.GetDeployments());
                             EXPECT_EQ(r.GetNextToken(), "n-5");
                         });
         }},
        {"UpdateDeployment", "PATCH", "/deployments/" + kIdPath, {},
         R"({"updateToken":"u-7","deploymentDescription":"dd2","deploymentConfiguration":{"enableCrossAccountVisibility":false},)"
         R"("associatedPolicyList":[],"associatedScopeList":[{}],"isPublished":false,"clientToken":"tok-14"})",
         200, kDeploymentJson,
         [](const QuarrixClient& client) {
             UpdateDeploymentRequest request;
             request.SetClientToken("tok-14");
             request.SetIsPublished(false);
             // Contrasts two near-empty lists: one scope reference without members is written as
             // [{}], while the policy list on the next line has no elements and is written as [].
             request.SetAssociatedScopeList(std::vector<ScopeReference>{ScopeReference()});
             request.SetAssociatedPolicyList(std::vector<PolicyReference>{});
             request.SetDeploymentConfiguration(DeploymentConfiguration().WithEnableCrossAccountVisibility(false));
             request.SetDeploymentDescription("dd2");
             request.SetUpdateToken("u-7");
             request.SetDeploymentIdentifier(kId);
             return Read(client.UpdateDeployment(request), [](const UpdateDeploymentResult& r) { CheckDeployment(r); });
         }},

        // ---- Administrator accounts ----
        {"DeleteAdminAccount", "DELETE", "/admin-account/" + kIdPath, {}, "", 200, "{}",
         [](const QuarrixClient& client) {
             // The account id is an ordinary path label here and gets the same encoding as the
             // other identifiers. PutAdminAccount sends its id in the body instead.
             return Read(client.DeleteAdminAccount(DeleteAdminAccountRequest().WithAccountId(kId)));
         }},
        {"GetAdminAccount", "GET", "/admin-account/" + kIdPath, {}, "", 200, kAdminDetailsJson,
         [](const QuarrixClient& client) {
             return Read(client.GetAdminAccount(GetAdminAccountRequest().WithAccountId(kId)),
                         [](const GetAdminAccountResult& r) { CheckAdminDetails(r); });
         }},
        {"ListAdminAccounts", "GET", "/admin-accounts", {{"maxResults", "3"}, {"nextToken", kToken}}, "", 200,
         R"({"nextToken":"n-6","adminAccounts":[{"accountId":"1","priority":2,"name":"n","email":"e@x"},{}]})",
         [](const QuarrixClient& client) {
             // This listing has no status filter, so its query is spelled out here instead of
             // using kListQuery.
             return Read(client.ListAdminAccounts(ListAdminAccountsRequest().WithNextToken(kToken).WithMaxResults(3)),
                         [](const ListAdminAccountsResult& r) {
                             EXPECT_EQ(r.GetNextToken(), "n-6");
                             ASSERT_EQ(r.GetAdminAccounts().size(), 2u);
                             EXPECT_EQ(r.GetAdminAccounts()[0].GetPriority(), 2);
                             EXPECT_EQ(r.GetAdminAccounts()[0].GetEmail(), "e@x");
                             // The second account is an empty object. It must still count as an
                             // element, with no id taken over from the first.
                             EXPECT_FALSE(r.GetAdminAccounts()[1].AccountIdHasBeenSet());
                         });
         }},
        {"PutAdminAccount", "PUT", "/admin-account", {},
         R"({"accountId":"123456789012","priority":-5,"adminScope":{"scopeFilter":{"includeAll":{},"includeOnly":{)"
         R"("accounts":["1","2"],"organizationalUnits":["ou-1"]},"excludeOnly":{"accounts":[]}},"firewallTypeScope":{)"
         R"("allFirewallTypesEnabled":false,"firewallTypes":["MERROW_ADVANCED","ZEPH"]}}})",
         200, kAdminDetailsJson,
         [](const QuarrixClient& client) {
             // The filter is filled in the reverse of its written order, with all three members at
             // once. The expected body lists includeAll, includeOnly and excludeOnly, so the model
             // neither follows call order nor treats the three as alternatives.
             AdminScopeFilterInput filter;
             filter.SetExcludeOnly(AdminScopeSelectionInput().WithAccounts(std::vector<std::string>{}));
             // The Add calls build up one list per member: two accounts and one unit, in the order
             // in which they were added.
             filter.SetIncludeOnly(AdminScopeSelectionInput().AddAccounts("1").AddAccounts("2").AddOrganizationalUnits("ou-1"));
             filter.SetIncludeAll(Unit());
             // The account id is an ordinary body member in this operation, which is why the path
             // has no label and the id does not need to be encoded.
             return Read(client.PutAdminAccount(
                             PutAdminAccountRequest()
                                 .WithAdminScope(AdminScopeInput().WithScopeFilter(filter).WithFirewallTypeScope(
                                     AdminFirewallTypeScope()
                                         .WithAllFirewallTypesEnabled(false)
                                         .AddFirewallTypes(PolicyFirewallType::MERROW_ADVANCED)
                                         .AddFirewallTypes(PolicyFirewallType::ZEPH)))
                                 .WithPriority(-5)
                                 .WithAccountId("123456789012")),
                         [](const PutAdminAccountResult& r) { CheckAdminDetails(r); });
         }},

        // ---- Synchronisation status and resource associations ----
        {"ListAggregateResourceSynchronizationStatuses", "GET", "/aggregate-sync-statuses",
         {{"synchronizationStatus", "NOT_APPLICABLE"}, {"maxResults", "10"}, {"nextToken", kToken}}, "", 200, kSyncJson,
         [](const QuarrixClient& client) {
             // The status pair comes first in this query, ahead of maxResults and nextToken,
             // whereas in kListQuery it comes last. The order belongs to each request type and is
             // not one rule for all.
             return Read(client.ListAggregateResourceSynchronizationStatuses(
                             ListAggregateResourceSynchronizationStatusesRequest()
                                 .WithNextToken(kToken)
                                 .WithMaxResults(10)
                                 .WithSynchronizationStatus(SynchronizationStatus::NOT_APPLICABLE)),
                         [](const ListAggregateResourceSynchronizationStatusesResult& r) { CheckSync(r); });
         }},
        {"ListResourceAssociations", "GET", "/resource-associations",
         {{"resourceIdentifier", kKelm}, {"maxResults", "5"}, {"nextToken", kToken}}, "", 200,
         R"({"resourceAssociations":[{"kelm":"kelm:r-1","resourceType":"Rule"},{"kelm":"kelm:s-1","resourceType":"Scope"}],"nextToken":"n-7"})",
         [](const QuarrixClient& client) {
             // The resource identifier travels in the query, so the expected pair holds the raw
             // kKelm and not the encoded path form.
             return Read(client.ListResourceAssociations(
                             ListResourceAssociationsRequest().WithNextToken(kToken).WithMaxResults(5).WithResourceIdentifier(kKelm)),
                         [](const ListResourceAssociationsResult& r) {
                             ASSERT_EQ(r.GetResourceAssociations().size(), 2u);
                             EXPECT_EQ(r.GetResourceAssociations()[0].GetResourceType(), ServiceResourceType::Rule);
                             EXPECT_EQ(r.GetResourceAssociations()[1].GetKelm(), "kelm:s-1");
                             // Pins the number behind "Scope", while the first association above
                             // is compared by its enumerator.
                             EXPECT_EQ(static_cast<int>(r.GetResourceAssociations()[1].GetResourceType()), 5);
                             EXPECT_EQ(r.GetNextToken(), "n-7");
                         });
         }},
        {"ListResourceSynchronizationStatuses", "GET", "/resource-sync-statuses",
         {{"deploymentIdentifier", kId}, {"synchronizationStatus", "IN_SYNC"}, {"maxResults", "10"}, {"nextToken", kToken}}, "",
         200, kSyncJson,
         [](const QuarrixClient& client) {
             // The deployment identifier is a query member here and not a path label, so kId
             // appears raw in the expected pairs and comes before the status.
             return Read(client.ListResourceSynchronizationStatuses(ListResourceSynchronizationStatusesRequest()
                                                                        .WithMaxResults(10)
                                                                        .WithNextToken(kToken)
                                                                        .WithSynchronizationStatus(SynchronizationStatus::IN_SYNC)
                                                                        .WithDeploymentIdentifier(kId)),
                         [](const ListResourceSynchronizationStatusesResult& r) { CheckSync(r); });
         }},

        // ---- Tags ----
        {"ListTagsForResource", "GET", "/tags/" + kKelmPath, {}, "", 200, R"({"tags":{"b":"2","a":"1"}})",
         [](const QuarrixClient& client) {
             // The answer lists "b" before "a". Both sides are maps, so they compare equal
             // whatever the order in the document.
             return Read(client.ListTagsForResource(ListTagsForResourceRequest().WithResourceKelm(kKelm)),
                         [](const ListTagsForResourceResult& r) { EXPECT_EQ(r.GetTags(), Tags()); });
         }},
        {"TagResource", "POST", "/tags/" + kKelmPath, {}, S("{", kTagsJson, "}"), 201, R"({"tags":{"x":"y"}})",
         [](const QuarrixClient& client) {
             // The answer is a 201 with tags in it, none of which the check looks at. The call
             // still has a result object, so it belongs to the 40 that the test counts.
             return Read(client.TagResource(TagResourceRequest().WithTags(Tags()).WithResourceKelm(kKelm)),
                         [](const TagResourceResult&) {});
         }},
        {"UntagResource", "DELETE", "/tags/" + kKelmPath, {{"tagKeys", "a"}, {"tagKeys", "b c"}}, "", 200, "",
         [](const QuarrixClient& client) {
             // A list in the query becomes one pair per element, with the key repeated: tagKeys=a,
             // then tagKeys with "b c". Although the method is DELETE, the operation has a result,
             // unlike the six operations named Delete.
             return Read(client.UntagResource(UntagResourceRequest().AddTagKeys("a").AddTagKeys("b c").WithResourceKelm(kKelm)),
                         [](const UntagResourceResult&) {});
         }},

        // ---- Rule-configuration generation ----
        {"GenerateRuleConfiguration", "POST", "/GenerateRuleConfiguration", {},
         R"({"prompt":"block bots","ruleFirewallType":"ZEPH","ruleType":"CONFIGURATION",)"
         R"("zephConfigDataType":"OnSourceDDoSProtectionConfig","currentConfiguration":"{\"a\":1}","clientToken":"tok-15"})",
         200, R"({"configuration":"{\"rules\":[]}","description":"made"})",
         [](const QuarrixClient& client) {
             // The current configuration is a string that happens to contain JSON, so its quotes
             // are escaped in the body: {"a":1} is sent as "{\"a\":1}". In the CreateRule row the
             // configuration is a document and is embedded as an object.
             return Read(client.GenerateRuleConfiguration(GenerateRuleConfigurationRequest()
                                                              .WithClientToken("tok-15")
                                                              .WithCurrentConfiguration(R"({"a":1})")
                                                              .WithZephConfigDataType(ZEPHConfigDataType::OnSourceDDoSProtectionConfig)
                                                              .WithRuleType(RuleType::CONFIGURATION)
                                                              .WithRuleFirewallType(RuleFirewallType::ZEPH)
                                                              .WithPrompt("block bots")),
                         [](const GenerateRuleConfigurationResult& r) {
                             // The answer's string is unescaped once, which leaves JSON text for
                             // the caller to parse.
                             EXPECT_EQ(r.GetConfiguration(), R"({"rules":[]})");
                             EXPECT_EQ(r.GetDescription(), "made");
                         });
         }},
    };
}

// Supplies the last argument of the shared harness in one place, so both table-driven tests check
// their requests against the same value.
Reply RunCase(VexaTest::SigningServer& signing, const QuarrixClient& client, const OperationCase& c) {
    return VexaTest::RunCase(signing, client, c, "2025-10-30");
}

}  // namespace

// Runs the whole table through one client. The harness sends each row and checks the request, and
// the spans collected along the way are compared at the end, so both sides rely on the calls
// running one after another in table order.
TEST_F(QuarrixClientTest, EveryOperationSendsItsBindingsAndReadsItsResult) {
    // The test keeps its own pointer to the provider, because the client gets it through the
    // configuration and the spans have to be read after the calls.
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    // Built directly instead of through MakeClient, since the telemetry provider has to be in the
    // configuration before the client is constructed.
    const QuarrixClient client(QuarrixTest::Credentials(), nullptr, config);
    const auto cases = Operations();
    // Fixes the number of rows, so a row dropped by accident fails here instead of quietly
    // shrinking the coverage. A new operation needs a row and a new count.
    ASSERT_EQ(cases.size(), 46u);
    std::size_t withResult = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The call is made and checked inside RunCase whether or not it has a result; the flag
        // just feeds the count: 46 rows less six deletes gives 40.
        if (RunCase(signing, client, c).hasResult) ++withResult;
    }
    EXPECT_EQ(withResult, 40u);  // the six Deletes have no result: no status, no request id

    // One span per call, named by the service client name and the request's operation name.
    const auto spans = telemetry->Spans();
    // Must be an ASSERT: the loop below uses the same index for both lists. Exactly one span per
    // row also means that no call left a second one behind.
    ASSERT_EQ(spans.size(), cases.size());
    // For the first row the expected name is "Quarrix.CreateRule".
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(spans[i].name, std::string("Quarrix.") + cases[i].operation);
}

// Partly set requests: only set members travel (and the client token a request made up for
// itself, "<token>"), in declaration order; a body-carrying request
// always sends an object; body members are never required; a set but empty label passes the check.
TEST_F(QuarrixClientTest, OnlySetMembersAreSentAndBodyRequestsAlwaysSendAnObject) {
    auto client = MakeClient();
    const std::vector<OperationCase> cases{
        {"UpdateRule", "PATCH", "/rules/r-1", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.UpdateRule(UpdateRuleRequest().WithRuleIdentifier("r-1"))); }},
        {"CreateRule", "POST", "/rules", {}, R"({"clientToken":"<token>","ruleName":"n"})", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.CreateRule(CreateRuleRequest().WithRuleName("n"))); }},
        // A document holding JSON null is left out; a set not-set enumeration is written as "".
        {"CreateRule", "POST", "/rules", {}, R"({"clientToken":"<token>","ruleType":"","tags":{}})", 200, "{}",
         [](const QuarrixClient& client) {
             // The three set members end up in three ways: the null document disappears, the
             // enumeration is written as "", and the empty map as {}.
             return Sent(client.CreateRule(CreateRuleRequest()
                                               .WithConfiguration(Vexa::Utils::Document("null"))
                                               .WithRuleType(RuleType::NOT_SET)
                                               .WithTags(std::map<std::string, std::string>{})));
         }},
        {"CreatePolicy", "POST", "/policies", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.CreatePolicy(CreatePolicyRequest())); }},
        {"UpdatePolicy", "PATCH", "/policies/p-1", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.UpdatePolicy(UpdatePolicyRequest().WithPolicyIdentifier("p-1"))); }},
        {"CreateScope", "POST", "/scopes", {}, R"({"clientToken":"<token>","scopeConfiguration":{"resourceScopes":{}}})", 200, "{}",
         [](const QuarrixClient& client) {
             // The empty map is set two levels down, and both levels must still be written: the
             // configuration because it is set, and the map inside it as {}.
             return Sent(client.CreateScope(CreateScopeRequest().WithScopeConfiguration(
                 ScopeConfiguration().WithResourceScopes(std::map<ScopeResourceType, ResourceScope>{}))));
         }},
        {"PutAdminAccount", "PUT", "/admin-account", {}, "{}", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.PutAdminAccount(PutAdminAccountRequest())); }},
        {"TagResource", "POST", "/tags/k", {}, "{}", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.TagResource(TagResourceRequest().WithResourceKelm("k"))); }},
        {"TagResource", "POST", "/tags/k", {}, R"({"tags":{}})", 200, "{}",
         [](const QuarrixClient& client) {
             // Compare with the row above, where tags were never set and the body is {}. Setting
             // an empty map adds the key, so the service can tell the two requests apart.
             return Sent(client.TagResource(
                 TagResourceRequest().WithResourceKelm("k").WithTags(std::map<std::string, std::string>{})));
         }},
        {"GenerateRuleConfiguration", "POST", "/GenerateRuleConfiguration", {}, R"({"prompt":"p","zephConfigDataType":"","clientToken":"<token>"})", 200,
         "{}",
         [](const QuarrixClient& client) {
             // The enumeration that was set to NOT_SET is written as "", while the rule type and
             // firewall type were not touched and stay out of the body.
             return Sent(client.GenerateRuleConfiguration(
                 GenerateRuleConfigurationRequest().WithPrompt("p").WithZephConfigDataType(ZEPHConfigDataType::NOT_SET)));
         }},
        {"ListScopes", "GET", "/scopes", {}, "", 200, "{}",
         [](const QuarrixClient& client) { return Sent(client.ListScopes(ListScopesRequest())); }},
        {"ListDeployments", "GET", "/deployments", {{"status", ""}}, "", 200, "{}",
         [](const QuarrixClient& client) {
             // The same rule for the query: a status set to NOT_SET is sent as an empty value,
             // whereas the ListScopes row above never sets one and sends no query at all.
             return Sent(client.ListDeployments(ListDeploymentsRequest().WithStatus(EntityStatusFilter::NOT_SET)));
         }},
        {"ListRules", "GET", "/rules", {{"maxResults", "25"}, {"status", "ACTIVE"}}, "", 200, "{}",
         [](const QuarrixClient& client) {
             // The token is not set, so maxResults and status follow each other directly. No empty
             // nextToken pair may fill the gap.
             return Sent(client.ListRules(ListRulesRequest().WithStatus(EntityStatusFilter::ACTIVE).WithMaxResults(25)));
         }},
        {"ListResourceSynchronizationStatuses", "GET", "/resource-sync-statuses",
         {{"deploymentIdentifier", "d"}, {"synchronizationStatus", "OUT_OF_SYNC"}}, "", 200, "{}",
         [](const QuarrixClient& client) {
             return Sent(client.ListResourceSynchronizationStatuses(ListResourceSynchronizationStatusesRequest()
                                                                        .WithSynchronizationStatus(SynchronizationStatus::OUT_OF_SYNC)
                                                                        .WithDeploymentIdentifier("d")));
         }},
        // Set but empty required query members pass the check and are sent.
        {"ListResourceAssociations", "GET", "/resource-associations", {{"resourceIdentifier", ""}}, "", 200, "{}",
         [](const QuarrixClient& client) {
             // An empty value is accepted in the query, where it cannot alter the path. The same
             // value as a path label is refused, as a later test shows.
             return Sent(client.ListResourceAssociations(ListResourceAssociationsRequest().WithResourceIdentifier("")));
         }},
        {"UntagResource", "DELETE", "/tags/k", {}, "", 200, "{}",
         [](const QuarrixClient& client) {
             // The key list counts as present because it was set, so the required-member check
             // passes. Each element would give one pair, and with no elements the query stays
             // empty.
             return Sent(client.UntagResource(
                 UntagResourceRequest().WithResourceKelm("k").WithTagKeys(std::vector<std::string>{})));
         }},
    };
    for (const auto& c : cases) {
        // Some operations appear twice, so the operation name alone would not identify a failing
        // row. The body and the number of query pairs are added to tell them apart.
        SCOPED_TRACE(c.operation + (" " + c.body) + " " + std::to_string(c.query.size()));
        RunCase(signing, *client, c);
    }

    // A result read from a body without its keys leaves them unset; an empty list is set.
    Server().Enqueue(Response::Json(200, R"({"tags":{}})"));
    // These three calls bypass the table because they look at the flags of the result, which the
    // rows above do not check.
    const auto tags = client->ListTagsForResource(ListTagsForResourceRequest().WithResourceKelm("k"));
    ASSERT_TRUE(tags.IsSuccess());
    EXPECT_TRUE(tags.GetResult().TagsHasBeenSet());
    EXPECT_TRUE(tags.GetResult().GetTags().empty());
    // The queued answer carries no request id header, so the member must be unset and not merely
    // empty.
    EXPECT_FALSE(tags.GetResult().RequestIdHasBeenSet());
    Server().Enqueue(Response::Json(200, R"({"other":1})"));
    const auto none = client->ListTagsForResource(ListTagsForResourceRequest().WithResourceKelm("k"));
    ASSERT_TRUE(none.IsSuccess());
    // An unknown key in the answer neither sets a member nor makes the call fail.
    EXPECT_FALSE(none.GetResult().TagsHasBeenSet());
    Server().Enqueue(Response::Json(200, R"({"rules":[]})"));
    const auto rules = client->ListRules(ListRulesRequest());
    ASSERT_TRUE(rules.IsSuccess());
    // An empty page is a set list without elements, and the absent token beside it stays unset.
    EXPECT_TRUE(rules.GetResult().RulesHasBeenSet());
    EXPECT_FALSE(rules.GetResult().NextTokenHasBeenSet());
}

// Goes through each operation with a required path or query member, leaves that member out and
// expects the same kind of refusal. Afterwards it proves that nothing reached the server or the
// telemetry, and that the member check also comes before the check for an initialised client.
TEST_F(QuarrixClientTest, RequiredMembersAreCheckedInDeclarationOrderBeforeAnythingIsSent) {
    VexaTest::ScopedRecordingLog log;
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    // Not const, unlike the client in the table test, because its address is handed to
    // ShutdownSdkClient near the end. That shutdown also means that no later check in this test
    // can expect a call to go through.
    QuarrixClient client(QuarrixTest::Credentials(), nullptr, config);

    using Case = VexaTest::RefusalCase<QuarrixClient, QuarrixError>;
// Builds a row from two words: QUARRIX_MISSING(GetRule, RuleIdentifier) yields the texts "GetRule"
// and "RuleIdentifier" and a call of c.GetRule(GetRuleRequest()). The names in the row thus cannot
// drift from the operation that is called.
#define QUARRIX_MISSING(OP, MEMBER) \
    Case { #OP, #MEMBER, [](const QuarrixClient& c) { return ErrorOf(c.OP(OP##Request())); } }
    // An operation whose request lacks a single member needs just the macro. Where other members
    // are set, the call is written out by hand at the end of the table.
    const std::vector<Case> cases{
        QUARRIX_MISSING(CreateDeploymentSnapshot, DeploymentIdentifier),
        QUARRIX_MISSING(CreatePolicySnapshot, PolicyIdentifier),
        QUARRIX_MISSING(CreateRuleSnapshot, RuleIdentifier),
        QUARRIX_MISSING(CreateScopeSnapshot, ScopeIdentifier),
        QUARRIX_MISSING(CreateTemplateSnapshot, TemplateIdentifier),
        QUARRIX_MISSING(DeleteAdminAccount, AccountId),
        QUARRIX_MISSING(DeleteDeployment, DeploymentIdentifier),
        QUARRIX_MISSING(DeletePolicy, PolicyIdentifier),
        QUARRIX_MISSING(DeleteRule, RuleIdentifier),
        QUARRIX_MISSING(DeleteScope, ScopeIdentifier),
        QUARRIX_MISSING(DeleteTemplate, TemplateIdentifier),
        QUARRIX_MISSING(GetAdminAccount, AccountId),
        QUARRIX_MISSING(GetDeployment, DeploymentIdentifier),
        QUARRIX_MISSING(GetPolicy, PolicyIdentifier),
        QUARRIX_MISSING(GetRule, RuleIdentifier),
        QUARRIX_MISSING(GetScope, ScopeIdentifier),
        QUARRIX_MISSING(GetTemplate, TemplateIdentifier),
        QUARRIX_MISSING(ListDeploymentSnapshots, DeploymentIdentifier),
        QUARRIX_MISSING(ListPolicySnapshots, PolicyIdentifier),
        QUARRIX_MISSING(ListRuleSnapshots, RuleIdentifier),
        QUARRIX_MISSING(ListScopeSnapshots, ScopeIdentifier),
        QUARRIX_MISSING(ListTemplateSnapshots, TemplateIdentifier),
        QUARRIX_MISSING(ListResourceAssociations, ResourceIdentifier),
        QUARRIX_MISSING(ListResourceSynchronizationStatuses, DeploymentIdentifier),
        QUARRIX_MISSING(ListTagsForResource, ResourceKelm),
        QUARRIX_MISSING(TagResource, ResourceKelm),
        QUARRIX_MISSING(UntagResource, ResourceKelm),  // both missing: the label is reported
        QUARRIX_MISSING(UpdateDeployment, DeploymentIdentifier),
        QUARRIX_MISSING(UpdatePolicy, PolicyIdentifier),
        QUARRIX_MISSING(UpdateRule, RuleIdentifier),
        QUARRIX_MISSING(UpdateScope, ScopeIdentifier),
        QUARRIX_MISSING(UpdateTemplate, TemplateIdentifier),
        // Other members set do not stand in for the required one.
        {"UntagResource", "TagKeys",
         [](const QuarrixClient& c) { return ErrorOf(c.UntagResource(UntagResourceRequest().WithResourceKelm("k"))); }},
        {"UntagResource", "ResourceKelm",
         [](const QuarrixClient& c) { return ErrorOf(c.UntagResource(UntagResourceRequest().AddTagKeys("a"))); }},
        {"TagResource", "ResourceKelm",
         [](const QuarrixClient& c) { return ErrorOf(c.TagResource(TagResourceRequest().WithTags(Tags()))); }},
        {"ListResourceSynchronizationStatuses", "DeploymentIdentifier",
         [](const QuarrixClient& c) {
             // Two optional members are set, to show that the check looks for the deployment
             // identifier itself and not for just any content in the request.
             return ErrorOf(c.ListResourceSynchronizationStatuses(
                 ListResourceSynchronizationStatusesRequest().WithMaxResults(1).WithSynchronizationStatus(SynchronizationStatus::IN_SYNC)));
         }},
        {"UpdateRule", "RuleIdentifier",
         [](const QuarrixClient& c) { return ErrorOf(c.UpdateRule(UpdateRuleRequest().WithUpdateToken("u"))); }},
    };
#undef QUARRIX_MISSING
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.member);
        // Taken before the call, so that the entries written by this row can be told apart from
        // those of the rows before it.
        const std::size_t logged = log->Entries().size();
        const QuarrixError error = c.call(client);
        // The helper's own ASSERTs would return from the helper alone. This wrapper carries a
        // fatal failure up and ends the test at the row in question.
        ASSERT_NO_FATAL_FAILURE(
            VexaTest::ExpectMissingMember(error, QuarrixErrors::MISSING_PARAMETER, *log, logged, c.operation, c.member));
    }
    // One check after all the rows is enough: a single request that slipped through would make the
    // count differ from zero.
    EXPECT_EQ(Server().RequestCount(), 0u);
    EXPECT_TRUE(telemetry->Spans().empty());  // refused before the invoker

    // Below the error level nothing is written; the refusal is the same.
    VexaTest::ScopedRecordingLog quiet(Vexa::Utils::Logging::LogLevel::Fatal);
    // The message names the member in brackets, in the same form for a caller who gets no log
    // output at all.
    EXPECT_EQ(ErrorOf(client.GetDeployment(GetDeploymentRequest())).GetMessage(), "Missing required field [DeploymentIdentifier]");
    EXPECT_TRUE(quiet->Entries().empty());

    // An uninitialised client still reports the missing member first.
    QuarrixClient::ShutdownSdkClient(&client, -1);
    EXPECT_EQ(ErrorOf(client.GetDeployment(GetDeploymentRequest())).GetErrorType(), QuarrixErrors::MISSING_PARAMETER);
    // With the member present, the same shut-down client gets one step further and reports that it
    // is not initialised. The pair of calls fixes the order of the two checks.
    EXPECT_EQ(ErrorOf(client.GetDeployment(GetDeploymentRequest().WithDeploymentIdentifier("d"))).GetErrorType(),
              QuarrixErrors::NOT_INITIALIZED);
    EXPECT_EQ(Server().RequestCount(), 0u);
}

// An empty path label (or one that is empty once its slashes are trimmed) would change the path the
// request goes to: it is refused, naming the member, and nothing is sent.
TEST_F(QuarrixClientTest, EmptyPathLabelsAreRefusedAndNothingIsSent) {
    VexaTest::ScopedRecordingLog log;
    auto client = MakeClient();
    using Case = VexaTest::RefusalCase<QuarrixClient, QuarrixError>;
    // The rows cover labels made of nothing but slashes as well as empty ones: "/" and "///" have
    // no text left once they are trimmed. Unlike the missing members of the test above, these
    // labels were set, so the error type is a different one.
    const std::vector<Case> cases{
        {"GetPolicy", "PolicyIdentifier",
         [](const QuarrixClient& c) { return ErrorOf(c.GetPolicy(GetPolicyRequest().WithPolicyIdentifier(""))); }},
        {"DeleteDeployment", "DeploymentIdentifier",
         [](const QuarrixClient& c) { return ErrorOf(c.DeleteDeployment(DeleteDeploymentRequest().WithDeploymentIdentifier("/"))); }},
        {"ListScopeSnapshots", "ScopeIdentifier",
         [](const QuarrixClient& c) { return ErrorOf(c.ListScopeSnapshots(ListScopeSnapshotsRequest().WithScopeIdentifier("///"))); }},
        {"UntagResource", "ResourceKelm",
         [](const QuarrixClient& c) {
             // A tag key is added so that the check for required members is satisfied and the
             // label is the one thing left to object to.
             return ErrorOf(c.UntagResource(UntagResourceRequest().WithResourceKelm("").AddTagKeys("a")));
         }},
        {"GetAdminAccount", "AccountId",
         [](const QuarrixClient& c) { return ErrorOf(c.GetAdminAccount(GetAdminAccountRequest().WithAccountId(""))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const QuarrixError error = c.call(*client);
        EXPECT_EQ(error.GetErrorType(), QuarrixErrors::INVALID_PARAMETER_VALUE);
        EXPECT_EQ(error.GetExceptionName(), "INVALID_PARAMETER_VALUE");
        // Looks just for the bracketed member name, so the rest of the message may be reworded
        // without breaking the test. The full text is printed when the search fails.
        EXPECT_NE(error.GetMessage().find(std::string("[") + c.member + "]"), std::string::npos) << error.GetMessage();
        EXPECT_FALSE(error.ShouldRetry());
        // The refusal is logged under the operation's name, and it must be the newest entry, so
        // nothing may be logged after it during the same call.
        EXPECT_EQ(log->Entries().back().tag, c.operation);
    }
    EXPECT_EQ(Server().RequestCount(), 0u);
    // "." and ".." are refused as well; a label holding other text with slashes stays one segment.
    EXPECT_EQ(ErrorOf(client->GetRule(GetRuleRequest().WithRuleIdentifier(".."))).GetErrorType(),
              QuarrixErrors::INVALID_PARAMETER_VALUE);
    // The ".." label was refused locally as well. This has to be checked before the next call,
    // which does reach the server.
    EXPECT_EQ(Server().RequestCount(), 0u);
    // No answer is queued for this call, so the test relies on the server answering an unplanned
    // request with success.
    EXPECT_TRUE(client->GetRule(GetRuleRequest().WithRuleIdentifier("/a/b/")).IsSuccess());
    // The outer slashes are trimmed and the inner one is encoded: "/a/b/" becomes a%2Fb, one
    // segment below /rules.
    EXPECT_EQ(Server().LastRequest().path, "/rules/a%2Fb");
}

namespace {

// A scope whose logical expression nests `levels` negations deep (one JSON object each).
std::string DeepScope(int levels) {
    // Opens the given number of negations, puts an empty expression in the middle and closes them
    // again: two levels give {"not":{"not":{}}}. The result is then wrapped as the include
    // expression of one resource scope.
    std::string expression;
    for (int i = 0; i < levels; ++i) expression += R"({"not":)";
    // Adds one closing brace per level after the innermost object. The count must match the loop
    // above, or the text would be malformed and the parse error expected for deep input would
    // prove nothing about depth.
    expression += "{}" + std::string(static_cast<std::size_t>(levels), '}');
    return R"({"scopeId":"s","scopeConfiguration":{"resourceScopes":{"Vexa::Portivo::Stage":{"include":{"expression":)" +
           expression + "}}}}}";
}

}  // namespace

// The recursive expression is read to the depth that a response may hold; a response nested deeper
// than the bound is a parse error of the call, never a stack overflow.
TEST_F(QuarrixClientTest, DeeplyNestedExpressionsAreReadUpToTheBoundAndRefusedBeyondIt) {
    auto client = MakeClient();
    // Five objects surround the expression and an empty one sits at its centre, so 200 negations
    // make 206 nested objects, which must still be accepted.
    Server().Enqueue(Response::Json(200, DeepScope(200)));
    auto deep = client->GetScope(GetScopeRequest().WithScopeIdentifier("s"));
    ASSERT_TRUE(deep.IsSuccess()) << deep.GetError();
    // The pointer goes into the result held by the outcome, so that outcome has to live until the
    // walk is finished. Using at again makes a missing entry throw instead of passing as an empty
    // one.
    const ResourceLogicalExpression* node =
        &deep.GetResult().GetScopeConfiguration().GetResourceScopes().at(ScopeResourceType::Vexa__Portivo__Stage).GetInclude().GetExpression();
    int depth = 0;
    // Walks down in a loop, so the test itself needs no recursion, however deep the tree is. It
    // stops at the innermost expression, which has no negation set, and so counts the negations
    // alone.
    while (node->NotHasBeenSet()) {
        node = &node->GetNot();
        ++depth;
    }
    EXPECT_EQ(depth, 200);

    // The first value lies moderately beyond the accepted depth, and the second is deep enough to
    // threaten the stack of a reader that recursed without a limit. Together with the 200 levels
    // above, the 600 brackets the bound without fixing its exact value.
    for (const int levels : {600, 100000}) {
        SCOPED_TRACE(levels);
        Server().Enqueue(Response::Json(200, DeepScope(levels)));
        auto refused = client->GetScope(GetScopeRequest().WithScopeIdentifier("s"));
        // The server answered with 200, so the failure comes from reading the body on the client's
        // side. The call must report it as an ordinary error outcome.
        ASSERT_FALSE(refused.IsSuccess());
        EXPECT_EQ(static_cast<int>(refused.GetError().GetErrorType()), 29);  // parse error
        // The error is marked as not retryable, so a retry strategy has no reason to fetch the
        // same oversized answer again.
        EXPECT_FALSE(refused.GetError().ShouldRetry());
    }
}
