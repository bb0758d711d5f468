// Table rows of the reading, listing, updating and telemetry-query operations (see OperationRows.h).
// Byte-exact rows cover each member kind of a request body once (text, enumeration, 32-bit integer
// with a negative value and zero, boolean, timestamp before and after 1970, nested structure, the
// empty map); the others compare the decoded body. Answers use definite and indefinite encodings.

#include "OperationRows.h"

#include <vexa/core/utils/DateTime.h>
#include <vexa/skyrellulvar/model/GetAccessProfileRequest.h>
#include <vexa/skyrellulvar/model/GetAlertRequest.h>
#include <vexa/skyrellulvar/model/GetContextGraphRequest.h>
#include <vexa/skyrellulvar/model/GetDomainAccessGrantForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/GetDomainForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/GetDomainRequest.h>
#include <vexa/skyrellulvar/model/GetIntegrationRequest.h>
#include <vexa/skyrellulvar/model/GetIntelligenceConfigurationRequest.h>
#include <vexa/skyrellulvar/model/GetSpaceCredentialsForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/GetSpaceDataAccessRequest.h>
#include <vexa/skyrellulvar/model/GetSpaceRequest.h>
#include <vexa/skyrellulvar/model/GetTelemetryQueryResultsRequest.h>
#include <vexa/skyrellulvar/model/GetUlvarDashboardRequest.h>
#include <vexa/skyrellulvar/model/GetViewRequest.h>
#include <vexa/skyrellulvar/model/ListAccessGrantsRequest.h>
#include <vexa/skyrellulvar/model/ListAccessProfilesRequest.h>
#include <vexa/skyrellulvar/model/ListAlertsRequest.h>
#include <vexa/skyrellulvar/model/ListDomainAccessGrantsForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/ListDomainsRequest.h>
#include <vexa/skyrellulvar/model/ListIntegrationsRequest.h>
#include <vexa/skyrellulvar/model/ListSpacesForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/ListSpacesRequest.h>
#include <vexa/skyrellulvar/model/ListTelemetryFieldsRequest.h>
#include <vexa/skyrellulvar/model/ListTelemetryQuerySessionsRequest.h>
#include <vexa/skyrellulvar/model/ListUlvarDashboardsRequest.h>
#include <vexa/skyrellulvar/model/ListViewsRequest.h>
#include <vexa/skyrellulvar/model/PutIntelligenceConfigurationRequest.h>
#include <vexa/skyrellulvar/model/SearchPrincipalsRequest.h>
#include <vexa/skyrellulvar/model/StartTelemetryQueryRequest.h>
#include <vexa/skyrellulvar/model/StartTelemetryQuerySessionRequest.h>
#include <vexa/skyrellulvar/model/StopTelemetryQueryRequest.h>
#include <vexa/skyrellulvar/model/StopTelemetryQuerySessionRequest.h>
#include <vexa/skyrellulvar/model/UpdateAccessProfileRequest.h>
#include <vexa/skyrellulvar/model/UpdateAlertRequest.h>
#include <vexa/skyrellulvar/model/UpdateDomainForOrganizationRequest.h>
#include <vexa/skyrellulvar/model/UpdateDomainRequest.h>
#include <vexa/skyrellulvar/model/UpdateIntegrationRequest.h>
#include <vexa/skyrellulvar/model/UpdateSpaceRequest.h>
#include <vexa/skyrellulvar/model/UpdateUlvarDashboardRequest.h>
#include <vexa/skyrellulvar/model/UpdateViewRequest.h>

using namespace Vexa::SkyrellUlvar;
using namespace Vexa::SkyrellUlvar::Model;
using namespace SkyrellTest;
using Vexa::Utils::DateTime;

