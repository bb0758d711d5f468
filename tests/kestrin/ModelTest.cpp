// Reading and writing of the Kestrin model: readers append to lists, merge maps and read nested
// structures in place; writers write exactly the set members, in declaration order.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kestrin/model/CodeScanSummary.h>
#include <vexa/kestrin/model/CreateCodeFindingRequest.h>
#include <vexa/kestrin/model/EnvironmentConfiguration.h>
#include <vexa/kestrin/model/EnvironmentSourceConfiguration.h>
#include <vexa/kestrin/model/FindingPosture.h>
#include <vexa/kestrin/model/FindingSummary.h>
#include <vexa/kestrin/model/FindingValidation.h>
#include <vexa/kestrin/model/FindingVulnerability.h>
#include <vexa/kestrin/model/GetCodeFindingResult.h>
#include <vexa/kestrin/model/GetCodeScanResult.h>
#include <vexa/kestrin/model/GetCollectorResult.h>
#include <vexa/kestrin/model/GetEnvironmentResult.h>
#include <vexa/kestrin/model/GitHubConfiguration.h>
#include <vexa/kestrin/model/GitLabDetails.h>
#include <vexa/kestrin/model/IssueArtifactBody.h>
#include <vexa/kestrin/model/IssuePatchDelivery.h>
#include <vexa/kestrin/model/KubernetesClusterRoleUpdate.h>
#include <vexa/kestrin/model/ListCodeScansResult.h>
#include <vexa/kestrin/model/PatchDelivery.h>
#include <vexa/kestrin/model/PrevalidationSignalsBody.h>
#include <vexa/kestrin/model/ProviderConfiguration.h>
#include <vexa/kestrin/model/SignalExploitability.h>
#include <vexa/kestrin/model/UpdateCodeConfiguration.h>
#include <vexa/kestrin/model/UpdateProviderConfiguration.h>
#include <vexa/kestrin/model/ValidationEvidenceBody.h>
#include <vexa/core/client/StreliaWebServiceResult.h>

#include "EnumerationTable.h"

#include <functional>
#include <string>
#include <vector>
#include "ParsedJson.h"

using namespace Vexa::Kestrin::Model;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonView;
using ProtocolResult = Vexa::StreliaWebServiceResult<JsonValue>;

using VexaTest::WithoutOverflowContainer;

namespace {

using VexaTest::Parse;

// Builds the answer a result type is read from: the parsed payload, the response headers and the
// HTTP status code. Tests can vary each of the three on its own, for example a payload with no
// request id header.
ProtocolResult Protocol(const std::string& payload, Vexa::Client::HeaderValueCollection headers, int code) {
    // The headers arrive by value, so moving them on avoids a second copy.
    return ProtocolResult(Parse(payload), std::move(headers), code);
}

// Reads the JSON into a fresh T and writes it back as compact text.
template <typename T>
std::string RoundTrip(const std::string& json) {
    // The parsed value has a name so that it stays alive for as long as the view taken from it is
    // being read.
    const JsonValue value = Parse(json);
    // Goes through the type's view constructor and then its Jsonize(), so a key survives only if
    // both the reader and the writer know it. A member missing from either side shows up as a
    // difference from the expected text.
    return T(value.View()).Jsonize().View().WriteCompact();
}

// Writes a value as it stands, without reading JSON first. It therefore suits objects filled
// through setters or by several reads, where RoundTrip cannot be used.
template <typename T>
std::string Written(const T& value) {
    // The compact form contains no optional whitespace, so the tests can compare whole strings,
    // and key order becomes part of what is checked.
    return value.Jsonize().View().WriteCompact();
}

}  // namespace

