// Every SkyrellUlvar operation end to end: client, libcurl and a local server that checks the V4
// signature of each request. One table row per operation gives a request with every member set,
// the body the server must receive (byte for byte in a few rows, as decoded CBOR in the others), a
// CBOR answer with a status and a request id, and the result members the row reads back.

#include "GeneratedTokens.h"
#include "OperationRows.h"

#include <vexa/core/utils/DateTime.h>
#include <vexa/skyrellulvar/model/CreateAccessGrantRequest.h>
#include <vexa/skyrellulvar/model/CreateAccessProfileRequest.h>
#include <vexa/skyrellulvar/model/CreateAlertRequest.h>
#include <vexa/skyrellulvar/model/CreateDomainAccessGrantForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/CreateDomainForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/CreateDomainRequest.h>
#include <vexa/skyrellulvar/model/CreateIntegrationRequest.h>
#include <vexa/skyrellulvar/model/CreateOneTimeDeepLinkCodeRequest.h>
#include <vexa/skyrellulvar/model/CreateSpaceRequest.h>
#include <vexa/skyrellulvar/model/CreateUlvarDashboardRequest.h>
#include <vexa/skyrellulvar/model/CreateViewRequest.h>
#include <vexa/skyrellulvar/model/DeleteAccessGrantRequest.h>
#include <vexa/skyrellulvar/model/DeleteAccessProfileRequest.h>
#include <vexa/skyrellulvar/model/DeleteAlertRequest.h>
#include <vexa/skyrellulvar/model/DeleteDomainAccessGrantForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/DeleteDomainForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/DeleteDomainRequest.h>
#include <vexa/skyrellulvar/model/DeleteIntegrationRequest.h>
#include <vexa/skyrellulvar/model/DeleteSpaceRequest.h>
#include <vexa/skyrellulvar/model/DeleteUlvarDashboardRequest.h>
#include <vexa/skyrellulvar/model/DeleteViewRequest.h>
#include <vexa/skyrellulvar/model/GetAccessGrantRequest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Vexa::SkyrellUlvar;
using namespace Vexa::SkyrellUlvar::Model;
using SkyrellTest::Canonical;
using SkyrellTest::Cbor;
using SkyrellTest::Diag;
using SkyrellTest::FromHex;
using SkyrellTest::Hex;
using SkyrellTest::SkyrellClientTest;
using namespace SkyrellTest;
using VexaTest::Response;

namespace {

// Builds the principal that the CreateAccessGrant row sends. The members are chained attributes
// first and type last, while the expected body lists principalType, principalId and then
// principalAttributes, so the call order here is not the wire order. Changing a value here means
// changing the "principal" map in that row's expected body too.
AccessGrantPrincipal GrantPrincipal() {
    return AccessGrantPrincipal()
        .WithPrincipalAttributes(std::vector<AccessGrantPrincipalAttribute>{
            AccessGrantPrincipalAttribute().WithKey("dept").WithValue("ops")})
        .WithPrincipalId("role/r1")
        .WithPrincipalType(AccessGrantPrincipalType::OZMET_ROLE);
}

// Builds the one scope of the CreateAccessGrant request, and kScopeNotation below is the same
// value in notation, so the two must be edited together. The Add calls each append one entry to a
// list or map, and the row scope groups are a list of lists: one outer group holding one
// condition, env IN prod, qa.
ScopedActions ReadersScope() {
    return ScopedActions()
        .AddContextConditions("ip", Strings{"10.0.0.0/8"})
        .AddResources(ResourceScope()
                          .WithRowScopeGroups(std::vector<std::vector<RowScope>>{
                              {RowScope().WithField("env").WithOperator(RowScopeOperator::IN).WithValues(Strings{"prod", "qa"})}})
                          .AddSignalTypes(SignalType::TRACES)
                          .AddTags("team", "a")
                          .AddResourceKelms("kelm:lg/1")
                          .WithResourceType("log-group"))
        .AddActions("logs:Read");
}

// Expected wire form of ReadersScope(). It is one map without the enclosing array, because the row
// supplies the brackets around it in "scopedActions": [...]. That row starts its expected body
// with a std::string, since two plain character arrays cannot be joined with +. The double
// brackets of rowScopeGroups are the list of groups and the list of conditions inside one group.
const char kScopeNotation[] =
    R"({"actions": ["logs:Read"], "resources": [{"resourceType": "log-group", "resourceKelms": ["kelm:lg/1"],
        "tags": {"team": "a"}, "signalTypes": ["TRACES"],
        "rowScopeGroups": [[{"field": "env", "operator": "IN", "values": ["prod", "qa"]}]]}],
        "contextConditions": {"ip": ["10.0.0.0/8"]}})";

}  // namespace