// Builds and returns a table with one row per operation, each joining an expected request body to
// a canned answer and the checks on its decoded result. A row holds the operation name, the body
// text, a flag, the status, the answer in CBOR diagnostic notation, and a callable. With the flag
// true the body text is hexadecimal bytes; with false it is diagnostic notation, so text and flag
// must change together. The callable fills a request, passes it to the matching client method and
// hands the outcome to Read, usually with a callback that inspects the result. Rows share no
// state.
std::vector<OperationCase> SkyrellTest::ReadListUpdateAndQueryOperations() {
    // The callables capture nothing and get the client as a parameter, so the rows stay usable
    // after this function has returned. A new row must keep that up: a captured reference to a
    // local of this function would dangle.
    return {
        {"GetAccessProfile",
         // {"profileId": "p-1"}: only the set member, though it is the second of the request.
         "A1  69 70726F66696C654964  63 702D31", true, 200,
         R"({"accessProfile": {"profileId": "p-1", "spaceId": "s-1", "kelm": "kelm:p-1", "name": "ops",
             "description": "d", "createdAt": 1(1700000000), "updatedAt": 1(1700000090),
             "assumeStatus": "ALLOWED", "profileType": "CUSTOMER_MANAGED"}})",
         [](const SkyrellUlvarClient& client) {
             // In the expected bytes A1 opens a map of one pair, 69 a text of 9 bytes (profileId)
             // and 63 a text of 3 bytes (p-1). A member that was never set must add neither a key
             // nor a step to the count. Setting the other member here too would need A2 and a
             // second pair.
             GetAccessProfileRequest request;
             request.SetProfileId("p-1");
             return Read(client.GetAccessProfile(request), [](const GetAccessProfileResult& r) {
                 const AccessProfile& profile = r.GetAccessProfile();
                 EXPECT_EQ(profile.GetProfileId(), "p-1");
                 EXPECT_EQ(profile.GetSpaceId(), "s-1");
                 // Enumerations travel as text, so "ALLOWED" and "CUSTOMER_MANAGED" have to be
                 // mapped to their enumerators while the answer is decoded.
                 EXPECT_EQ(profile.GetAssumeStatus(), AssumeStatus::ALLOWED);
                 EXPECT_EQ(profile.GetProfileType(), AccessProfileType::CUSTOMER_MANAGED);
                 // The answer holds 1(1700000000), a count of seconds since 1970 under tag 1, and
                 // Seconds() must give that count back unscaled. The answer texts spell the
                 // numbers out, so kT1 has to equal 1700000000 and kT2 has to equal 1700000090 or
                 // the time checks fail throughout the table.
                 EXPECT_EQ(profile.GetCreatedAt().Seconds(), kT1);
             });
         }},
        {"GetAlert", R"({"spaceId": "s-1", "alertId": "a-1"})", false, 200,
         // A key outside the table before "alert" is skipped whole.
         R"({"unknown": {"alert": [1, 2, {"x": "y"}]},
             "alert": {"name": "n", "alertId": "a-1", "notificationStatus": "DISABLED",
                       "state": {"value": "OK"}, "alertKelm": "kelm:a-1"}})",
         [](const SkyrellUlvarClient& client) {
             // Both identifiers are needed here because the expected body names both; a setter
             // left out would drop its key from the body and the comparison would fail.
             GetAlertRequest request;
             request.SetSpaceId("s-1");
             request.SetAlertId("a-1");
             return Read(client.GetAlert(request), [](const GetAlertResult& r) {
                 // The skipped value itself contains a key "alert" that holds an array. A reader
                 // that looked inside it, or that lost its place after the nested array and map,
                 // would not arrive at the real structure, and the identifier would not come out
                 // as a-1.
                 EXPECT_EQ(r.GetAlert().GetAlertId(), "a-1");
                 EXPECT_EQ(r.GetAlert().GetNotificationStatus(), NotificationStatus::DISABLED);
                 // The state is a structure of its own, so its text sits one level deeper, at
                 // alert, state, value. Only "value" is sent for it.
                 EXPECT_EQ(r.GetAlert().GetState().GetValue(), AlertState::OK);
                 EXPECT_EQ(r.GetAlert().GetAlertKelm(), "kelm:a-1");
             });
         }},
        {"GetContextGraph",
         R"({"nodeFilters": {"nodeId": "n-1", "nodeType": "REMOTE_SERVICE", "name": "checkout",
                             "tags": [{"key": "team", "values": ["a", "b"]}], "telemetryAttributes": [{"key": "k"}],
                             "region": ["north-1"], "cloudProvider": ["vexa"], "sourceAccountId": ["123"],
                             "namespace": ["prod"], "category": ["GEN_AI_AGENT", "NETWORK"], "stage": [],
                             "sources": ["LORVIK", "CONFIG"]},
             "edgeFilters": {"edgeType": "CALLS", "telemetryAttributes": [{"key": "http.method", "values": ["GET"]}]},
             "startTime": 1(1700000000), "endTime": 1(1700000090), "depth": -1, "maxResults": 500,
             "maxEdgesPerNode": 0, "includeMetadata": true, "nextToken": "t-1"})",
         false, 200,
         R"({_ "nodes": [_
               {"nodeId": "n-1", "nodeType": "SERVICE", "name": "checkout", "alternateNames": ["co", "shop"],
                "tags": {"team": "a"},
                "nodeProperties": {"region": "north-1", "cloudProvider": "vexa", "sourceAccountId": "123",
                                   "namespace": "prod", "category": "COMPUTE", "stage": "beta"},
                "telemetryAttributes": {"service.name": "checkout"},
                "operationDetails": {"GET /cart": [{"p50": "12"}, {}], "POST /pay": [{"p99": "80", "errors": "1"}]},
                "signalTypes": ["LOGS", "UNKNOWN"], "sources": ["TELEMETRY"],
                "metadata": {"metrics": [{"name": "latency", "preferredStat": "p99", "metricType": "histogram",
                                          "attributes": {"unit": "ms"}, "semantics": {"description": "d", "unit": "ms"},
                                          "aggregationTemporality": "delta", "monotonicity": "non_monotonic"}],
                             "semantics": {"purpose": "shop", "language": "go", "framework": "chi", "kind": "api",
                                           "repository": "git:shop"},
                             "logs": [{"attributes": {"level": "error"}}], "traces": [{"attributes": {"span": "root"}}]},
                "firstObservedAt": 1(1700000000), "lastObservedAt": 1(1700000090.5),
                "edges": [{"edgeId": "e-1", "from": "n-1", "to": "n-2", "edgeType": "ACCESSES",
                           "edgeProperties": {"protocol": "tcp", "blocked": false,
                                              "trafficStats": {"bytes": 4096, "flows": 3}}}]},
               {_ "nodeId": "n-2", "nodeType": "RESOURCE"}],
             "nextToken": "t-2"})",
         [](const SkyrellUlvarClient& client) {
             GetContextGraphRequest request;
             // The members are set in the reverse of the order in which the expected body lists
             // them.
             request.SetNextToken("t-1");
             request.SetIncludeMetadata(true);
             // Zero is a value like any other once it has been set: the body must contain
             // "maxEdgesPerNode": 0. Leaving out members that equal their default would break this
             // row.
             request.SetMaxEdgesPerNode(0);
             request.SetMaxResults(500);
             // The expected body carries -1 unchanged, so the request has to pass a negative depth
             // through and not reject or clamp it.
             request.SetDepth(-1);
             // A time goes into the body as whole seconds under tag 1, here 1(1700000090) for the
             // end and 1(1700000000) for the start.
             request.SetEndTime(DateTime::FromEpochSeconds(kT2));
             request.SetStartTime(DateTime::FromEpochSeconds(kT1));
             // AddValues starts the list when none has been set, so a single call yields "values":
             // ["GET"]. The Add and With calls can be chained on temporaries, which lets the
             // nested filter be built in place.
             request.SetEdgeFilters(EdgeFilters().WithEdgeType(EdgeType::CALLS).AddTelemetryAttributes(
                 KeyFilter().WithKey("http.method").AddValues("GET")));
             // Inside a list the order of the calls counts: LORVIK is added before CONFIG and
             // GEN_AI_AGENT before NETWORK, as the body lists them. WithStage with an empty list
             // must give "stage": [], not a body without the key. The filter with only the key "k"
             // is the reverse case: its values were never set, so it has no "values" at all.
             request.SetNodeFilters(NodeFilters()
                                        .AddSources(Source::LORVIK)
                                        .AddSources(Source::CONFIG)
                                        .WithStage(Strings{})
                                        .AddCategory(NodeCategory::GEN_AI_AGENT)
                                        .AddCategory(NodeCategory::NETWORK)
                                        .AddNamespace("prod")
                                        .AddSourceAccountId("123")
                                        .AddCloudProvider("vexa")
                                        .AddRegion("north-1")
                                        .AddTelemetryAttributes(KeyFilter().WithKey("k"))
                                        .AddTags(KeyFilter().WithKey("team").WithValues(Strings{"a", "b"}))
                                        .WithName("checkout")
                                        .WithNodeType(NodeType::REMOTE_SERVICE)
                                        .WithNodeId("n-1"));
             return Read(client.GetContextGraph(request), [](const GetContextGraphResult& r) {
                 EXPECT_EQ(r.GetNextToken(), "t-2");
                 // The size is asserted before any element is used. A failed ASSERT returns from
                 // this callback, so the indexing below is never reached with fewer than two
                 // nodes; with EXPECT the test would go on and read past the end.
                 ASSERT_EQ(r.GetNodes().size(), 2u);
                 const Node& node = r.GetNodes()[0];
                 EXPECT_EQ(node.GetNodeId(), "n-1");
                 EXPECT_EQ(node.GetNodeType(), NodeType::SERVICE);
                 // Vectors compare element by element, so the names must keep the order of the
                 // answer. The extra parentheses are needed because the preprocessor would
                 // otherwise split the macro argument at the comma inside the braces.
                 EXPECT_EQ(node.GetAlternateNames(), (Strings{"co", "shop"}));
                 EXPECT_EQ(node.GetTags(), (StringMap{{"team", "a"}}));
                 // The node properties are a structure in which "category" becomes an enumerator
                 // while "namespace" and "stage" stay plain text.
                 EXPECT_EQ(node.GetNodeProperties().GetNamespace(), "prod");
                 EXPECT_EQ(node.GetNodeProperties().GetCategory(), NodeCategory::COMPUTE);
                 EXPECT_EQ(node.GetNodeProperties().GetStage(), "beta");
                 EXPECT_EQ(node.GetTelemetryAttributes(), (StringMap{{"service.name", "checkout"}}));
                 // Three levels are decoded here: a map from operation to a list of text maps.
                 // "GET /cart" has two entries and the second is empty, so an empty map must keep
                 // its place in the list. For "POST /pay" the answer sends p99 before errors while
                 // the expected value lists errors first, so a match cannot depend on the order of
                 // arrival. The named constant also keeps the commas of the type out of the macro.
                 const std::map<std::string, std::vector<StringMap>> details{
                     {"GET /cart", {{{"p50", "12"}}, {}}}, {"POST /pay", {{{"errors", "1"}, {"p99", "80"}}}}};
                 EXPECT_EQ(node.GetOperationDetails(), details);
                 // UNKNOWN is an enumerator with its own wire text here, and it must stay in the
                 // list in second place after LOGS.
                 EXPECT_EQ(node.GetSignalTypes(), (std::vector<Signal>{Signal::LOGS, Signal::UNKNOWN}));
                 EXPECT_EQ(node.GetSources(), std::vector<Source>{Source::TELEMETRY});
                 const Metadata& metadata = node.GetMetadata();
                 // Guards the metrics[0] accesses that follow; the lists of logs and traces get
                 // the same guard before their first use.
                 ASSERT_EQ(metadata.GetMetrics().size(), 1u);
                 EXPECT_EQ(metadata.GetMetrics()[0].GetMetricType(), "histogram");
                 // This "semantics" belongs to the metric and has a unit, whereas the one read
                 // from the metadata below has a repository and a kind. The same key leads to
                 // different structures depending on where it stands.
                 EXPECT_EQ(metadata.GetMetrics()[0].GetSemantics().GetUnit(), "ms");
                 // The enumerators delta and non_monotonic are in lower case, in the same spelling
                 // as the text in the answer.
                 EXPECT_EQ(metadata.GetMetrics()[0].GetAggregationTemporality(), MetricAggregationTemporality::delta);
                 EXPECT_EQ(metadata.GetMetrics()[0].GetMonotonicity(), MetricMonotonicity::non_monotonic);
                 EXPECT_EQ(metadata.GetSemantics().GetRepository(), "git:shop");
                 EXPECT_EQ(metadata.GetSemantics().GetKind(), "api");
                 ASSERT_EQ(metadata.GetLogs().size(), 1u);
                 EXPECT_EQ(metadata.GetLogs()[0].GetAttributes(), (StringMap{{"level", "error"}}));
                 ASSERT_EQ(metadata.GetTraces().size(), 1u);
                 EXPECT_EQ(metadata.GetTraces()[0].GetAttributes(), (StringMap{{"span", "root"}}));
                 EXPECT_EQ(node.GetFirstObservedAt().Seconds(), kT1);
                 // The answer gives 1700000090.5, a fraction under tag 1, so the time must keep
                 // milliseconds: 1700000090 * 1000 + 500 = 1700000090500. Decoding the number as
                 // whole seconds would lose the 500.
                 EXPECT_EQ(node.GetLastObservedAt().Millis(), kT2 * 1000 + 500);
                 ASSERT_EQ(node.GetEdges().size(), 1u);
                 EXPECT_EQ(node.GetEdges()[0].GetEdgeType(), EdgeType::ACCESSES);
                 // The traffic figures lie four structures deep: node, edge, edge properties,
                 // traffic statistics. The "blocked" flag between them is false and has to be read
                 // past correctly to get here.
                 EXPECT_EQ(node.GetEdges()[0].GetEdgeProperties().GetTrafficStats().GetBytes(), 4096);
                 EXPECT_EQ(r.GetNodes()[1].GetNodeType(), NodeType::RESOURCE);
                 // The second node has no "edges" key, and the result must report that as not set.
                 // A node with an empty list would report it as set, so the two cases stay
                 // distinguishable. This node is sent as a map of indefinite length inside an
                 // array of indefinite length, so both end markers have to be found.
                 EXPECT_FALSE(r.GetNodes()[1].EdgesHasBeenSet());
             });
         }},
        {"GetDomain", R"({"domainId": "d-1"})", false, 200,
         R"({"domain": {"domainId": "d-1", "name": "corp", "status": "ACTIVE", "identityProviders": ["OZMET"]}})",
         [](const SkyrellUlvarClient& client) {
             // The answer wraps its payload in "domain", so the checks go through GetDomain() on
             // the result before they reach a member.
             GetDomainRequest request;
             request.SetDomainId("d-1");
             return Read(client.GetDomain(request), [](const GetDomainResult& r) {
                 EXPECT_EQ(r.GetDomain().GetName(), "corp");
                 // No extra parentheses are needed around a list of one element, as there is no
                 // comma for the preprocessor to split at.
                 EXPECT_EQ(r.GetDomain().GetIdentityProviders(), std::vector<IdentityProvider>{IdentityProvider::OZMET});
             });
         }},
        {"GetDomainAccessGrantForOrganization", R"({"grantId": "og-1"})", false, 200,
         R"({"accessGrant": {"grantId": "og-1", "principal": {"principalType": "YOMBER_USER", "principalId": "u-1",
             "principalAttributes": [{"key": "mail", "value": "u@example"}]}, "permission": "ADMIN", "createdBy": "me"}})",
         [](const SkyrellUlvarClient& client) {
             // The request uses the same member name, grantId, as the answer does inside
             // "accessGrant"; the two belong to separate types.
             GetDomainAccessGrantForOrganizationRequest request;
             request.SetGrantId("og-1");
             return Read(client.GetDomainAccessGrantForOrganization(request),
                         [](const GetDomainAccessGrantForOrganizationResult& r) {
                             const OrganizationAccessGrant& grant = r.GetAccessGrant();
                             // The principal type here is OrganizationGrantPrincipalType, a
                             // different enumeration from the AccessGrantPrincipalType of the
                             // ListAccessGrants row, although both are sent under the key
                             // "principalType".
                             EXPECT_EQ(grant.GetPrincipal().GetPrincipalType(), OrganizationGrantPrincipalType::YOMBER_USER);
                             // Stops the callback when the list does not have exactly one
                             // attribute, since the next line reads element 0.
                             ASSERT_EQ(grant.GetPrincipal().GetPrincipalAttributes().size(), 1u);
                             EXPECT_EQ(grant.GetPrincipal().GetPrincipalAttributes()[0].GetValue(), "u@example");
                             EXPECT_EQ(grant.GetCreatedBy(), "me");
                         });
         }},
        {"GetDomainForOrganization", R"({"domainId": "od-1"})", false, 200,
         R"({"organizationDomain": {"domainId": "od-1", "organizationId": "o-1", "domainAccessRoleKelm": "kelm:r",
             "identityProviderConfiguration": {"orlithConfiguration": {"orlithInstanceKelm": "kelm:i"}}}})",
         [](const SkyrellUlvarClient& client) {
             // The request key is "domainId", while the answer wraps its payload in
             // "organizationDomain" and not in "domain" as GetDomain does.
             GetDomainForOrganizationRequest request;
             request.SetDomainId("od-1");
             return Read(client.GetDomainForOrganization(request), [](const GetDomainForOrganizationResult& r) {
                 EXPECT_EQ(r.GetOrganizationDomain().GetOrganizationId(), "o-1");
                 EXPECT_EQ(r.GetOrganizationDomain().GetDomainAccessRoleKelm(), "kelm:r");
                 // The identifier sits at identityProviderConfiguration, orlithConfiguration,
                 // orlithInstanceKelm. UpdateDomain sends the same nesting in its request, so this
                 // pair of rows covers both directions of it.
                 EXPECT_EQ(r.GetOrganizationDomain()
                               .GetIdentityProviderConfiguration()
                               .GetOrlithConfiguration()
                               .GetOrlithInstanceKelm(),
                           "kelm:i");
             });
         }},
        {"GetIntegration", R"({"identifier": {"integrationName": "jira"}})", false, 200,
         R"({"integration": {"integrationId": "i-1", "integrationType": "SLACK", "status": "FAILED",
             "authType": "API_KEY", "errorMessage": "denied", "scope": "ACCOUNT"}})",
         [](const SkyrellUlvarClient& client) {
             // Only the name is set in the identifier, so the nested map has one key. The
             // UpdateIntegration row fills the same structure with integrationId instead, and
             // neither body may mention the key that was not set.
             GetIntegrationRequest request;
             request.SetIdentifier(IntegrationIdentifier().WithIntegrationName("jira"));
             return Read(client.GetIntegration(request), [](const GetIntegrationResult& r) {
                 EXPECT_EQ(r.GetIntegration().GetIntegrationType(), IntegrationType::SLACK);
                 // Type, status, authentication type and scope are four separate enumerations,
                 // each looked up from its own text. The error message between them is free text
                 // and is taken as it is.
                 EXPECT_EQ(r.GetIntegration().GetStatus(), IntegrationStatus::FAILED);
                 EXPECT_EQ(r.GetIntegration().GetAuthType(), AuthType::API_KEY);
                 EXPECT_EQ(r.GetIntegration().GetErrorMessage(), "denied");
                 EXPECT_EQ(r.GetIntegration().GetScope(), Scope::ACCOUNT);
             });
         }},
        {"GetIntelligenceConfiguration",
         // A request without members: the empty map.
         "A0", true, 200,
         R"({"accountId": "123", "zolbekKeyKelm": "kelm:key", "updatedAt": 1(1700000090), "createdAt": 1(1700000000)})",
         [](const SkyrellUlvarClient& client) {
             // No member is set, yet a body is still expected: the single byte A0, a map with zero
             // pairs, not an empty payload.
             return Read(client.GetIntelligenceConfiguration(GetIntelligenceConfigurationRequest()),
                         [](const GetIntelligenceConfigurationResult& r) {
                             // This answer has no wrapping key. Its four members lie at the top
                             // level and are read straight from the result, unlike the rows whose
                             // payload is nested under one name.
                             EXPECT_EQ(r.GetAccountId(), "123");
                             EXPECT_EQ(r.GetZolbekKeyKelm(), "kelm:key");
                             // The answer sends updatedAt before createdAt. Members are matched by
                             // key, so each time must land in its own field; the two values differ
                             // by 90 seconds, which would show a mix-up.
                             EXPECT_EQ(r.GetUpdatedAt().Seconds(), kT2);
                             EXPECT_EQ(r.GetCreatedAt().Seconds(), kT1);
                         });
         }},
        {"GetUlvarDashboard", R"({"spaceId": "s-1", "dashboardId": "db-1"})", false, 200,
         R"({"ulvarDashboard": {"dashboardId": "db-1", "body": (_ "{\"w\":", "[]}"), "tags": {_ "a": "1"}}})",
         [](const SkyrellUlvarClient& client) {
             // The dashboard identifier is set first although the expected body starts with the
             // space identifier.
             GetUlvarDashboardRequest request;
             request.SetDashboardId("db-1");
             request.SetSpaceId("s-1");
             return Read(client.GetUlvarDashboard(request), [](const GetUlvarDashboardResult& r) {
                 // The body text arrives in two chunks, {"w": and []}, which have to be joined
                 // without a separator into {"w":[]}. The joined text is itself JSON, but it stays
                 // a plain string and is not parsed. The tags next to it come as a map of
                 // indefinite length.
                 EXPECT_EQ(r.GetUlvarDashboard().GetBody(), "{\"w\":[]}");
                 EXPECT_EQ(r.GetUlvarDashboard().GetTags(), (StringMap{{"a", "1"}}));
             });
         }},
        {"GetSpace", R"({"spaceId": "s-1"})", false, 200,
         R"({"space": {"spaceId": "s-1", "status": "MOVING", "encryptionConfiguration": {"zolbekKeyKelm": "kelm:k"}}})",
         [](const SkyrellUlvarClient& client) {
             // Of the space only the status and the nested encryption settings are checked; the
             // identifier in the answer just echoes the request.
             GetSpaceRequest request;
             request.SetSpaceId("s-1");
             return Read(client.GetSpace(request), [](const GetSpaceResult& r) {
                 EXPECT_EQ(r.GetSpace().GetStatus(), SpaceStatus::MOVING);
                 EXPECT_EQ(r.GetSpace().GetEncryptionConfiguration().GetZolbekKeyKelm(), "kelm:k");
             });
         }},
        {"GetSpaceCredentialsForOrganization",
         // {"context": {"spaceId": "s-1", "targetAccountId": "123"}, "credentialType": "SPACE_OPERATION"}
         "A2  67 636F6E74657874  A2 67 73706163654964 63 732D31  6F 7461726765744163636F756E744964 63 313233"
         "    6E 63726564656E7469616C54797065  6F 53504143455F4F5045524154494F4E",
         true, 200,
         R"({"credentials": {"accessKeyId": "AK", "secretAccessKey": "SK", "sessionToken": "ST",
             "expiration": 1(1700000090)}})",
         [](const SkyrellUlvarClient& client) {
             // The bytes show how a structure nests: the outer A2 counts context and
             // credentialType, and a second A2 right after the key context counts spaceId and
             // targetAccountId. Both levels are filled here in the opposite order, so a structure
             // written in call order would not match. The head 6F stands for 15 bytes, the length
             // of targetAccountId and also of SPACE_OPERATION.
             GetSpaceCredentialsForOrganizationRequest request;
             request.SetCredentialType(OrganizationCredentialType::SPACE_OPERATION);
             request.SetContext(SpaceCredentialRequestContext().WithTargetAccountId("123").WithSpaceId("s-1"));
             return Read(client.GetSpaceCredentialsForOrganization(request),
                         [](const GetSpaceCredentialsForOrganizationResult& r) {
                             EXPECT_EQ(r.GetCredentials().GetAccessKeyId(), "AK");
                             EXPECT_EQ(r.GetCredentials().GetSecretAccessKey(), "SK");
                             EXPECT_EQ(r.GetCredentials().GetSessionToken(), "ST");
                             // The expiry is tagged seconds like the other times, here
                             // 1(1700000090). The three credential texts are all different, so a
                             // swap between them would be noticed.
                             EXPECT_EQ(r.GetCredentials().GetExpiration().Seconds(), kT2);
                         });
         }},
        {"GetSpaceDataAccess",
         R"({"spaceId": "s-1", "targetScopes": [{"actions": ["logs:Read"]}, {}], "durationSeconds": 900,
             "auditContext": {"reason": "incident", "ticket": "T-1"}})",
         false, 200, R"({"credentials": {"accessKeyId": "AK2"}})",
         [](const SkyrellUlvarClient& client) {
             // The two scopes are added in the order in which the body lists them. The second one
             // has no member set and must still appear as {}, since dropping it would shorten the
             // list from two entries to one.
             GetSpaceDataAccessRequest request;
             request.SetSpaceId("s-1");
             request.AddTargetScopes(DataAccessTarget().AddActions("logs:Read"));
             request.AddTargetScopes(DataAccessTarget());
             request.SetDurationSeconds(900);
             // Each call adds one pair to the nested map, so the two calls result in one
             // "auditContext" with two keys, not in two separate members.
             request.AddAuditContext("ticket", "T-1");
             request.AddAuditContext("reason", "incident");
             return Read(client.GetSpaceDataAccess(request), [](const GetSpaceDataAccessResult& r) {
                 EXPECT_EQ(r.GetCredentials().GetAccessKeyId(), "AK2");
                 // The credentials structure was sent, but with the key identifier alone. Its
                 // other members must therefore report that they were not set, even though the
                 // structure around them was.
                 EXPECT_FALSE(r.GetCredentials().SecretAccessKeyHasBeenSet());
             });
         }},
        {"GetTelemetryQueryResults",
         // {"queryId": "q-1", "nextToken": "", "maxResults": -5}
         "A3  67 71756572794964  63 712D31  69 6E657874546F6B656E  60  6A 6D6178526573756C7473  24", true, 200,
         R"({"status": "Complete", "rows": [{"host": "a", "count": "3"}, {}, {_ "host": "b"}], "nextToken": "n-2",
             "statistics": {"bytesScanned": 1048576.5, "percentComplete": 100, "recordsScanned": 5000000000,
                            "recordsMatched": 3, "partialResults": {"partialResultsDetected": true}}})",
         [](const SkyrellUlvarClient& client) {
             // The empty token was set explicitly and is sent as 60, a text of length zero, and
             // still counts as a pair in the head A3. The value -5 is the single byte 24: CBOR
             // stores a negative number n as -1 - n, which is 4 here, and 20 + 4 in hexadecimal
             // gives 24.
             GetTelemetryQueryResultsRequest request;
             request.SetQueryId("q-1");
             request.SetNextToken("");
             request.SetMaxResults(-5);
             return Read(client.GetTelemetryQueryResults(request), [](const GetTelemetryQueryResultsResult& r) {
                 EXPECT_EQ(r.GetStatus(), QueryStatus::Complete);
                 // The empty map in the middle is a row of its own and must not be dropped, so
                 // three rows are expected. The last row is sent with indefinite length and has to
                 // decode like the others. In the first row the answer sends host before count,
                 // and the expected value lists them the other way round.
                 EXPECT_EQ(r.GetRows(), (std::vector<StringMap>{{{"count", "3"}, {"host", "a"}}, {}, {{"host", "b"}}}));
                 EXPECT_EQ(r.GetNextToken(), "n-2");
                 const QueryStatistics& statistics = r.GetStatistics();
                 // 1048576.5 is a multiple of one half and has an exact binary form, so plain
                 // equality works here without a tolerance.
                 EXPECT_EQ(statistics.GetBytesScanned(), 1048576.5);
                 EXPECT_EQ(statistics.GetPercentComplete(), 100);
                 // 5000000000 is larger than 4294967295, the highest unsigned 32-bit value, so
                 // this member has to be decoded and stored in 64 bits. The LL suffix gives the
                 // expected literal a type of at least that width.
                 EXPECT_EQ(statistics.GetRecordsScanned(), 5000000000LL);
                 EXPECT_EQ(statistics.GetRecordsMatched(), 3);
                 EXPECT_TRUE(statistics.GetPartialResults().GetPartialResultsDetected());
             });
         }},
        {"GetView", R"({"name": "v-1"})", false, 200,
         R"({"name": "v-1", "type": "USER", "description": "d", "definition": "select 1", "createdAt": 1(1700000000),
             "updatedAt": 1(1700000090), "kelm": "kelm:v-1"})",
         [](const SkyrellUlvarClient& client) {
             // The answer puts the members of the view at the top level, so the result itself has
             // the getters and there is no inner view object to go through.
             GetViewRequest request;
             request.SetName("v-1");
             return Read(client.GetView(request), [](const GetViewResult& r) {
                 EXPECT_EQ(r.GetType(), ViewType::USER);
                 EXPECT_EQ(r.GetDefinition(), "select 1");
                 EXPECT_EQ(r.GetKelm(), "kelm:v-1");
                 EXPECT_EQ(r.GetUpdatedAt().Seconds(), kT2);
             });
         }},
        {"ListAccessGrants",
         // {"spaceId": "s1", "principalType": "OZMET_USER", "maxResults": 25}: set in another order.
         "A3  67 73706163654964  62 7331  6D 7072696E636970616C54797065  6A 4F5A4D45545F55534552"
         "    6A 6D6178526573756C7473  18 19",
         true, 200,
         R"({"items": [{"grantId": "g-1", "principal": {"principalType": "ALERT"}, "permission": "READ",
                        "grantType": "SERVICE_MANAGED", "spaceId": "s1"}], "nextToken": "n"})",
         [](const SkyrellUlvarClient& client) {
             // The setters run from last member to first, while the bytes start with spaceId, so
             // the order on the wire comes from the request type and not from the calls. 25 takes
             // two bytes, 18 19: values up to 23 fit into the head byte, and from 24 on the head
             // 18 announces one more byte, here hexadecimal 19.
             ListAccessGrantsRequest request;
             request.SetMaxResults(25);
             request.SetPrincipalType(AccessGrantPrincipalType::OZMET_USER);
             request.SetSpaceId("s1");
             return Read(client.ListAccessGrants(request), [](const ListAccessGrantsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 // The answer uses another enumerator than the request did, ALERT against
                 // OZMET_USER, so a value carried over from the request could not satisfy this
                 // check.
                 EXPECT_EQ(r.GetItems()[0].GetPrincipal().GetPrincipalType(), AccessGrantPrincipalType::ALERT);
                 EXPECT_EQ(r.GetItems()[0].GetPermission(), AccessGrantPermission::READ);
                 EXPECT_EQ(r.GetNextToken(), "n");
             });
         }},
        {"ListAccessProfiles", R"({"spaceId": "s-1", "nextToken": "n-1", "maxResults": 2})", false, 200,
         R"({"items": [_ {"profileId": "p-1", "profileType": "SERVICE_MANAGED"}, {"profileId": "p-2"}]})",
         [](const SkyrellUlvarClient& client) {
             ListAccessProfilesRequest request;
             request.SetSpaceId("s-1");
             request.SetNextToken("n-1");
             request.SetMaxResults(2);
             return Read(client.ListAccessProfiles(request), [](const ListAccessProfilesResult& r) {
                 // The array is sent with indefinite length, so its size is known only once the
                 // end marker is reached. Its two elements are ordinary maps.
                 ASSERT_EQ(r.GetItems().size(), 2u);
                 EXPECT_EQ(r.GetItems()[0].GetProfileType(), AccessProfileType::SERVICE_MANAGED);
                 EXPECT_EQ(r.GetItems()[1].GetProfileId(), "p-2");
                 // The answer has no "nextToken", and the result must say so through this query.
                 // An empty string alone would not tell a caller whether the token was absent or
                 // sent empty.
                 EXPECT_FALSE(r.NextTokenHasBeenSet());
             });
         }},
        {"ListAlerts",
         // Criteria set but empty: an empty map.
         R"({"spaceId": "s-1", "filterCriteria": {}, "sortBy": "STATE", "sortOrder": "DESC", "maxResults": 10})", false,
         200,
         R"({"items": [{"name": "a", "alertId": "a-1", "notificationStatus": "ENABLED",
                        "state": {"value": "WARNING", "contributorSummary": {"warningCount": 4}}}],
             "nextToken": "n"})",
         [](const SkyrellUlvarClient& client) {
             ListAlertsRequest request;
             request.SetSpaceId("s-1");
             // Setting the member marks it as present even though nothing inside it is set.
             // Without this call the key "filterCriteria" would not be in the body at all.
             request.SetFilterCriteria(AlertFilterCriteria());
             // The sort field and the sort order are separate enumerations, sent as the texts
             // STATE and DESC.
             request.SetSortBy(AlertSortField::STATE);
             request.SetSortOrder(AlertSortOrder::DESC);
             request.SetMaxResults(10);
             return Read(client.ListAlerts(request), [](const ListAlertsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 EXPECT_EQ(r.GetItems()[0].GetState().GetValue(), AlertState::WARNING);
                 // The summary of contributors holds one number only and lies two structures below
                 // the list item.
                 EXPECT_EQ(r.GetItems()[0].GetState().GetContributorSummary().GetWarningCount(), 4);
             });
         }},
        {"ListDomainAccessGrantsForOrganization",
         R"({"domainId": "d-1", "principalId": "u-1", "principalType": "OZMET_ROLE", "permission": "ADMIN",
             "nextToken": "n", "maxResults": 1})",
         false, 200,
         R"({"items": [{"grantId": "og-1", "grantKelm": "kelm:og-1", "name": "admins", "domainId": "d-1",
                        "principal": {"principalType": "OZMET_ROLE", "principalId": "u-1"}, "permission": "ADMIN",
                        "grantType": "CUSTOMER_MANAGED", "createdAt": 1(1700000000), "updatedAt": 1(1700000090)}]})",
         [](const SkyrellUlvarClient& client) {
             // All six members of the expected body are set here, with the principal type and the
             // permission as enumerators that are written out as text.
             ListDomainAccessGrantsForOrganizationRequest request;
             request.SetDomainId("d-1");
             request.SetPrincipalId("u-1");
             request.SetPrincipalType(OrganizationGrantPrincipalType::OZMET_ROLE);
             request.SetPermission(OrganizationGrantPermission::ADMIN);
             request.SetNextToken("n");
             request.SetMaxResults(1);
             return Read(client.ListDomainAccessGrantsForOrganization(request),
                         [](const ListDomainAccessGrantsForOrganizationResult& r) {
                             ASSERT_EQ(r.GetItems().size(), 1u);
                             const OrganizationAccessGrantSummary& grant = r.GetItems()[0];
                             EXPECT_EQ(grant.GetGrantKelm(), "kelm:og-1");
                             // The principal type read from the answer is the same enumerator that
                             // was sent as a filter, so the text OZMET_ROLE is exercised in both
                             // directions.
                             EXPECT_EQ(grant.GetPrincipal().GetPrincipalType(), OrganizationGrantPrincipalType::OZMET_ROLE);
                             EXPECT_EQ(grant.GetPermission(), OrganizationGrantPermission::ADMIN);
                             EXPECT_EQ(grant.GetGrantType(), AccessGrantType::CUSTOMER_MANAGED);
                             EXPECT_EQ(grant.GetUpdatedAt().Seconds(), kT2);
                         });
         }},
        {"ListDomains", R"({"nextToken": "n"})", false, 200,
         R"({"items": [{"domainId": "d-1", "orlithInstanceKelm": "kelm:i", "status": "ACTIVE"}], "nextToken": "n-2"})",
         [](const SkyrellUlvarClient& client) {
             // Only the token is set; no "maxResults" may appear in the body, not even with a
             // zero.
             ListDomainsRequest request;
             request.SetNextToken("n");
             return Read(client.ListDomains(request), [](const ListDomainsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 EXPECT_EQ(r.GetItems()[0].GetOrlithInstanceKelm(), "kelm:i");
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        {"ListIntegrations",
         // A flag set with the value 0 sends the empty name.
         R"({"integrationType": "", "status": "PENDING", "name": "jira", "maxResults": 5})", false, 200,
         R"({"items": [{"integrationId": "i-1", "integrationAttributes": {"b": "2", "a": "1"}}, {"integrationId": "i-2"}]})",
         [](const SkyrellUlvarClient& client) {
             ListIntegrationsRequest request;
             // NOT_SET is a value of the enumeration and not the same as leaving the member alone.
             // Calling the setter makes the member present, so the key has to appear in the body.
             request.SetIntegrationType(IntegrationType::NOT_SET);
             request.SetStatus(IntegrationStatus::PENDING);
             request.SetName("jira");
             request.SetMaxResults(5);
             return Read(client.ListIntegrations(request), [](const ListIntegrationsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 2u);
                 // The answer sends the attribute b before a, while the expected map is written a
                 // before b, so the match does not rest on the order of arrival.
                 EXPECT_EQ(r.GetItems()[0].GetIntegrationAttributes(), (StringMap{{"a", "1"}, {"b", "2"}}));
                 EXPECT_EQ(r.GetItems()[1].GetIntegrationId(), "i-2");
             });
         }},
        {"ListUlvarDashboards", R"({"spaceId": "s-1", "namePrefix": "svc", "nextToken": "n", "maxResults": 50})", false,
         200,
         R"({"items": [{"dashboardId": "db-1", "kelm": "kelm:db-1", "name": "svc-a", "createdBy": "u",
                        "description": "d", "tags": {"t": "1"}, "createdAt": 1(1700000000), "updatedAt": 1(1700000090),
                        "body": "not a summary member"}]})",
         [](const SkyrellUlvarClient& client) {
             // The page size 50 and the token are sent together with the name prefix; the body
             // must hold these four members and no others.
             ListUlvarDashboardsRequest request;
             request.SetSpaceId("s-1");
             request.SetNamePrefix("svc");
             request.SetNextToken("n");
             request.SetMaxResults(50);
             return Read(client.ListUlvarDashboards(request), [](const ListUlvarDashboardsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 // The item in the answer also carries a "body" key, for which the summary is not
                 // expected to have a member. Such a key has to be skipped without disturbing the
                 // members around it or the number of items.
                 const UlvarDashboardSummary& board = r.GetItems()[0];
                 EXPECT_EQ(board.GetName(), "svc-a");
                 EXPECT_EQ(board.GetCreatedBy(), "u");
                 EXPECT_EQ(board.GetTags(), (StringMap{{"t", "1"}}));
                 EXPECT_EQ(board.GetUpdatedAt().Seconds(), kT2);
             });
         }},
        {"ListSpaces", R"({"domainId": "d-1", "maxResults": 3})", false, 200,
         R"({"items": [{"spaceId": "s-1", "name": "a", "spaceKelm": "kelm:s-1", "domainKelm": "kelm:d-1",
                        "region": "north-1", "ownerAccountId": "123", "status": "SUSPENDED", "statusReason": "r",
                        "createdAt": 1(1700000000), "updatedAt": 1(1700000090)}], "nextToken": "n"})",
         [](const SkyrellUlvarClient& client) {
             // Only the domain identifier and the limit are set, so the body has no "nextToken".
             ListSpacesRequest request;
             request.SetDomainId("d-1");
             request.SetMaxResults(3);
             return Read(client.ListSpaces(request), [](const ListSpacesResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 const SpaceSummary& space = r.GetItems()[0];
                 EXPECT_EQ(space.GetDomainKelm(), "kelm:d-1");
                 EXPECT_EQ(space.GetOwnerAccountId(), "123");
                 EXPECT_EQ(space.GetStatus(), SpaceStatus::SUSPENDED);
                 EXPECT_EQ(space.GetStatusReason(), "r");
                 // Creation and update times are both sent, 90 seconds apart. Checking for kT1
                 // would expose a result that had taken the update time.
                 EXPECT_EQ(space.GetCreatedAt().Seconds(), kT1);
             });
         }},
        {"ListSpacesForOrganization", R"({"nextToken": "n", "maxResults": 1})", false, 200,
         R"({_ "items": [_ {_ "spaceId": "s-9", "status": "ACTIVE"}], "nextToken": (_ "n", "-", "2")})",
         [](const SkyrellUlvarClient& client) {
             ListSpacesForOrganizationRequest request;
             // The limit is set before the token, the reverse of the expected body.
             request.SetMaxResults(1);
             request.SetNextToken("n");
             return Read(client.ListSpacesForOrganization(request), [](const ListSpacesForOrganizationResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 // The outer map, the array and the item are all of indefinite length here, so
                 // three end markers follow one another in the nesting and each must close the
                 // right level.
                 EXPECT_EQ(r.GetItems()[0].GetSpaceId(), "s-9");
                 EXPECT_EQ(r.GetItems()[0].GetStatus(), SpaceStatus::ACTIVE);
                 // The token arrives as three chunks, "n", "-" and "2", and has to be joined into
                 // one text.
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        {"ListTelemetryFields",
         // {"dataSetName": "logs", "telemetryType": "TRACES", "startTime": 1(1700000000), "endTime": 1(-86400),
         //  "nextToken": "n"}: a time before 1970 is a negative integer under tag 1.
         "A5  6B 646174615365744E616D65  64 6C6F6773  6D 74656C656D6574727954797065  66 545241434553"
         "    69 737461727454696D65  C1 1A 6553F100  67 656E6454696D65  C1 3A 0001517F"
         "    69 6E657874546F6B656E  61 6E",
         true, 200,
         R"({"fields": [{"name": "http", "children": [{"name": "status", "children": []}, {"name": "method"}]},
                        {"name": "host"}], "nextToken": "n-2"})",
         [](const SkyrellUlvarClient& client) {
             // The bytes C1 1A 6553F100 are tag 1 with the 32-bit number 1700000000. For the other
             // time C1 3A 0001517F applies: hexadecimal 1517F is 86399, and -1 - 86399 = -86400,
             // exactly one day before 1970. The end thus lies before the start, and the request
             // sends both as given without comparing them.
             ListTelemetryFieldsRequest request;
             request.SetNextToken("n");
             request.SetEndTime(DateTime::FromEpochSeconds(-86400));
             request.SetStartTime(DateTime::FromEpochSeconds(kT1));
             request.SetTelemetryType(TelemetryType::TRACES);
             request.SetDataSetName("logs");
             return Read(client.ListTelemetryFields(request), [](const ListTelemetryFieldsResult& r) {
                 ASSERT_EQ(r.GetFields().size(), 2u);
                 // A field can contain fields of the same type, so decoding is recursive. The
                 // answer nests two levels: http holds status and method.
                 const Field& http = r.GetFields()[0];
                 EXPECT_EQ(http.GetName(), "http");
                 ASSERT_EQ(http.GetChildren().size(), 2u);
                 // Three cases are told apart here: status has "children": [] and counts as set
                 // with an empty list, while host has no such key and counts as not set. Checking
                 // emptiness alone would not separate them.
                 EXPECT_TRUE(http.GetChildren()[0].ChildrenHasBeenSet());
                 EXPECT_TRUE(http.GetChildren()[0].GetChildren().empty());
                 EXPECT_EQ(http.GetChildren()[1].GetName(), "method");
                 EXPECT_FALSE(r.GetFields()[1].ChildrenHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        {"ListTelemetryQuerySessions", R"({"nextToken": "n", "maxResults": 20})", false, 200,
         R"({"sessions": [{"sessionId": "qs-1", "createdAt": 1(1700000000), "lastActivityAt": 1(1700000090.75),
                           "sessionName": "triage"}, {"sessionId": "qs-2"}], "nextToken": "n-2"})",
         [](const SkyrellUlvarClient& client) {
             // The limit 20 is set before the token, although the expected body names the token
             // first.
             ListTelemetryQuerySessionsRequest request;
             request.SetMaxResults(20);
             request.SetNextToken("n");
             return Read(client.ListTelemetryQuerySessions(request), [](const ListTelemetryQuerySessionsResult& r) {
                 ASSERT_EQ(r.GetSessions().size(), 2u);
                 const SessionSummary& session = r.GetSessions()[0];
                 EXPECT_EQ(session.GetSessionId(), "qs-1");
                 EXPECT_EQ(session.GetCreatedAt().Seconds(), kT1);
                 // The fraction .75 must survive as 750 milliseconds, giving 1700000090750. The
                 // creation time of the same session is a whole number, so both forms of the
                 // tagged time occur in one structure.
                 EXPECT_EQ(session.GetLastActivityAt().Millis(), kT2 * 1000 + 750);
                 EXPECT_EQ(session.GetSessionName(), "triage");
                 // The second session is sent with its identifier alone, so the name must be
                 // reported as not set and must not be carried over from the first session.
                 EXPECT_FALSE(r.GetSessions()[1].SessionNameHasBeenSet());
             });
         }},
        {"ListViews",
         // {"type": "MANAGED", "maxResults": 0, "nextToken": "t"}: "maxResults" comes before "nextToken" here.
         "A3  64 74797065  67 4D414E41474544  6A 6D6178526573756C7473  00  69 6E657874546F6B656E  61 74", true, 200,
         R"({"items": [{"name": "v-1", "type": "MANAGED", "description": "d", "createdAt": 1(1700000000),
                        "updatedAt": 1(1700000090)}]})",
         [](const SkyrellUlvarClient& client) {
             // The order of the bytes is type, maxResults, nextToken, though the calls run the
             // other way round. The limit 0 is the single byte 00 after its key; it counts as a
             // pair in the head A3 and may not be left out.
             ListViewsRequest request;
             request.SetNextToken("t");
             request.SetMaxResults(0);
             request.SetType(ViewType::MANAGED);
             return Read(client.ListViews(request), [](const ListViewsResult& r) {
                 ASSERT_EQ(r.GetItems().size(), 1u);
                 EXPECT_EQ(r.GetItems()[0].GetType(), ViewType::MANAGED);
                 EXPECT_EQ(r.GetItems()[0].GetDescription(), "d");
                 EXPECT_EQ(r.GetItems()[0].GetUpdatedAt().Seconds(), kT2);
             });
         }},
        {"PutIntelligenceConfiguration",
         // {"zolbekKeyKelm": "kelm:k", "removeZolbekKey": true, "clientToken": "<token>"}: the client token the
         // request made up for itself.
         "A3  6D 7A6F6C62656B4B65794B656C6D  66 6B656C6D3A6B  6F 72656D6F76655A6F6C62656B4B6579  F5"
         "  6B 636C69656E74546F6B656E  67 3C746F6B656E3E", true, 200,
         R"({"accountId": "123", "zolbekKeyKelm": "kelm:k", "updatedAt": 1(1700000090), "createdAt": 1(1700000000)})",
         [](const SkyrellUlvarClient& client) {
             // Two members are set here, but the head A3 counts three pairs, because the client
             // token is sent as well. The flag is the single byte F5, the CBOR value true. The
             // setters are called in the opposite order to the bytes.
             PutIntelligenceConfigurationRequest request;
             request.SetRemoveZolbekKey(true);
             request.SetZolbekKeyKelm("kelm:k");
             return Read(client.PutIntelligenceConfiguration(request), [](const PutIntelligenceConfigurationResult& r) {
                 // The answer has no wrapping key, as in the GetIntelligenceConfiguration row, so
                 // the members are read directly from the result.
                 EXPECT_EQ(r.GetAccountId(), "123");
                 EXPECT_EQ(r.GetZolbekKeyKelm(), "kelm:k");
                 EXPECT_EQ(r.GetCreatedAt().Seconds(), kT1);
             });
         }},
        {"SearchPrincipals", R"({"domainId": "d-1", "searchQuery": "ali", "maxResults": 5, "nextToken": "n"})", false,
         200,
         R"({"results": [{"principalId": "u-1", "principalType": "USER", "displayName": "Alice", "userName": "alice",
                          "description": "ops"}, {"principalId": "g-1", "principalType": "GROUP"}], "nextToken": "n-2"})",
         [](const SkyrellUlvarClient& client) {
             // All four members are set in an order that differs from the expected body.
             SearchPrincipalsRequest request;
             request.SetNextToken("n");
             request.SetMaxResults(5);
             request.SetSearchQuery("ali");
             request.SetDomainId("d-1");
             return Read(client.SearchPrincipals(request), [](const SearchPrincipalsResult& r) {
                 ASSERT_EQ(r.GetResults().size(), 2u);
                 // The first result has every descriptive member, the second only an identifier
                 // and a type. Both have to decode as the same structure.
                 const PrincipalSearchResult& alice = r.GetResults()[0];
                 EXPECT_EQ(alice.GetPrincipalType(), PrincipalType::USER);
                 EXPECT_EQ(alice.GetDisplayName(), "Alice");
                 EXPECT_EQ(alice.GetUserName(), "alice");
                 EXPECT_EQ(alice.GetDescription(), "ops");
                 // Uses the second element, which is covered by the size assertion above; USER and
                 // GROUP also show that the type is read per element.
                 EXPECT_EQ(r.GetResults()[1].GetPrincipalType(), PrincipalType::GROUP);
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        {"StartTelemetryQuery", R"({"queryString": "select count(*) from logs", "sessionId": "qs-1"})", false, 200,
         R"({"queryId": "q-1", "sessionId": "qs-1"})",
         [](const SkyrellUlvarClient& client) {
             // The query text is passed through as it is, with its spaces, parentheses and
             // asterisk.
             StartTelemetryQueryRequest request;
             request.SetSessionId("qs-1");
             request.SetQueryString("select count(*) from logs");
             return Read(client.StartTelemetryQuery(request), [](const StartTelemetryQueryResult& r) {
                 EXPECT_EQ(r.GetQueryId(), "q-1");
                 // The answer repeats the session identifier that was sent, so only the query
                 // identifier is new information.
                 EXPECT_EQ(r.GetSessionId(), "qs-1");
             });
         }},
        {"StartTelemetryQuerySession", R"({"sessionName": "triage"})", false, 200, R"({"sessionId": "qs-1"})",
         [](const SkyrellUlvarClient& client) {
             // The session name is the only member of the expected body, and the answer has a
             // single member as well.
             StartTelemetryQuerySessionRequest request;
             request.SetSessionName("triage");
             return Read(client.StartTelemetryQuerySession(request), [](const StartTelemetryQuerySessionResult& r) {
                 EXPECT_EQ(r.GetSessionId(), "qs-1");
             });
         }},
        // The three results without payload members: the answers' bodies are not read.
        {"StopTelemetryQuery", R"({"queryId": "q-1"})", false, 200, R"({"queryId": "q-1", "status": "Cancelled"})",
         [](const SkyrellUlvarClient& client) {
             StopTelemetryQueryRequest request;
             request.SetQueryId("q-1");
             // Read is called without a callback, so the row covers the request body and the
             // outcome of the call but no decoded members.
             return Read(client.StopTelemetryQuery(request));
         }},
        {"StopTelemetryQuerySession",
         // {"sessionId": "qs-1"}
         "A1  69 73657373696F6E4964  64 71732D31", true, 202, R"([1, 2])",
         [](const SkyrellUlvarClient& client) {
             // The answer is an array instead of a map and comes with status 202, the only row
             // here that does not use 200. The call must cope with both, which it can do only by
             // leaving the body unread. A1 69 opens a map of one pair with a key of 9 bytes,
             // sessionId.
             StopTelemetryQuerySessionRequest request;
             request.SetSessionId("qs-1");
             return Read(client.StopTelemetryQuerySession(request));
         }},
        {"UpdateAccessProfile",
         R"({"spaceId": "s-1", "profileId": "p-1", "name": "ops2", "description": "renamed"})", false, 200,
         R"({"accessProfile": {"profileId": "p-1", "name": "ops2", "description": "renamed"}})",
         [](const SkyrellUlvarClient& client) {
             // The name and the description are the new values, and the two identifiers select the
             // profile to be changed; all four travel in the same body.
             UpdateAccessProfileRequest request;
             request.SetDescription("renamed");
             request.SetName("ops2");
             request.SetProfileId("p-1");
             request.SetSpaceId("s-1");
             return Read(client.UpdateAccessProfile(request), [](const UpdateAccessProfileResult& r) {
                 EXPECT_EQ(r.GetAccessProfile().GetName(), "ops2");
                 EXPECT_EQ(r.GetAccessProfile().GetDescription(), "renamed");
             });
         }},
        {"UpdateAlert",
         R"({"spaceId": "s-1", "alertId": "a-1", "profileId": "p-1", "name": "n", "description": "d",
             "rule": {"telemetryRule": {"query": {"language": "SQL", "expression": "select 1"},
                                        "noData": {"treatAs": "NODATA"}}},
             "notificationsEnabled": true,
             "notificationRules": [{"trigger": {"stateValues": []}, "target": {"type": "plintu"}}]})",
         false, 200, R"({"alert": {"alertId": "a-1"}})",
         [](const SkyrellUlvarClient& client) {
             // Every top-level member of the expected body is set, and the nested rule is built
             // from the inside out with temporaries.
             UpdateAlertRequest request;
             request.SetSpaceId("s-1");
             request.SetAlertId("a-1");
             request.SetProfileId("p-1");
             request.SetName("n");
             request.SetDescription("d");
             // The enumerator AlertState::NODATA is written as the text NODATA under "treatAs";
             // the surrounding key is "noData", in another spelling. The query carries its
             // language as an enumeration and its expression as free text.
             request.SetRule(Rule().WithTelemetryRule(
                 TelemetryRule()
                     .WithNoData(NoData().WithTreatAs(AlertState::NODATA))
                     .WithQuery(AlertRuleQuery().WithLanguage(QueryLanguage::SQL).WithExpression("select 1"))));
             request.SetNotificationsEnabled(true);
             // One call adds one rule to the list. The trigger gets an explicitly empty list of
             // states and must be sent as {"stateValues": []}. Without WithStateValues the trigger
             // would be an empty map.
             request.AddNotificationRules(
                 NotificationRule()
                     .WithTarget(NotificationTarget().WithType(NotificationTargetType::plintu))
                     .WithTrigger(NotificationTrigger().WithStateValues(std::vector<AlertState>{})));
             // No callback is passed, so the alert in the answer is not inspected.
             return Read(client.UpdateAlert(request));
         }},
        {"UpdateDomain",
         R"({"domainId": "d-1", "name": "corp2", "identityProviders": ["YOMBER", "OZMET"],
             "identityProviderConfiguration": {"orlithConfiguration": {"orlithInstanceKelm": "kelm:i"}}})",
         false, 200, R"({"domain": {"domainId": "d-1", "name": "corp2"}})",
         [](const SkyrellUlvarClient& client) {
             UpdateDomainRequest request;
             // The configuration is wrapped twice, so the body needs both levels even though only
             // one identifier is set at the bottom.
             request.SetIdentityProviderConfiguration(IdentityProviderConfiguration().WithOrlithConfiguration(
                 OrlithConfiguration().WithOrlithInstanceKelm("kelm:i")));
             // The order of these two calls decides the order in the body, which expects YOMBER
             // first. The other setters may be moved freely, as the member order does not come
             // from them.
             request.AddIdentityProviders(IdentityProvider::YOMBER);
             request.AddIdentityProviders(IdentityProvider::OZMET);
             request.SetName("corp2");
             request.SetDomainId("d-1");
             return Read(client.UpdateDomain(request),
                         [](const UpdateDomainResult& r) { EXPECT_EQ(r.GetDomain().GetName(), "corp2"); });
         }},
        {"UpdateDomainForOrganization", R"({"domainId": "od-1", "identityProviders": []})", false, 200,
         R"({"organizationDomain": {"domainId": "od-1", "ownerAccountId": "999"}})",
         [](const SkyrellUlvarClient& client) {
             UpdateDomainForOrganizationRequest request;
             request.SetDomainId("od-1");
             // An empty list that was set must be sent as "identityProviders": []. That keeps it
             // distinct from a request in which the list was never touched, where the key does not
             // appear.
             request.SetIdentityProviders(std::vector<IdentityProvider>{});
             return Read(client.UpdateDomainForOrganization(request), [](const UpdateDomainForOrganizationResult& r) {
                 EXPECT_EQ(r.GetOrganizationDomain().GetOwnerAccountId(), "999");
             });
         }},
        {"UpdateIntegration",
         R"({"identifier": {"integrationId": "i-1"},
             "credential": {"oauthClientCredential": {"clientId": "cid", "clientSecret": "new-secret"},
                            "apiKeyCredential": {}},
             "integrationAttributes": {"url": "https://y"}, "roleKelm": "kelm:r2"})",
         false, 200, R"({"integration": {"integrationId": "i-1", "status": "ACTIVE", "roleKelm": "kelm:r2"}})",
         [](const SkyrellUlvarClient& client) {
             // The expected body contains four top-level members, and the identifier uses
             // integrationId here and not the name.
             UpdateIntegrationRequest request;
             request.SetIdentifier(IntegrationIdentifier().WithIntegrationId("i-1"));
             // Two kinds of credential are set at once, and the body must carry both: the client
             // does not pick one of them. The API key credential has no members set and is sent as
             // {}.
             request.SetCredential(
                 IntegrationCredential()
                     .WithApiKeyCredential(ApiKeyCredential())
                     .WithOauthClientCredential(OAuthClientCredential().WithClientSecret("new-secret").WithClientId("cid")));
             // This adds one pair to the nested map of attributes, which then holds the single key
             // "url".
             request.AddIntegrationAttributes("url", "https://y");
             request.SetRoleKelm("kelm:r2");
             return Read(client.UpdateIntegration(request), [](const UpdateIntegrationResult& r) {
                 EXPECT_EQ(r.GetIntegration().GetStatus(), IntegrationStatus::ACTIVE);
                 EXPECT_EQ(r.GetIntegration().GetRoleKelm(), "kelm:r2");
             });
         }},
        {"UpdateUlvarDashboard",
         // "description" before "body"; the request has no tags.
         R"({"spaceId": "s-1", "dashboardId": "db-1", "name": "board", "description": "d", "body": "{}"})", false, 200,
         R"({"ulvarDashboard": {"dashboardId": "db-1", "body": "{}", "description": "d"}})",
         [](const SkyrellUlvarClient& client) {
             UpdateUlvarDashboardRequest request;
             // The setter is called SetDashboardBody, but the key on the wire is "body", the same
             // key that GetBody() reads from the answer.
             request.SetDashboardBody("{}");
             request.SetDescription("d");
             request.SetName("board");
             request.SetDashboardId("db-1");
             request.SetSpaceId("s-1");
             return Read(client.UpdateUlvarDashboard(request), [](const UpdateUlvarDashboardResult& r) {
                 EXPECT_EQ(r.GetUlvarDashboard().GetBody(), "{}");
                 EXPECT_EQ(r.GetUlvarDashboard().GetDescription(), "d");
             });
         }},
        {"UpdateSpace",
         R"({"spaceId": "s-1", "name": "space2", "obrennEvaluationRoleKelm": "kelm:e",
             "encryptionConfiguration": {"encryptionStrategy": "VEXA_OWNED"}})",
         false, 200, R"({"space": {"spaceId": "s-1", "name": "space2", "obrennEvaluationRoleKelm": "kelm:e"}})",
         [](const SkyrellUlvarClient& client) {
             // The encryption settings hold only the strategy here. The key identifier that the
             // GetSpace row reads from the same place was not set, so it must not appear in the
             // body.
             UpdateSpaceRequest request;
             request.SetEncryptionConfiguration(EncryptionConfiguration().WithEncryptionStrategy(EncryptionStrategy::VEXA_OWNED));
             request.SetObrennEvaluationRoleKelm("kelm:e");
             request.SetName("space2");
             request.SetSpaceId("s-1");
             return Read(client.UpdateSpace(request), [](const UpdateSpaceResult& r) {
                 // Both checked values are ones that the request sent, the new name and the role.
                 EXPECT_EQ(r.GetSpace().GetName(), "space2");
                 EXPECT_EQ(r.GetSpace().GetObrennEvaluationRoleKelm(), "kelm:e");
             });
         }},
        {"UpdateView", R"({"name": "v-1", "definition": "select 2", "description": "d2"})", false, 200,
         R"({"name": "v-1", "type": "USER", "description": "d2", "definition": "select 2", "createdAt": 1(1700000000),
             "updatedAt": 1(1700000090), "kelm": "kelm:v-1"})",
         [](const SkyrellUlvarClient& client) {
             // The name selects the view, and definition and description are the values to change.
             // The setters run in the reverse of the body's order.
             UpdateViewRequest request;
             request.SetDescription("d2");
             request.SetDefinition("select 2");
             request.SetName("v-1");
             return Read(client.UpdateView(request), [](const UpdateViewResult& r) {
                 // The result exposes the members of the view directly, with the same top-level
                 // layout as the answer of the GetView row.
                 EXPECT_EQ(r.GetDefinition(), "select 2");
                 EXPECT_EQ(r.GetType(), ViewType::USER);
                 EXPECT_EQ(r.GetKelm(), "kelm:v-1");
             });
         }},
    };
}