// Read, then written back: exactly the modelled keys that were present, in declaration order,
// whatever their input order; unknown keys dropped; empty arrays and objects kept with their keys.
TEST(KestrinModel, ReadingThenWritingGivesThePresentKeysInDeclarationOrder) {
    // One row of the table. Holding the reader and writer pair as a std::function lets
    // instantiations of RoundTrip for different model types share one vector.
    struct Case {
        const char* label;
        std::function<std::string(const std::string&)> roundTrip;
        std::string input;
        std::string expected;
    };
    // Many inputs list their keys in another order than the expected text, so a writer that merely
    // echoed the input would fail. Long texts are split into adjacent raw literals that the
    // compiler joins, so a comma or quote at a split belongs to the JSON. Two numbers check for
    // 64-bit handling: 3000000000 is above the signed 32-bit maximum of 2147483647, and 4294967296
    // is 2^32, which would become 0 if cut to 32 bits.
    const std::vector<Case> cases{
        {"vulnerability with nested lists, numbers and an unknown key", RoundTrip<FindingVulnerability>,
         R"({"affectedPackages":[{"version":"1","name":"p","unknown":1}],"code":"call(x);","cvssBaseScore":7.25,)"
         R"("fixCoverageId":2,"locations":[{"endLine":9,"filePath":"a.c","startLine":3}],"title":"t","extra":{"a":1}})",
         R"({"title":"t","cvssBaseScore":7.25,"fixCoverageId":2,"locations":[{"filePath":"a.c","startLine":3,"endLine":9}],)"
         R"("code":"call(x);","affectedPackages":[{"name":"p","version":"1"}]})"},
        {"posture status is free text", RoundTrip<FindingPosture>,
         R"({"statusId":4,"status":"Some Free Text","checks":[{"uid":"k"}],"standards":[]})",
         R"({"standards":[],"checks":[{"uid":"k"}],"status":"Some Free Text","statusId":4})"},
        {"empty source list keeps its key", RoundTrip<EnvironmentSourceConfiguration>, R"({"repositorySources":[]})",
         R"({"repositorySources":[]})"},
        {"empty failure reasons keep their key", RoundTrip<IssuePatchDelivery>, R"({"failureReasons":[]})",
         R"({"failureReasons":[]})"},
        {"failure reasons in and outside the model", RoundTrip<IssuePatchDelivery>,
         R"({"failureReasons":["GITHUB_RATE_LIMITED","SOMETHING_NEW"],"patchCount":2})",
         R"({"patchCount":2,"failureReasons":["GITHUB_RATE_LIMITED","SOMETHING_NEW"]})"},
        {"remove is read by presence and written as an empty object", RoundTrip<KubernetesClusterRoleUpdate>,
         R"({"remove":{"anything":[1,2]},"set":{}})", R"({"set":{},"remove":{}})"},
        {"remove holding a number", RoundTrip<KubernetesClusterRoleUpdate>, R"({"remove":5})", R"({"remove":{}})"},
        {"empty object", RoundTrip<KubernetesClusterRoleUpdate>, R"({"other":1})", "{}"},
        {"alternatives: every present form, in declaration order", RoundTrip<IssueArtifactBody>,
         R"({"raw":"text","patch":{"sizeBytes":3000000000,"delivery":{"target":{"github":{"pullRequestNumber":4294967296,)"
         R"("owner":"o"},"bramo":{"bucket":"b"}},"updatedAt":"2024-05-06T07:08:09Z"},"format":"GIT_MAILBOX_PATCH"}})",
         R"({"patch":{"format":"GIT_MAILBOX_PATCH","sizeBytes":3000000000,"delivery":{"target":{"bramo":{"bucket":"b"},)"
         R"("github":{"owner":"o","pullRequestNumber":4294967296}},"updatedAt":"2024-05-06T07:08:09Z"}},"raw":"text"})"},
        {"empty body", RoundTrip<IssueArtifactBody>, "{}", "{}"},
        {"delivery without target", RoundTrip<PatchDelivery>, R"({"status":"ABANDONED"})", R"({"status":"ABANDONED"})"},
        {"provider alternatives", RoundTrip<ProviderConfiguration>,
         R"({"gitlab":{"targetType":"GROUP","accessToken":"t"},"github":{"organizationName":"o"}})",
         R"({"github":{"organizationName":"o"},"gitlab":{"targetType":"GROUP","accessToken":"t"}})"},
        {"empty nested alternative", RoundTrip<UpdateProviderConfiguration>, R"({"bramo":{}})", R"({"bramo":{}})"},
        {"only the organisation", RoundTrip<GitHubConfiguration>, R"({"organizationName":"o"})", R"({"organizationName":"o"})"},
        {"timestamps and enumerations", RoundTrip<GitLabDetails>,
         R"({"expiresAt":"2030-01-02T03:04:05Z","tokenRotation":"NONE","targetType":"PROJECT"})",
         R"({"targetType":"PROJECT","tokenRotation":"NONE","expiresAt":"2030-01-02T03:04:05Z"})"},
        {"update with only the environment configuration", RoundTrip<UpdateCodeConfiguration>,
         R"({"environmentConfiguration":{"scanFrequency":"WEEKLY"}})",
         R"({"environmentConfiguration":{"scanFrequency":"WEEKLY"}})"},
        {"validation evidence: map in byte order, steps unsorted, levels kept apart", RoundTrip<ValidationEvidenceBody>,
         R"({"perFindingResults":[{"reasoningChain":[{"step":2,"claim":"b"},{"step":1,"claim":"a","confidence":0.5}],)"
         R"("findingId":"f"}],"exploitArtifact":{"headers":{"b":"3","a":"2","B":"1"},"httpMethod":"OPTIONS",)"
         R"("responseStatus":500,"effect":"DATA_LEAKED"},"executedProof":{"observedEffect":"NO_EFFECT"},)"
         R"("exploitable":"EXPLOITABLE","terminalStatus":"PARTIAL","flowVerdicts":[{"evidence":["e1","e2"],"verdict":"DENIED"}]})",
         R"({"exploitable":"EXPLOITABLE","terminalStatus":"PARTIAL","flowVerdicts":[{"verdict":"DENIED","evidence":["e1","e2"]}],)"
         R"("exploitArtifact":{"httpMethod":"OPTIONS","headers":{"B":"1","a":"2","b":"3"},"responseStatus":500,)"
         R"("effect":"DATA_LEAKED"},"executedProof":{"observedEffect":"NO_EFFECT"},)"
         R"("perFindingResults":[{"findingId":"f","reasoningChain":[{"step":2,"claim":"b"},{"step":1,"claim":"a","confidence":0.5}]}]})"},
        {"signals: boolean and enumeration values, partial preconditions", RoundTrip<PrevalidationSignalsBody>,
         R"({"signals":[{"preconditions":{"accessLevel":{"value":"PRIVILEGED","basis":"GRAPH"}},"dimension":"BLAST_RADIUS",)"
         R"("impactDimensions":{"blastRadius":{"value":"OWN_SCOPE"}},"computed":{"impactBand":"MODERATE","likelihoodBand":"VERY_LOW"}},)"
         R"({"preconditions":{"userInteractionRequired":{"value":true,"reason":"r"}},"dimension":"BLAST_RADIUS",)"
         R"("exploitability":{"scriptable":false,"confidenceTier":"RUNTIME_PROVEN"}}],"producedBy":"p"})",
         R"({"producedBy":"p","signals":[{"dimension":"BLAST_RADIUS","computed":{"likelihoodBand":"VERY_LOW","impactBand":"MODERATE"},)"
         R"("preconditions":{"accessLevel":{"value":"PRIVILEGED","basis":"GRAPH"}},"impactDimensions":{"blastRadius":{"value":"OWN_SCOPE"}}},)"
         R"({"dimension":"BLAST_RADIUS","preconditions":{"userInteractionRequired":{"value":true,"reason":"r"}},)"
         R"("exploitability":{"confidenceTier":"RUNTIME_PROVEN","scriptable":false}}]})"},
        // Names outside an enumeration come back unchanged while the overflow container is installed.
        {"overflow names in enumeration members", RoundTrip<FindingValidation>,
         R"({"severityAdjustment":"EXTREME","verdict":"MAYBE","blockingReason":"NONE","confidence":0.25})",
         R"({"verdict":"MAYBE","blockingReason":"NONE","confidence":0.25,"severityAdjustment":"EXTREME"})"},
        {"a status name outside the failure stages", RoundTrip<CodeScanSummary>,
         R"({"failureStage":"FAILED","status":"FAILED","scanRunId":"s"})",
         R"({"scanRunId":"s","status":"FAILED","failureStage":"FAILED"})"},
        {"a policy name outside the model", RoundTrip<EnvironmentConfiguration>, R"({"patchCreationPolicy":"SOMETIMES"})",
         R"({"patchCreationPolicy":"SOMETIMES"})"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the label tells
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.roundTrip(c.input), c.expected) << c.label;
}

// The counterpart of the overflow rows in the round-trip table: there "EXTREME" is written back
// unchanged, here an unknown name loses its text.
TEST(KestrinModel, WithoutAnOverflowContainerUnknownNamesBecomeNotSetAndAreWrittenEmpty) {
    // Declared before anything is parsed and alive until the end of the test, so both the reads
    // and the writes below happen under it.
    WithoutOverflowContainer none;
    // The same text is used for both keys on purpose: "FAILED" is a known status but not a known
    // failure stage, so one object shows both outcomes.
    const JsonValue json = Parse(R"({"failureStage":"FAILED","status":"FAILED"})");
    CodeScanSummary scan(json.View());
    // The flag records that the key was present, not that its value was recognised. That is why
    // the member is still written further down, although it holds NOT_SET.
    EXPECT_TRUE(scan.FailureStageHasBeenSet());
    EXPECT_EQ(scan.GetFailureStage(), ScanFailureStage::NOT_SET);
    EXPECT_EQ(scan.GetStatus(), ScanStatus::FAILED);
    // NOT_SET has no name to write, so the value becomes an empty string under its key. The keys
    // also change places, because status is declared before failureStage.
    EXPECT_EQ(Written(scan), R"({"status":"FAILED","failureStage":""})");

    // The unknown name comes first, so the checks below show that it does not stop the reading of
    // the known name after it.
    const JsonValue reasons = Parse(R"({"failureReasons":["SOMETHING_NEW","ISSUE_NOT_FOUND"]})");
    IssuePatchDelivery delivery(reasons.View());
    // An unknown name keeps its place in the list instead of being skipped. ASSERT is needed
    // because the next lines index into the list.
    ASSERT_EQ(delivery.GetFailureReasons().size(), 2u);
    EXPECT_EQ(delivery.GetFailureReasons()[0], DeliveryReason::NOT_SET);
    // Pins the integer behind ISSUE_NOT_FOUND, so renumbering the enumeration fails here even if
    // the name still converts correctly.
    EXPECT_EQ(static_cast<int>(delivery.GetFailureReasons()[1]), 53);
    // Writing keeps the element count and the order: the unknown first entry becomes "" and the
    // second keeps its name.
    EXPECT_EQ(Written(delivery), R"({"failureReasons":["","ISSUE_NOT_FOUND"]})");
}

// Each object here is read twice, the second time by assigning to an object that already holds
// data. Assignment from JSON thus adds to the object and does not reset it; code that wants only
// the new content has to start from a fresh object.
TEST(KestrinModel, SecondReadAppendsListsMergesMapsAndKeepsAbsentMembers) {
    // A structure: lists appended, maps merged (new keys inserted, present keys overwritten),
    // nested structures read in place, strings replaced only where the new object has them.
    ValidationEvidenceBody body(Parse(R"({"exploitArtifact":{"payload":"p1","headers":{"b":"1","B":"2"}},)"
                                      R"("attackFlowsConfirmed":["f1"],"executedProof":{"code":{"proofCode":[{"content":"c1"}]}}})")
                                    .View());
    // The second text leaves out "payload" and repeats the header key "b", which covers a kept
    // member and an overwritten map entry in one read. The temporary value lives until the end of
    // the full statement, so the view stays valid while it is read.
    body = Parse(R"({"exploitArtifact":{"headers":{"a":"3","b":"4"},"targetUrl":"u"},"attackFlowsConfirmed":["f2"],)"
                 R"("executedProof":{"code":{"proofCode":[{"content":"c2"}]},"output":{"consoleOutput":"out"}}})")
               .View();
    const auto& artifact = body.GetExploitArtifact();
    // Present only in the first text, so it survives the second read.
    EXPECT_EQ(artifact.GetPayload(), "p1");
    EXPECT_EQ(artifact.GetTargetUrl(), "u");
    // Traced by key: "b" goes from "1" to "4", "B" is untouched because keys are case-sensitive,
    // and "a" is inserted.
    EXPECT_EQ(artifact.GetHeaders(), (std::map<std::string, std::string>{{"B", "2"}, {"a", "3"}, {"b", "4"}}));
    EXPECT_EQ(body.GetAttackFlowsConfirmed(), (std::vector<std::string>{"f1", "f2"}));
    // The list lies three levels down, under executedProof, code and proofCode. If any of those
    // levels were replaced by a new object instead of being read in place, the size would be 1.
    ASSERT_EQ(body.GetExecutedProof().GetCode().GetProofCode().size(), 2u);
    EXPECT_EQ(body.GetExecutedProof().GetCode().GetProofCode()[1].GetContent(), "c2");
    EXPECT_EQ(body.GetExecutedProof().GetOutput().GetConsoleOutput(), "out");
    // The merged object is written like one read in a single pass, with the members of both reads
    // in declaration order.
    EXPECT_EQ(Written(artifact), R"({"payload":"p1","targetUrl":"u","headers":{"B":"2","a":"3","b":"4"}})");

    // A result: the same rules under the protocol result, the code from the latest read and the
    // request id kept when the latest answer has none.
    GetCodeFindingResult finding(Protocol(
        R"({"title":"a","lineNumber":3,"cweIds":["C1"],"vulnerabilities":[{"title":"v1"}],"affectedPackages":[{"name":"top"}],)"
        R"("validation":{"verdict":"FALSE_POSITIVE","mitigatingControls":["m1"],"evidence":[{"file":"f1"}]},)"
        R"("posture":{"control":"c","checks":[{"uid":"k1"}]}})",
        {{"x-zelq-requestid", "r-1"}}, 200));
    // This answer omits lineNumber, verdict, mitigatingControls, control and the request id
    // header, so the checks below can tell kept members from replaced ones.
    finding = Protocol(
        R"({"title":"b","cweIds":["C2"],"vulnerabilities":[{"title":"v2","affectedPackages":[{"name":"inner"}]}],)"
        R"("validation":{"evidence":[{"file":"f2"}]},"posture":{"checks":[{"uid":"k2"}]}})",
        {{"x-other", "x"}}, 206);
    EXPECT_EQ(finding.GetTitle(), "b");
    // Absent from the second payload, so the 3 of the first read stays.
    EXPECT_EQ(finding.GetLineNumber(), 3);
    // Neither payload has the key, so repeated reading must not set the flag.
    EXPECT_FALSE(finding.EndLineHasBeenSet());
    EXPECT_EQ(finding.GetCweIds(), (std::vector<std::string>{"C1", "C2"}));
    ASSERT_EQ(finding.GetVulnerabilities().size(), 2u);
    // The inner list belongs to the second vulnerability alone. Its package must not end up in the
    // result's own affectedPackages, which is checked next.
    EXPECT_EQ(finding.GetVulnerabilities()[1].GetAffectedPackages().size(), 1u);
    ASSERT_EQ(finding.GetAffectedPackages().size(), 1u);  // the result's own list is separate
    EXPECT_EQ(finding.GetAffectedPackages()[0].GetName(), "top");
    // The second "validation" object holds only evidence, so the verdict from the first one must
    // remain.
    EXPECT_EQ(finding.GetValidation().GetVerdict(), FindingVerdict::FALSE_POSITIVE);
    EXPECT_EQ(finding.GetValidation().GetMitigatingControls(), (std::vector<std::string>{"m1"}));
    ASSERT_EQ(finding.GetValidation().GetEvidence().size(), 2u);
    EXPECT_EQ(finding.GetValidation().GetEvidence()[1].GetFile(), "f2");
    EXPECT_EQ(finding.GetPosture().GetControl(), "c");
    EXPECT_EQ(finding.GetPosture().GetChecks().size(), 2u);
    // The second answer carries only "x-other", so there is nothing to overwrite the earlier id
    // with.
    EXPECT_EQ(finding.GetRequestId(), "r-1");
    EXPECT_TRUE(finding.RequestIdHasBeenSet());
    // Unlike the request id, the status code comes with every protocol result, so the latest one
    // wins: 206 replaces 200.
    EXPECT_EQ(finding.GetHttpResponseCode(), 206);
}

TEST(KestrinModel, ResultsReadOnlyPresentKeysAndTheRequestIdHeader) {
    // Without "scan" and without the request id header: nothing set but the status code.
    GetCodeScanResult scan(Protocol(R"({"other":{"scanRunId":"x"}})", {{"X-Zelq-RequestId", "wrong case"}}, 200));
    // The payload does contain a scanRunId, but under "other", so the reader must not pick up scan
    // data from an unrelated key.
    EXPECT_FALSE(scan.ScanHasBeenSet());
    // The getter can be called on an unset member and gives a default object whose own flags are
    // all clear, at least for the one checked here.
    EXPECT_FALSE(scan.GetScan().ScanRunIdHasBeenSet());
    // The header name is matched exactly in lower case, so the mixed-case key given above does not
    // count as the request id.
    EXPECT_FALSE(scan.RequestIdHasBeenSet());
    EXPECT_EQ(scan.GetRequestId(), "");
    EXPECT_EQ(scan.GetHttpResponseCode(), 200);

    // A bodyless success carries a null payload.
    ListCodeScansResult none(ProtocolResult(JsonValue().AsNull(), {{"x-zelq-requestid", "r-0"}}, 200));
    // Reading a null payload acts like reading an object without keys: no flag is set and nothing
    // fails.
    EXPECT_FALSE(none.ScansHasBeenSet());
    EXPECT_FALSE(none.NextTokenHasBeenSet());
    // The id comes from the headers, so it is available even when there is no body.
    EXPECT_EQ(none.GetRequestId(), "r-0");

    // Differs from the null payload above in one respect: the list is empty in both, and only the
    // flag tells "no scans returned" from "no list returned".
    ListCodeScansResult empty(Protocol(R"({"scans":[]})", {}, 200));
    EXPECT_TRUE(empty.ScansHasBeenSet());
    EXPECT_TRUE(empty.GetScans().empty());
    EXPECT_FALSE(empty.NextTokenHasBeenSet());

    // An empty nested object sets the member's flag and none of its own.
    GetEnvironmentResult environment(Protocol(R"({"configuration":{},"updatedAt":"not a time"})", {}, 200));
    // Presence at one level says nothing about the levels below, so callers have to test the flag
    // of each level they rely on.
    EXPECT_TRUE(environment.ConfigurationHasBeenSet());
    EXPECT_FALSE(environment.GetConfiguration().CodeConfigurationHasBeenSet());
    EXPECT_TRUE(environment.UpdatedAtHasBeenSet());  // set even when the text does not parse

    // A JSON string under "k8ClusterRole" is the member's text; another JSON type still sets it.
    GetCollectorResult collector(Protocol(R"({"k8ClusterRole":"role text"})", {}, 200));
    EXPECT_EQ(collector.GetK8ClusterRole(), "role text");
    GetCollectorResult objectRole(Protocol(R"({"k8ClusterRole":{"roleKelm":"r"}})", {}, 200));
    EXPECT_TRUE(objectRole.K8ClusterRoleHasBeenSet());

    // The 21 summary keys fill the same members of the full record and nothing else.
    const std::string summaryKeys =
        R"({"findingId":"f","findingKelm":"k","environmentId":"e","source":"s","sourceFindingId":"sf",)"
        R"("reportedAt":"2024-01-02T03:04:05Z","status":"SUBMITTED","statusUpdatedAt":"2024-01-02T03:04:06Z",)"
        R"("createdAt":"2024-01-02T03:04:07Z","scanRunId":"r","statusMessage":"m","discardReason":"PROCESSING_FAILED",)"
        R"("discardReasoning":"dr","duplicateOfIssueId":"d","createdIssueId":"c","completedAt":"2024-01-02T03:04:08Z",)"
        R"("type":"KESTRIN_CODE_VULN","title":"t","severity":"OTHER","category":"cat","filePath":"p"})";
    // The text lists its keys in the declaration order of FindingSummary. This lets the same
    // string serve as both input and expected output; reordering the literal would break the
    // comparison.
    const FindingSummary summary(Parse(summaryKeys).View());
    EXPECT_EQ(Written(summary), summaryKeys);
    // Reads the very same text into the larger record, so the summary object can serve as the
    // source of the expected values.
    const GetCodeFindingResult full(Protocol(summaryKeys, {}, 200));
    EXPECT_EQ(full.GetFindingId(), summary.GetFindingId());
    EXPECT_EQ(full.GetDiscardReason(), summary.GetDiscardReason());
    EXPECT_EQ(full.GetSeverity(), summary.GetSeverity());
    // Pins the integer behind OTHER, which the comparison of the two getters alone would not
    // notice changing.
    EXPECT_EQ(static_cast<int>(full.GetSeverity()), 8);
    EXPECT_EQ(full.GetCompletedAt(), summary.GetCompletedAt());
    EXPECT_EQ(full.GetFilePath(), "p");
    // From here on the members belong to the full record alone. Each flag must stay clear, as a
    // set one would mean that a summary key had been read into the wrong member.
    EXPECT_FALSE(full.SummaryHasBeenSet());
    EXPECT_FALSE(full.CweIdsHasBeenSet());
    EXPECT_FALSE(full.ValidationHasBeenSet());
    EXPECT_FALSE(full.PostureHasBeenSet());
    EXPECT_FALSE(full.LineNumberHasBeenSet());
    EXPECT_FALSE(full.FirstSeenAtHasBeenSet());
}

TEST(KestrinModel, WritersWriteSetMembersEvenWhenEmptyAndNothingElse) {
    // The writer decides by flag, not by value, so each setter below is given a value that looks
    // empty: "", NOT_SET, 0 and false.
    SignalExploitability exploitability;
    EXPECT_EQ(Written(exploitability), "{}");
    // Set first but written last, which shows that the output follows declaration order and not
    // the order of the calls.
    exploitability.SetSourceValidationArtifactId("");
    exploitability.SetVerdict(ExploitabilityVerdict::NOT_SET);
    exploitability.SetHighestLayerReached(0);
    exploitability.SetReachedCrownJewels(false);
    // All four keys appear with their empty values. Skipping zero or false would make an explicit
    // value indistinguishable from one that was not given.
    EXPECT_EQ(Written(exploitability),
              R"({"verdict":"","reachedCrownJewels":false,"highestLayerReached":0,"sourceValidationArtifactId":""})");

    PatchDelivery delivery;
    // A default-constructed time still counts as set and is written.
    delivery.SetUpdatedAt(Vexa::Utils::DateTime());
    delivery.SetTarget(DestinationTarget());
    // Kept in a named value because several views are taken from it below.
    const JsonValue written = delivery.Jsonize();
    // The expected text is made with the same formatter, so the test does not depend on how a
    // default time is spelled.
    EXPECT_EQ(written.View().GetString("updatedAt"),
              Vexa::Utils::DateTime().ToGmtString(Vexa::Utils::DateFormat::ISO_8601));
    // An object with no members set is still written as {} once it has been assigned to its
    // parent.
    EXPECT_EQ(written.View().GetObject("target").WriteCompact(), "{}");
    // The status was not set, so its key is missing altogether and not present with an empty name.
    EXPECT_FALSE(written.View().ValueExists("status"));

    KubernetesClusterRoleUpdate update;
    EXPECT_EQ(Written(update), "{}");
    // Assigning an empty configuration is enough to turn {} into {"set":{}}.
    update.SetSet(KubernetesClusterRoleConfiguration());
    EXPECT_EQ(Written(update), R"({"set":{}})");

    ValidationExploitArtifact artifact;
    // Added in the order x-b, X-A, x-a, but written in byte order: 'X' (0x58) sorts before 'x'
    // (0x78), and "x-a" before "x-b". X-A and x-a remain two entries because the map does not fold
    // case.
    artifact.AddHeaders("x-b", "2").AddHeaders("X-A", "1").AddHeaders("x-a", "3");
    EXPECT_EQ(Written(artifact), R"({"headers":{"X-A":"1","x-a":"3","x-b":"2"}})");

    // A request document: written when it holds a value, left out when null.
    CreateCodeFindingRequest request;
    // A default document is null. Here calling the setter is not enough to have the key written,
    // unlike the empty members above.
    request.SetOcsfDocument(Vexa::Utils::Document());
    request.SetClientToken("t");
    // The payload is parsed again and rewritten compactly, so the comparison does not depend on
    // the whitespace SerializePayload() uses.
    EXPECT_EQ(JsonValue(request.SerializePayload()).View().WriteCompact(), R"({"clientToken":"t"})");
    // Replaces the null document on the same request. Only a null at the top level leaves the key
    // out; the null nested under "a" is content and has to be kept.
    request.SetOcsfDocument(Vexa::Utils::Document(std::string(R"([1,{"a":null}])")));
    EXPECT_EQ(JsonValue(request.SerializePayload()).View().WriteCompact(), R"({"ocsfDocument":[1,{"a":null}],"clientToken":"t"})");
}

TEST(KestrinModel, TheRemoveMarkerWorksByPresenceWhateverItsKeyHolds) {
    using Vexa::Kestrin::Model::KubernetesClusterRoleUpdate;
    // Covers an empty object, null, a string and an array. The null case matters most: a reader
    // that tested the value instead of the key could take it for absent.
    for (const char* text : {R"({"remove":{}})", R"({"remove":null})", R"({"remove":"yes"})", R"({"remove":[1]})"}) {
        const Vexa::Utils::Json::JsonValue json{std::string(text)};
        const KubernetesClusterRoleUpdate update(json.View());
        EXPECT_TRUE(update.RemoveHasBeenSet()) << text;
        // The marker stores only that it was present, so whatever the key held is replaced by an
        // empty object on writing.
        EXPECT_EQ(update.Jsonize().View().WriteCompact(), R"({"remove":{}})") << text;
    }
    // The control case: without the key the marker stays clear, so the loop above cannot pass
    // merely because the flag is always set.
    const Vexa::Utils::Json::JsonValue absent{std::string("{}")};
    EXPECT_FALSE(KubernetesClusterRoleUpdate(absent.View()).RemoveHasBeenSet());
}