// Each row gives, in order, the operation name, the expected request body, whether that body is
// written as hex bytes (true) or as notation to be decoded (false), the answer's status, the
// answer in notation, and a function that builds, sends and reads back. The functions capture
// nothing and get the client as an argument, so the rows stay usable after this function has
// returned. The table holds 22 rows: eleven creating, ten deleting and GetAccessGrant.
std::vector<OperationCase> SkyrellTest::CreateAndDeleteOperations() {
    return {
        {"CreateAccessGrant",
         std::string(R"({"domainId": "dom-1", "spaceId": "spc-1", "name": "readers",
             "principal": {"principalType": "OZMET_ROLE", "principalId": "role/r1",
                           "principalAttributes": [{"key": "dept", "value": "ops"}]},
             "permission": "READ_WRITE_DELETE", "scopedActions": [)") +
             kScopeNotation + R"(], "tags": {"B": "1", "b": "2"}, "clientToken": "ct-1"})",
         false, 201,
         R"({"accessGrant": {"grantId": "g-1", "grantKelm": "kelm:g-1", "name": "readers", "accountId": "111122223333",
             "domainId": "dom-1", "principal": {"principalType": "AGENT", "principalId": "agent-7"},
             "permission": "CUSTOM", "grantType": "CUSTOMER_MANAGED", "createdBy": "admin",
             "createdAt": 1(1700000000), "updatedAt": 1(1700000090.5), "spaceId": "spc-1",
             "scopedActions": [{"actions": ["a", "b"],
                                "resources": [{"rowScopeGroups": [[{"field": "f", "operator": "IN", "values": ["v"]}], []]}],
                                "contextConditions": {"k": ["x", "y"]}}]}})",
         [](const SkyrellUlvarClient& client) {
             CreateAccessGrantRequest request;
             request.SetClientToken("ct-1");  // set first, written last
             // The tags are added as "b" and then "B", but the expected body lists "B" first, as
             // byte order puts 0x42 before 0x62. The two keys differ in case alone, so both must
             // survive as separate entries.
             request.AddTags("b", "2");
             request.AddTags("B", "1");
             request.SetScopedActions(std::vector<ScopedActions>{ReadersScope()});
             request.SetPermission(AccessGrantPermission::READ_WRITE_DELETE);
             request.SetPrincipal(GrantPrincipal());
             request.SetName("readers");
             request.SetSpaceId("spc-1");
             request.SetDomainId("dom-1");
             // Read() takes the outcome of the call and a function for the members that belong to
             // this operation. The inner function gets the typed result, so its expectations deal
             // with the parsed answer and not with the request built above.
             return Read(client.CreateAccessGrant(request), [](const CreateAccessGrantResult& r) {
                 const AccessGrant& grant = r.GetAccessGrant();
                 EXPECT_EQ(grant.GetGrantId(), "g-1");
                 EXPECT_EQ(grant.GetGrantKelm(), "kelm:g-1");
                 EXPECT_EQ(grant.GetAccountId(), "111122223333");
                 // The answer names another principal than the request did: AGENT and agent-7
                 // instead of OZMET_ROLE and role/r1. A result that merely echoed the request
                 // would fail here.
                 EXPECT_EQ(grant.GetPrincipal().GetPrincipalType(), AccessGrantPrincipalType::AGENT);
                 EXPECT_EQ(grant.GetPrincipal().GetPrincipalId(), "agent-7");
                 // The answer's principal has no principalAttributes key, so the member must
                 // report itself as unset. The flag is what tells an absent list from an empty
                 // one, as the getter's value alone would not.
                 EXPECT_FALSE(grant.GetPrincipal().PrincipalAttributesHasBeenSet());
                 EXPECT_EQ(grant.GetPermission(), AccessGrantPermission::CUSTOM);
                 EXPECT_EQ(grant.GetGrantType(), AccessGrantType::CUSTOMER_MANAGED);
                 EXPECT_EQ(grant.GetCreatedBy(), "admin");
                 // The answer writes times as CBOR tag 1, seconds since the epoch. createdAt and
                 // updatedAt lie 90 seconds apart, so reading one into the other would show up as
                 // a mismatch.
                 EXPECT_EQ(grant.GetCreatedAt().Seconds(), kT1);
                 // The answer carries 1700000090.5, so the expected value is 1700000090 * 1000 +
                 // 500 = 1700000090500 milliseconds. A parser that dropped the fraction would
                 // yield 1700000090000 and fail.
                 EXPECT_EQ(grant.GetUpdatedAt().Millis(), kT2 * 1000 + 500);
                 EXPECT_EQ(grant.GetSpaceId(), "spc-1");
                 // A failing ASSERT returns from the function it stands in, here the inner reader,
                 // which therefore has to return void. It is needed before the index below, since
                 // taking element 0 of an empty list would be undefined behaviour.
                 ASSERT_EQ(grant.GetScopedActions().size(), 1u);
                 const ScopedActions& scope = grant.GetScopedActions()[0];
                 // The extra parentheses are needed because the macro splits its arguments at
                 // commas, and braces do not protect a comma the way parentheses do. A one-element
                 // list such as Strings{"v"} further down has no comma and goes without them.
                 EXPECT_EQ(scope.GetActions(), (Strings{"a", "b"}));
                 ASSERT_EQ(scope.GetResources().size(), 1u);
                 const auto& groups = scope.GetResources()[0].GetRowScopeGroups();
                 // The answer's rowScopeGroups is [[{...}], []]: one group with a condition and
                 // one without. Both must arrive, so the size is 2 and the empty group keeps its
                 // place in the list instead of being dropped.
                 ASSERT_EQ(groups.size(), 2u);
                 ASSERT_EQ(groups[0].size(), 1u);
                 EXPECT_TRUE(groups[1].empty());
                 EXPECT_EQ(groups[0][0].GetOperator(), RowScopeOperator::IN);
                 EXPECT_EQ(groups[0][0].GetValues(), Strings{"v"});
                 // Compares the whole map at once, so an additional key or a changed order of "x"
                 // and "y" would fail as well. The value type is a list of texts per key, unlike
                 // the plain text-to-text maps used for tags.
                 EXPECT_EQ(scope.GetContextConditions(), (std::map<std::string, Strings>{{"k", {"x", "y"}}}));
             });
         }},
        {"CreateAccessProfile",
         R"({"spaceId": "spc-1", "name": "ops", "description": "", "tags": {"env": "prod"}, "clientToken": "ct-2"})", false,
         200,
         R"({"accessProfile": {"profileId": "p-1", "spaceId": "spc-1", "kelm": "kelm:p-1", "name": "ops",
             "description": "on call", "createdAt": 1(1700000000), "updatedAt": 1(1700000090),
             "assumeStatus": "DENIED", "profileType": "SERVICE_MANAGED"}})",
         [](const SkyrellUlvarClient& client) {
             CreateAccessProfileRequest request;
             request.SetSpaceId("spc-1");
             // The expected body lists spaceId, name, description, tags and clientToken, the same
             // order as the setters here. The client token is set by the row, so the body is fixed
             // in advance and needs no masking.
             request.SetName("ops");
             request.SetDescription("");  // set and empty: sent as an empty text
             request.AddTags("env", "prod");
             request.SetClientToken("ct-2");
             return Read(client.CreateAccessProfile(request), [](const CreateAccessProfileResult& r) {
                 const AccessProfile& profile = r.GetAccessProfile();
                 EXPECT_EQ(profile.GetProfileId(), "p-1");
                 EXPECT_EQ(profile.GetKelm(), "kelm:p-1");
                 // The request sent an empty description and the answer returns "on call", so this
                 // value can come from the answer alone.
                 EXPECT_EQ(profile.GetDescription(), "on call");
                 // kT2 is the updatedAt of the answer, while createdAt holds kT1. Checking the
                 // later of the two shows that the reader tells the keys apart.
                 EXPECT_EQ(profile.GetUpdatedAt().Seconds(), kT2);
                 EXPECT_EQ(profile.GetAssumeStatus(), AssumeStatus::DENIED);
                 EXPECT_EQ(profile.GetProfileType(), AccessProfileType::SERVICE_MANAGED);
             });
         }},
        {"CreateAlert",
         R"({"spaceId": "spc-1", "profileId": "p-1", "name": "high-errors", "description": "errors above normal",
             "rule": {"telemetryRule": {"query": {"language": "PROMQL", "expression": "rate(x[5m]) > 1"},
                      "condition": {"thresholdMode": "FIELD_VALUE", "thresholdField": "errors", "comparator": "GTE",
                                    "warningThreshold": 1.5, "criticalThreshold": 100.25},
                      "evaluation": {"intervalSeconds": 60, "pendingDurationSeconds": 0, "recoveryDurationSeconds": -30},
                      "noData": {"treatAs": "NODATA"}}},
             "notificationsEnabled": false, "tags": {},
             "notificationRules": [{"trigger": {"stateValues": ["WARNING", "CRITICAL"]},
                                    "target": {"type": "pagerduty", "kelm": "kelm:pd", "metadata": {"sev": "1"}}}],
             "clientToken": "ct-3"})",
         false, 201,
         R"({"alertKelm": "kelm:alert/1",
             "alert": {"name": "high-errors", "alertId": "a-1", "description": "d", "accountId": "111", "spaceId": "spc-1",
                       "profileId": "p-1",
                       "rule": {"telemetryRule": {"query": {"language": "SQL", "expression": "select 1"},
                                "condition": {"comparator": "LT", "criticalThreshold": 2.5},
                                "evaluation": {"intervalSeconds": 300, "recoveryDurationSeconds": -1},
                                "noData": {"treatAs": "OK"}}},
                       "notificationStatus": "ENABLED",
                       "state": {"value": "CRITICAL", "transitionedAt": 1(1700000000),
                                 "contributorSummary": {"warningCount": 2, "criticalCount": 5000000000},
                                 "data": {"thresholdBreached": 0.1}},
                       "notificationRules": [{"trigger": {"stateValues": ["OK"]},
                                              "target": {"type": "slack", "kelm": "kelm:s", "metadata": {"channel": "#ops"}}}],
                       "createdAt": 1(1700000000), "updatedAt": 1(1700000090), "alertKelm": "kelm:alert/1"}})",
         [](const SkyrellUlvarClient& client) {
             CreateAlertRequest request;
             request.SetSpaceId("spc-1");
             request.SetProfileId("p-1");
             request.SetName("high-errors");
             request.SetDescription("errors above normal");
             // Builds the deepest request value of the table: rule, telemetry rule, and then
             // query, condition, evaluation and missing-data handling side by side. A pending
             // duration of 0 must still be written, since a member that was set is sent whatever
             // its value. The recovery duration of -30 needs CBOR's negative integer type, and the
             // thresholds 1.5 and 100.25 have exact binary forms, so no rounding enters the
             // comparison.
             request.SetRule(Rule().WithTelemetryRule(
                 TelemetryRule()
                     .WithQuery(AlertRuleQuery().WithLanguage(QueryLanguage::PROMQL).WithExpression("rate(x[5m]) > 1"))
                     .WithCondition(AlertCondition()
                                        .WithThresholdMode(ThresholdMode::FIELD_VALUE)
                                        .WithThresholdField("errors")
                                        .WithComparator(Comparator::GTE)
                                        .WithWarningThreshold(1.5)
                                        .WithCriticalThreshold(100.25))
                     .WithEvaluation(AlertEvaluation()
                                         .WithIntervalSeconds(60)
                                         .WithPendingDurationSeconds(0)
                                         .WithRecoveryDurationSeconds(-30))
                     .WithNoData(NoData().WithTreatAs(AlertState::NODATA))));
             // False is a value like any other once it has been set: the expected body contains
             // "notificationsEnabled": false. A writer that tested the value instead of the set
             // flag would leave the key out.
             request.SetNotificationsEnabled(false);
             // Setting an empty map marks the member as set, so the body holds "tags": {}. Without
             // this call the key would be absent, which is a different request.
             request.SetTags(StringMap{});
             // One rule is appended to the list, and its trigger gets two states by repeated Add
             // calls. The wire array keeps the order of those calls, WARNING before CRITICAL, as
             // arrays have no sorting of their own.
             request.AddNotificationRules(
                 NotificationRule()
                     .WithTrigger(NotificationTrigger().AddStateValues(AlertState::WARNING).AddStateValues(AlertState::CRITICAL))
                     .WithTarget(NotificationTarget()
                                     .WithType(NotificationTargetType::pagerduty)
                                     .WithKelm("kelm:pd")
                                     .AddMetadata("sev", "1")));
             request.SetClientToken("ct-3");
             return Read(client.CreateAlert(request), [](const CreateAlertResult& r) {
                 // The answer holds alertKelm twice, next to the alert and inside it. This check
                 // reads the outer one and the last check of this row the inner one, so both
                 // levels of the answer are covered.
                 EXPECT_EQ(r.GetAlertKelm(), "kelm:alert/1");
                 const Alert& alert = r.GetAlert();
                 EXPECT_EQ(alert.GetAlertId(), "a-1");
                 EXPECT_EQ(alert.GetProfileId(), "p-1");
                 // This reference points into the result object, like the others taken here. It is
                 // valid because the result outlives the reader function it was passed to.
                 const TelemetryRule& rule = alert.GetRule().GetTelemetryRule();
                 EXPECT_EQ(rule.GetQuery().GetLanguage(), QueryLanguage::SQL);
                 EXPECT_EQ(rule.GetQuery().GetExpression(), "select 1");
                 EXPECT_EQ(rule.GetCondition().GetComparator(), Comparator::LT);
                 // The answer's condition has just a comparator and a critical threshold. The
                 // warning threshold must therefore be unset, not present with the value 0, which
                 // would be a threshold of its own.
                 EXPECT_FALSE(rule.GetCondition().WarningThresholdHasBeenSet());
                 EXPECT_EQ(rule.GetCondition().GetCriticalThreshold(), 2.5);
                 EXPECT_EQ(rule.GetEvaluation().GetIntervalSeconds(), 300);
                 // A negative integer in the answer. CBOR stores -1 under its own major type as
                 // the number 0, so a reader that took the raw argument without the sign rule
                 // would return 0.
                 EXPECT_EQ(rule.GetEvaluation().GetRecoveryDurationSeconds(), -1);
                 EXPECT_EQ(rule.GetNoData().GetTreatAs(), AlertState::OK);
                 EXPECT_EQ(alert.GetNotificationStatus(), NotificationStatus::ENABLED);
                 EXPECT_EQ(alert.GetState().GetValue(), AlertState::CRITICAL);
                 EXPECT_EQ(alert.GetState().GetTransitionedAt().Seconds(), kT1);
                 EXPECT_EQ(alert.GetState().GetContributorSummary().GetWarningCount(), 2);
                 // 5000000000 is above 4294967295, the largest unsigned 32-bit number, so the
                 // count has to stay 64 bits wide from the parser to the getter. The LL suffix
                 // spells out the wide type on the expected side as well.
                 EXPECT_EQ(alert.GetState().GetContributorSummary().GetCriticalCount(), 5000000000LL);
                 // An exact comparison of 0.1 holds just when the number keeps double precision
                 // all the way. Passing through a float would give about 0.100000001 and fail.
                 EXPECT_EQ(alert.GetState().GetData().GetThresholdBreached(), 0.1);
                 ASSERT_EQ(alert.GetNotificationRules().size(), 1u);
                 const NotificationRule& notification = alert.GetNotificationRules()[0];
                 EXPECT_EQ(notification.GetTrigger().GetStateValues(), std::vector<AlertState>{AlertState::OK});
                 // This enumerator is written in lower case because it follows the wire text
                 // "slack", while the other enumerations in this row use upper case on the wire.
                 EXPECT_EQ(notification.GetTarget().GetType(), NotificationTargetType::slack);
                 EXPECT_EQ(notification.GetTarget().GetMetadata(), (StringMap{{"channel", "#ops"}}));
                 EXPECT_EQ(alert.GetUpdatedAt().Seconds(), kT2);
                 EXPECT_EQ(alert.GetAlertKelm(), "kelm:alert/1");
             });
         }},
        {"CreateDomain",
         R"({"name": "corp", "identityProviders": ["OZMET", "YOMBER"],
             "identityProviderConfiguration": {"orlithConfiguration": {"orlithInstanceKelm": "kelm:orl"}},
             "tags": {"a": "1"}, "clientToken": "ct-4"})",
         false, 200,
         R"({"domain": {"domainId": "d-1", "domainKelm": "kelm:d-1", "name": "corp", "identityProviders": ["YOMBER"],
             "identityProviderConfiguration": {"orlithConfiguration": {"orlithInstanceKelm": "kelm:orl"}},
             "domainEndpointUrl": "https://d-1.example", "customEndpointUrls": ["https://a.example", "https://b.example"],
             "orlithApplicationKelm": "kelm:app", "region": "north-1", "createdAt": 1(1700000000),
             "updatedAt": 1(1700000090), "status": "ACTIVE"}})",
         [](const SkyrellUlvarClient& client) {
             CreateDomainRequest request;
             request.SetName("corp");
             // Two providers go out and the expected array keeps them in the order added. The
             // answer returns a list with one of them, so the check on the result below cannot be
             // met by the request's own list.
             request.AddIdentityProviders(IdentityProvider::OZMET);
             request.AddIdentityProviders(IdentityProvider::YOMBER);
             // The configuration wraps a second structure, which makes two nested maps on the
             // wire: identityProviderConfiguration, then orlithConfiguration with the one text
             // inside.
             request.SetIdentityProviderConfiguration(IdentityProviderConfiguration().WithOrlithConfiguration(
                 OrlithConfiguration().WithOrlithInstanceKelm("kelm:orl")));
             request.AddTags("a", "1");
             request.SetClientToken("ct-4");
             return Read(client.CreateDomain(request), [](const CreateDomainResult& r) {
                 const Domain& domain = r.GetDomain();
                 EXPECT_EQ(domain.GetDomainId(), "d-1");
                 EXPECT_EQ(domain.GetIdentityProviders(), std::vector<IdentityProvider>{IdentityProvider::YOMBER});
                 EXPECT_EQ(domain.GetIdentityProviderConfiguration().GetOrlithConfiguration().GetOrlithInstanceKelm(),
                           "kelm:orl");
                 // The answer lists two addresses, and the comparison covers their order and their
                 // number. The parentheses again guard the comma in the braces.
                 EXPECT_EQ(domain.GetCustomEndpointUrls(), (Strings{"https://a.example", "https://b.example"}));
                 EXPECT_EQ(domain.GetOrlithApplicationKelm(), "kelm:app");
                 EXPECT_EQ(domain.GetRegion(), "north-1");
                 EXPECT_EQ(domain.GetCreatedAt().Seconds(), kT1);
                 EXPECT_EQ(domain.GetStatus(), DomainStatus::ACTIVE);
             });
         }},
        {"CreateDomainAccessGrantForOrganization",
         R"({"domainId": "d-1", "name": "admins",
             "principal": {"principalType": "YOMBER_GROUP", "principalId": "grp-1",
                           "principalAttributes": [{"key": "k", "value": "v"}, {"key": "k2"}]},
             "permission": "ADMIN", "tags": {"x": "y"}, "clientToken": "ct-5"})",
         false, 201,
         R"({"accessGrant": {"grantId": "og-1", "grantKelm": "kelm:og-1", "name": "admins", "domainId": "d-1",
             "principal": {"principalType": "OZMET_ROOT", "principalId": "root"}, "permission": "ADMIN",
             "grantType": "SERVICE_MANAGED", "createdBy": "me", "createdAt": 1(1700000000), "updatedAt": 1(1700000090)}})",
         [](const SkyrellUlvarClient& client) {
             CreateDomainAccessGrantForOrganizationRequest request;
             request.SetDomainId("d-1");
             request.SetName("admins");
             // The second attribute sets a key and no value, and the expected body has {"key":
             // "k2"} for it. A member that was never set is left out, not sent as an empty text,
             // even inside a list whose other elements have it.
             request.SetPrincipal(OrganizationAccessGrantPrincipal()
                                      .WithPrincipalType(OrganizationGrantPrincipalType::YOMBER_GROUP)
                                      .WithPrincipalId("grp-1")
                                      .AddPrincipalAttributes(AccessGrantPrincipalAttribute().WithKey("k").WithValue("v"))
                                      .AddPrincipalAttributes(AccessGrantPrincipalAttribute().WithKey("k2")));
             request.SetPermission(OrganizationGrantPermission::ADMIN);
             request.AddTags("x", "y");
             request.SetClientToken("ct-5");
             return Read(client.CreateDomainAccessGrantForOrganization(request),
                         [](const CreateDomainAccessGrantForOrganizationResult& r) {
                             // The organization operations use a grant type of their own with
                             // separate principal type and permission enumerations. The attribute
                             // structure of the request and the grant type enumeration are shared
                             // with the plain access grant, so a change to those touches both
                             // rows.
                             const OrganizationAccessGrant& grant = r.GetAccessGrant();
                             EXPECT_EQ(grant.GetGrantId(), "og-1");
                             EXPECT_EQ(grant.GetPrincipal().GetPrincipalType(), OrganizationGrantPrincipalType::OZMET_ROOT);
                             EXPECT_EQ(grant.GetPrincipal().GetPrincipalId(), "root");
                             EXPECT_EQ(grant.GetPermission(), OrganizationGrantPermission::ADMIN);
                             EXPECT_EQ(grant.GetGrantType(), AccessGrantType::SERVICE_MANAGED);
                             EXPECT_EQ(grant.GetCreatedBy(), "me");
                             EXPECT_EQ(grant.GetUpdatedAt().Seconds(), kT2);
                         });
         }},
        {"CreateDomainForOrganization",
         R"({"name": "org-corp", "identityProviders": ["YOMBER"], "identityProviderConfiguration": {"orlithConfiguration": {}},
             "domainAccessRoleKelm": "kelm:role", "tags": {"t": "v"}, "clientToken": "ct-6"})",
         false, 200,
         R"({"organizationDomain": {"domainId": "od-1", "domainKelm": "kelm:od-1", "name": "org-corp",
             "domainEndpointUrl": "https://od-1.example", "customEndpointUrls": [], "organizationId": "o-1",
             "ownerAccountId": "999", "identityProviders": ["OZMET"],
             "identityProviderConfiguration": {"orlithConfiguration": {"orlithInstanceKelm": "i"}},
             "orlithApplicationKelm": "app", "region": "north-1", "status": "ACTIVE", "domainAccessRoleKelm": "kelm:role",
             "createdAt": 1(1700000000), "updatedAt": 1(1700000090)}})",
         [](const SkyrellUlvarClient& client) {
             CreateDomainForOrganizationRequest request;
             request.SetName("org-corp");
             request.AddIdentityProviders(IdentityProvider::YOMBER);
             // A nested structure that is set but empty is written as an empty map.
             request.SetIdentityProviderConfiguration(
                 IdentityProviderConfiguration().WithOrlithConfiguration(OrlithConfiguration()));
             // The role is a plain text member next to the nested configuration. It appears again
             // in the answer under the same key, where the reader checks it on the domain.
             request.SetDomainAccessRoleKelm("kelm:role");
             request.AddTags("t", "v");
             request.SetClientToken("ct-6");
             return Read(client.CreateDomainForOrganization(request), [](const CreateDomainForOrganizationResult& r) {
                 const OrganizationDomain& domain = r.GetOrganizationDomain();
                 EXPECT_EQ(domain.GetDomainId(), "od-1");
                 // The answer has "customEndpointUrls": [], so the member counts as set and its
                 // list is empty. The two checks belong together: the second alone would also pass
                 // if the key had been skipped.
                 EXPECT_TRUE(domain.CustomEndpointUrlsHasBeenSet());
                 EXPECT_TRUE(domain.GetCustomEndpointUrls().empty());
                 EXPECT_EQ(domain.GetOrganizationId(), "o-1");
                 EXPECT_EQ(domain.GetOwnerAccountId(), "999");
                 // The request asked for YOMBER and the answer says OZMET, so this list has to
                 // come from the answer.
                 EXPECT_EQ(domain.GetIdentityProviders(), std::vector<IdentityProvider>{IdentityProvider::OZMET});
                 EXPECT_EQ(domain.GetIdentityProviderConfiguration().GetOrlithConfiguration().GetOrlithInstanceKelm(), "i");
                 EXPECT_EQ(domain.GetStatus(), DomainStatus::ACTIVE);
                 EXPECT_EQ(domain.GetDomainAccessRoleKelm(), "kelm:role");
                 EXPECT_EQ(domain.GetUpdatedAt().Seconds(), kT2);
             });
         }},
        {"CreateIntegration",
         R"({"integrationType": "VEXA_JASTEL_SLREC", "name": "tracker",
             "credential": {"oauthCodeCredential": {"authCode": "code"},
                            "oauthClientCredential": {"clientId": "cid", "clientSecret": "sec", "providerId": "prov"},
                            "apiKeyCredential": {"apiKeyValue": "key"}},
             "integrationAttributes": {"Project": "P", "url": "https://x"}, "roleKelm": "kelm:r", "tags": {"k": "v"},
             "clientToken": "ct-7"})",
         false, 201,
         R"({"integration": {"integrationId": "i-1", "integrationKelm": "kelm:i-1", "integrationType": "EXTERNAL_AGENT",
             "name": "tracker", "status": "PENDING_OAUTH", "authType": "OAUTH2", "credentialKelm": "kelm:c",
             "roleKelm": "kelm:r", "integrationAttributes": {"a": "1", "b": "2"}, "authorizationUrl": "https://auth",
             "errorMessage": "", "createdAt": 1(1700000000), "updatedAt": 1(1700000090), "scope": "ORGANIZATION"}})",
         [](const SkyrellUlvarClient& client) {
             CreateIntegrationRequest request;
             request.SetIntegrationType(IntegrationType::VEXA_JASTEL_SLREC);
             request.SetName("tracker");
             // Sets the three credential kinds together, although they look like alternatives. The
             // answer is canned and does not depend on the request, so one row can exercise the
             // writing of each nested structure. The calls run from the API key to the code, the
             // reverse of the order in the expected body.
             request.SetCredential(
                 IntegrationCredential()
                     .WithApiKeyCredential(ApiKeyCredential().WithApiKeyValue("key"))
                     .WithOauthClientCredential(
                         OAuthClientCredential().WithProviderId("prov").WithClientSecret("sec").WithClientId("cid"))
                     .WithOauthCodeCredential(OAuthCodeCredential().WithAuthCode("code")));
             // "url" is added before "Project", yet the expected body has "Project" first, since
             // the upper-case P (0x50) sorts before the lower-case u (0x75).
             request.AddIntegrationAttributes("url", "https://x");
             request.AddIntegrationAttributes("Project", "P");
             request.SetRoleKelm("kelm:r");
             request.AddTags("k", "v");
             request.SetClientToken("ct-7");
             return Read(client.CreateIntegration(request), [](const CreateIntegrationResult& r) {
                 const Integration& integration = r.GetIntegration();
                 EXPECT_EQ(integration.GetIntegrationId(), "i-1");
                 // The answer's type, EXTERNAL_AGENT, differs from the VEXA_JASTEL_SLREC that was
                 // sent, which shows that the enumeration is parsed from the answer's text.
                 EXPECT_EQ(integration.GetIntegrationType(), IntegrationType::EXTERNAL_AGENT);
                 EXPECT_EQ(integration.GetStatus(), IntegrationStatus::PENDING_OAUTH);
                 EXPECT_EQ(integration.GetAuthType(), AuthType::OAUTH2);
                 EXPECT_EQ(integration.GetCredentialKelm(), "kelm:c");
                 EXPECT_EQ(integration.GetIntegrationAttributes(), (StringMap{{"a", "1"}, {"b", "2"}}));
                 EXPECT_EQ(integration.GetAuthorizationUrl(), "https://auth");
                 // An empty text in the answer still marks the member as set. Checking the flag
                 // and the value separately keeps "no error message was sent" apart from "an empty
                 // message was sent".
                 EXPECT_TRUE(integration.ErrorMessageHasBeenSet());
                 EXPECT_EQ(integration.GetErrorMessage(), "");
                 EXPECT_EQ(integration.GetCreatedAt().Seconds(), kT1);
                 EXPECT_EQ(integration.GetScope(), Scope::ORGANIZATION);
             });
         }},
        {"CreateOneTimeDeepLinkCode",
         // {"domainId": "d-1", "ttlSeconds": 3600, "redirectUrl": "https://r"}
         "A3  68 646F6D61696E4964  63 642D31  6A 74746C5365636F6E6473  19 0E10"
         "    6B 726564697265637455726C  69 68747470733A2F2F72",
         true, 201, R"({"code": "c-1", "deepLinkUrl": "https://dl.example/c-1", "expiresAt": 1(1700000090)})",
         [](const SkyrellUlvarClient& client) {
             // This body is checked byte for byte, so the key order matters: domainId, ttlSeconds,
             // redirectUrl, although the setters run the other way round. A3 opens a map of three
             // pairs, and each text starts with 60 plus its length in hex, so the eight letters of
             // domainId start with 68.
             CreateOneTimeDeepLinkCodeRequest request;
             request.SetRedirectUrl("https://r");
             // 3600 is 0E10 in hex (14 * 256 + 16). It does not fit in one byte, so the shortest
             // CBOR form is 19 followed by two bytes, and a wider encoding of the same number
             // would fail this row.
             request.SetTtlSeconds(3600);
             request.SetDomainId("d-1");
             return Read(client.CreateOneTimeDeepLinkCode(request), [](const CreateOneTimeDeepLinkCodeResult& r) {
                 EXPECT_EQ(r.GetCode(), "c-1");
                 EXPECT_EQ(r.GetDeepLinkUrl(), "https://dl.example/c-1");
                 // The answer's three members sit directly in the outer map, with no wrapping
                 // structure, so the getters are called on the result itself.
                 EXPECT_EQ(r.GetExpiresAt().Seconds(), kT2);
             });
         }},
        {"CreateSpace",
         R"({"name": "space", "domainId": "d-1", "dataAccessRoleKelm": "kelm:data", "obrennEvaluationRoleKelm": "kelm:eval",
             "encryptionConfiguration": {"encryptionStrategy": "CUSTOMER_MANAGED", "zolbekKeyKelm": "kelm:key"},
             "tags": {"a": "1", "z": "26"}, "clientToken": "ct-8"})",
         false, 201,
         R"({"space": {"spaceId": "s-1", "name": "space", "spaceKelm": "kelm:s-1", "domainKelm": "kelm:d-1",
             "region": "north-1", "ownerAccountId": "123", "dataAccessRoleKelm": "kelm:data",
             "createdAt": 1(1700000000), "updatedAt": 1(1700000090), "obrennEvaluationRoleKelm": "kelm:eval",
             "status": "SUSPENDED", "statusReason": "billing",
             "encryptionConfiguration": {"encryptionStrategy": "VEXA_OWNED"}}})",
         [](const SkyrellUlvarClient& client) {
             CreateSpaceRequest request;
             request.SetName("space");
             request.SetDomainId("d-1");
             request.SetDataAccessRoleKelm("kelm:data");
             request.SetObrennEvaluationRoleKelm("kelm:eval");
             // Strategy and key are sent together here, while the answer returns a configuration
             // with another strategy and no key. The row thus covers the structure both full and
             // partly filled.
             request.SetEncryptionConfiguration(EncryptionConfiguration()
                                                    .WithEncryptionStrategy(EncryptionStrategy::CUSTOMER_MANAGED)
                                                    .WithZolbekKeyKelm("kelm:key"));
             // Added as "z" and then "a", but listed as "a" and then "z" in the expected body. The
             // order of the Add calls does not reach the wire for maps.
             request.AddTags("z", "26");
             request.AddTags("a", "1");
             request.SetClientToken("ct-8");
             return Read(client.CreateSpace(request), [](const CreateSpaceResult& r) {
                 const Space& space = r.GetSpace();
                 EXPECT_EQ(space.GetSpaceId(), "s-1");
                 EXPECT_EQ(space.GetSpaceKelm(), "kelm:s-1");
                 EXPECT_EQ(space.GetOwnerAccountId(), "123");
                 EXPECT_EQ(space.GetObrennEvaluationRoleKelm(), "kelm:eval");
                 EXPECT_EQ(space.GetStatus(), SpaceStatus::SUSPENDED);
                 EXPECT_EQ(space.GetStatusReason(), "billing");
                 EXPECT_EQ(space.GetEncryptionConfiguration().GetEncryptionStrategy(), EncryptionStrategy::VEXA_OWNED);
                 // The answer's encryption configuration holds the strategy alone, so the key
                 // member must be unset even though the request had given one.
                 EXPECT_FALSE(space.GetEncryptionConfiguration().ZolbekKeyKelmHasBeenSet());
                 EXPECT_EQ(space.GetCreatedAt().Seconds(), kT1);
             });
         }},
        {"CreateUlvarDashboard",
         R"({"spaceId": "s-1", "name": "board", "description": "main", "tags": {"k": "v"}, "clientToken": "ct-9",
             "body": "{\"widgets\":[]}"})",
         false, 200,
         R"({"ulvarDashboard": {"dashboardId": "db-1", "kelm": "kelm:db-1", "name": "board", "body": "{}",
             "createdBy": "u-1", "description": "main", "tags": {"t": "1"}, "createdAt": 1(1700000000),
             "updatedAt": 1(1700000090)}})",
         [](const SkyrellUlvarClient& client) {
             CreateUlvarDashboardRequest request;
             request.SetDashboardBody("{\"widgets\":[]}");  // wire key "body", written last
             request.SetSpaceId("s-1");
             request.SetName("board");
             request.SetDescription("main");
             request.AddTags("k", "v");
             request.SetClientToken("ct-9");
             return Read(client.CreateUlvarDashboard(request), [](const CreateUlvarDashboardResult& r) {
                 const UlvarDashboard& board = r.GetUlvarDashboard();
                 EXPECT_EQ(board.GetDashboardId(), "db-1");
                 // The answer's body is a text of two characters that happens to look like an
                 // empty map. It must come back as that text and not be parsed further. The
                 // request's body is likewise one text, which is why its inner quotes are escaped
                 // in the expected notation.
                 EXPECT_EQ(board.GetBody(), "{}");
                 EXPECT_EQ(board.GetCreatedBy(), "u-1");
                 // The request sent the tag k = v and the answer carries t = 1, so a match shows
                 // that the tags were read from the answer.
                 EXPECT_EQ(board.GetTags(), (StringMap{{"t", "1"}}));
                 EXPECT_EQ(board.GetUpdatedAt().Seconds(), kT2);
             });
         }},
        {"CreateView",
         R"({"name": "v-1", "definition": "select *", "description": "all", "tags": {"k": "v"}, "clientToken": "ct-10"})",
         false, 201,
         R"({"name": "v-1", "type": "MANAGED", "description": "all", "definition": "select *",
             "createdAt": 1(1700000000), "updatedAt": 1(1700000090.25), "kelm": "kelm:v-1"})",
         [](const SkyrellUlvarClient& client) {
             CreateViewRequest request;
             request.SetName("v-1");
             request.SetDefinition("select *");
             request.SetDescription("all");
             request.AddTags("k", "v");
             request.SetClientToken("ct-10");
             // This answer has no wrapping key: name, type and the rest lie at the top level, and
             // the result offers them directly instead of through a nested object.
             return Read(client.CreateView(request), [](const CreateViewResult& r) {
                 EXPECT_EQ(r.GetName(), "v-1");
                 EXPECT_EQ(r.GetType(), ViewType::MANAGED);
                 EXPECT_EQ(r.GetDescription(), "all");
                 EXPECT_EQ(r.GetDefinition(), "select *");
                 EXPECT_EQ(r.GetCreatedAt().Seconds(), kT1);
                 // 1700000090.25 seconds become 1700000090 * 1000 + 250 = 1700000090250
                 // milliseconds. A quarter is exact in binary, so the result does not hang on a
                 // rounding rule.
                 EXPECT_EQ(r.GetUpdatedAt().Millis(), kT2 * 1000 + 250);
                 EXPECT_EQ(r.GetKelm(), "kelm:v-1");
             });
         }},
        // The ten deleting operations: their results never read the body, which these answers carry.
        {"DeleteAccessGrant", R"({"grantId": "g-1"})", false, 202, R"({"grantId": "ignored", "extra": [1, {"a": 2}]})",
         [](const SkyrellUlvarClient& client) {
             DeleteAccessGrantRequest request;
             request.SetGrantId("g-1");
             // Without a second argument Read() gets the outcome alone, as a deleting result has
             // no members for the row to check. The answer's grantId of "ignored" and the nested
             // array beside it are there to be passed over.
             return Read(client.DeleteAccessGrant(request));
         }},
        {"DeleteAccessProfile", R"({"spaceId": "spc-1", "profileId": "p-1"})", false, 200, R"({"profileId": "x"})",
         [](const SkyrellUlvarClient& client) {
             DeleteAccessProfileRequest request;
             // The profile is set before the space, while the expected body names spaceId first.
             request.SetProfileId("p-1");
             request.SetSpaceId("spc-1");
             return Read(client.DeleteAccessProfile(request));
         }},
        {"DeleteAlert",
         // {"spaceId": "spc-1", "alertId": "a-1"}
         "A2  67 73706163654964  65 7370632D31  67 616C6572744964  63 612D31", true, 202, R"(["not", "a", "map"])",
         [](const SkyrellUlvarClient& client) {
             // Checked as bytes: A2 for two pairs, then spaceId and alertId in that fixed order
             // against the reversed setters. The answer is an array and not a map, which a
             // deleting operation has to accept since it takes nothing from the body.
             DeleteAlertRequest request;
             request.SetAlertId("a-1");
             request.SetSpaceId("spc-1");
             return Read(client.DeleteAlert(request));
         }},
        {"DeleteDomain", R"({"domainId": "d-1"})", false, 200, R"({"domainId": "d-1"})",
         [](const SkyrellUlvarClient& client) {
             DeleteDomainRequest request;
             request.SetDomainId("d-1");
             return Read(client.DeleteDomain(request));
         }},
        {"DeleteDomainAccessGrantForOrganization", R"({"grantId": "og-1"})", false, 202, R"({_ "a": 1})",
         [](const SkyrellUlvarClient& client) {
             // The answer here is a map of indefinite length, written {_ ...}, so even a body
             // whose members are not wanted may come in that form.
             DeleteDomainAccessGrantForOrganizationRequest request;
             request.SetGrantId("og-1");
             return Read(client.DeleteDomainAccessGrantForOrganization(request));
         }},
        {"DeleteDomainForOrganization", R"({"domainId": "od-1"})", false, 200, R"({"x": 1})",
         [](const SkyrellUlvarClient& client) {
             DeleteDomainForOrganizationRequest request;
             request.SetDomainId("od-1");
             return Read(client.DeleteDomainForOrganization(request));
         }},
        {"DeleteIntegration",
         // {"identifier": {"integrationId": "i-1", "integrationKelm": "kelm:i-1", "integrationName": "jira"}}
         "A1  6A 6964656E746966696572  A3  6D 696E746567726174696F6E4964  63 692D31"
         "    6F 696E746567726174696F6E4B656C6D  68 6B656C6D3A692D31"
         "    6F 696E746567726174696F6E4E616D65  64 6A697261",
         true, 202, R"({"identifier": {"integrationId": "other"}})",
         [](const SkyrellUlvarClient& client) {
             DeleteIntegrationRequest request;
             // The three ways to identify the integration are set together and in reverse. On the
             // wire they form one nested map: A1 for the outer pair, A3 for the inner three, with
             // the id first, then the kelm and then the name. The prefix 6F marks a key of 15
             // letters and 6D one of 13.
             request.SetIdentifier(IntegrationIdentifier()
                                       .WithIntegrationName("jira")
                                       .WithIntegrationKelm("kelm:i-1")
                                       .WithIntegrationId("i-1"));
             return Read(client.DeleteIntegration(request));
         }},
        {"DeleteSpace", R"({"spaceId": "s-1"})", false, 200, R"({"spaceId": "s-1"})",
         [](const SkyrellUlvarClient& client) {
             DeleteSpaceRequest request;
             request.SetSpaceId("s-1");
             return Read(client.DeleteSpace(request));
         }},
        {"DeleteUlvarDashboard", R"({"spaceId": "s-1", "dashboardId": "db-1"})", false, 202, R"({"dashboardId": 7})",
         [](const SkyrellUlvarClient& client) {
             DeleteUlvarDashboardRequest request;
             // The answer gives dashboardId as the number 7 where the request uses a text. As the
             // body is not read, the mismatch of types must not turn the call into a failure.
             request.SetSpaceId("s-1");
             request.SetDashboardId("db-1");
             return Read(client.DeleteUlvarDashboard(request));
         }},
        {"DeleteView",
         // {"name": "v-1"}
         "A1  64 6E616D65  63 762D31", true, 200, R"({"name": "v-1"})",
         [](const SkyrellUlvarClient& client) {
             // The smallest exact body of the table: A1 opens one pair, 64 the four letters of
             // "name" and 63 the three characters of "v-1", nine bytes after the A1 with both
             // prefixes counted.
             DeleteViewRequest request;
             request.SetName("v-1");
             return Read(client.DeleteView(request));
         }},
        {"GetAccessGrant",
         // {"grantId": "g-1"}
         "A1  67 6772616E744964  63 672D31", true, 200,
         // Indefinite-length maps, arrays and a chunked text read like their definite forms.
         R"({_ "accessGrant": {_ "grantId": (_ "g-", "1"), "permission": "SPACE_ADMIN",
                                "principal": {_ "principalAttributes": [_ {_ "key": "a", "value": "b"}]},
                                "scopedActions": [_ {_ "actions": [_ "x", (_ )]}]}})",
         [](const SkyrellUlvarClient& client) {
             GetAccessGrantRequest request;
             request.SetGrantId("g-1");
             return Read(client.GetAccessGrant(request), [](const GetAccessGrantResult& r) {
                 const AccessGrant& grant = r.GetAccessGrant();
                 // The answer sends this id as a chunked text, (_ "g-", "1"), and the reader must
                 // join the chunks to "g-1". Taking the first chunk alone would give "g-".
                 EXPECT_EQ(grant.GetGrantId(), "g-1");
                 EXPECT_EQ(grant.GetPermission(), AccessGrantPermission::SPACE_ADMIN);
                 // Both the array and the map inside it are of indefinite length, so their ends
                 // are marked by a break byte and not by a count given in advance. A size of 1
                 // shows that the break was not taken for an element.
                 ASSERT_EQ(grant.GetPrincipal().GetPrincipalAttributes().size(), 1u);
                 EXPECT_EQ(grant.GetPrincipal().GetPrincipalAttributes()[0].GetValue(), "b");
                 ASSERT_EQ(grant.GetScopedActions().size(), 1u);
                 // The second action is (_ ), a chunked text with no chunks at all. It is an empty
                 // text and still an element of the array, so the list has two entries.
                 EXPECT_EQ(grant.GetScopedActions()[0].GetActions(), (Strings{"x", ""}));
             });
         }},
    };
}

// Runs both tables through one client and one server, row after row. The rows are independent
// because each brings its own request, answer and reader.
TEST_F(SkyrellClientTest, EveryOperationPostsItsBodyWithTheCborHeadersAndReadsItsResult) {
    auto client = MakeClient();
    auto cases = CreateAndDeleteOperations();
    // The second table is a temporary that lives until the loop ends, so its rows can be moved
    // into the first vector instead of copied. Its order is kept, and the creating and deleting
    // rows run first.
    for (auto& c : ReadListUpdateAndQueryOperations()) cases.push_back(std::move(c));
    std::set<std::string> operations;
    for (const auto& c : cases) operations.insert(c.operation);
    // The set drops repeated names, so 62 distinct names together with 62 rows mean one row per
    // operation, with no doubles. The table in this file supplies 22, which leaves 40 for the
    // other one. Adding or removing a row means changing both numbers.
    EXPECT_EQ(operations.size(), 62u);
    // This check is an ASSERT, so a table of the wrong length stops the test before a request is
    // sent.
    ASSERT_EQ(cases.size(), 62u);
    const VexaTest::CborService service{SkyrellTest::kOperationPath, "2025-01-01", SkyrellTest::kAccessKeyId};
    for (const auto& c : cases) {
        // Adds the operation's name to each failure message until the end of this pass through the
        // loop. The rows share one body of checking code, so the line of a failure alone would not
        // tell which row it came from.
        SCOPED_TRACE(c.operation);
        VexaTest::RunCborCase(signing, *client, c, service);
    }
}

// Covers requests on which no setter was called. The client does not refuse them for missing
// members: the calls reach the server, and the bodies are compared afterwards from the server's
// record.
TEST_F(SkyrellClientTest, RequestsWithoutMembersSendAnEmptyMap) {
    auto client = MakeClient();
    // The answer is set once and followed by three calls, each of which has to succeed. An empty
    // map is enough, as results treat absent members as unset.
    signing.Answer(Response::Cbor(200, Cbor("{}")));
    ASSERT_TRUE(client->CreateAlert(CreateAlertRequest()).IsSuccess());
    ASSERT_TRUE(client->DeleteIntegration(DeleteIntegrationRequest()).IsSuccess());
    ASSERT_TRUE(client->GetAccessGrant(GetAccessGrantRequest()).IsSuccess());
    for (const auto& sent : Server().Requests()) {
        // A create holds the client token it made up for itself.
        const bool create = sent.target.find("/CreateAlert") != std::string::npos;
        // The generated token differs from run to run, so it is masked as "<token>" before the
        // body is turned into notation and compared. CreateAlert thus sends one pair, and the
        // deleting and reading requests, which have no token to fill in, send exactly {}. The
        // table rows avoid this by setting their own tokens.
        EXPECT_EQ(Diag(VexaTest::MaskCborTokens(sent.body)), create ? Canonical(R"({"clientToken": "<token>"})") : "{}")
            << sent.target;
        // An empty request still has a body, the encoded empty map, and so it must carry the CBOR
        // content type.
        EXPECT_EQ(sent.Header("content-type"), "application/cbor");
    }
}

// Covers answers at the edge of what the client can read, from no body at all to broken CBOR. One
// request object serves the calls, and each call has its own answer queued just before it.
TEST_F(SkyrellClientTest, EmptyForeignAndUndecodableAnswers) {
    auto client = MakeClient();
    CreateViewRequest request;
    request.SetName("v");

    // No body: a success with status 200 and nothing read; no request-id header: the id stays unset.
    Server().Enqueue(Response::Empty(201));
    auto empty = client->CreateView(request);
    ASSERT_TRUE(empty.IsSuccess()) << empty.GetError();
    // The server answered 201, yet the result reports 200. The next case sends 202 with a body and
    // reads 202 back, so the answer's own status shows up in the result when there is a body to
    // read.
    EXPECT_EQ(empty.GetResult().GetHttpResponseCode(), 200);
    EXPECT_FALSE(empty.GetResult().NameHasBeenSet());
    EXPECT_FALSE(empty.GetResult().RequestIdHasBeenSet());
    // A successful outcome still has an error object, and its response code of -1 tells that no
    // failed response is stored in it.
    EXPECT_EQ(empty.GetError().GetResponseCode(), -1);

    // A body that is CBOR but not a map: a success with its own status, no member read.
    Server().Enqueue(Response::Cbor(202, Cbor(R"(["name", "v"])")).WithHeader("x-zelq-requestid", "r-1"));
    auto notMap = client->CreateView(request);
    ASSERT_TRUE(notMap.IsSuccess()) << notMap.GetError();
    EXPECT_EQ(notMap.GetResult().GetHttpResponseCode(), 202);
    // As bytes this array is 82 64 6E616D65 61 76, while the map {"name": "v"} is A1 64 6E616D65
    // 61 76. They differ in the first byte alone, so a reader that did not check the outer type
    // could take "v" for the name.
    EXPECT_FALSE(notMap.GetResult().NameHasBeenSet());
    // The request id comes from the response header and not from the body, so it is available
    // although no member could be read.
    EXPECT_EQ(notMap.GetResult().GetRequestId(), "r-1");

    // A body that is not well-formed CBOR, or is followed by more bytes: the parse error.
    for (const std::string& body : {FromHex("A2 64 6E616D65 61"), Cbor(R"({"name": "v"})") + "\x01"}) {
        // The first body promises two pairs, gives the key "name" and then 61, a text of one byte,
        // with that byte missing. The second is a complete map followed by 01, itself a valid CBOR
        // integer, so it is refused for the leftover data and not for bad encoding.
        Server().Enqueue(Response::Cbor(200, body));
        auto garbled = client->CreateView(request);
        // A garbled body makes the call fail even though the status is 200. The bytes are printed
        // in hex on failure, since they are not readable text and the loop runs through two of
        // them.
        ASSERT_FALSE(garbled.IsSuccess()) << Hex(body);
        EXPECT_EQ(garbled.GetError().GetErrorType(), SkyrellUlvarErrors::INVALID_RESPONSE);
        EXPECT_EQ(garbled.GetError().GetMessage(), "Failed to parse CBOR response body");
        EXPECT_EQ(garbled.GetError().GetResponseCode(), 200);  // the response's status is kept
        // The error must not count as retryable. Each pass queues a single answer for its single
        // call, so the test also relies on the client asking just once.
        EXPECT_FALSE(garbled.GetError().ShouldRetry());
    }
}
