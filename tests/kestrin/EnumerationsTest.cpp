// Enumerations of the Kestrin model: every modelled name maps to its position (1..N) and back,
// each enumeration answers from its own names, names match exactly, and names outside the model
// go through the core's overflow container.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/kestrin/model/ArtifactHttpMethod.h>
#include <vexa/kestrin/model/CollectorStatus.h>
#include <vexa/kestrin/model/CollectorType.h>
#include <vexa/kestrin/model/DeliveryReason.h>
#include <vexa/kestrin/model/DeliveryStatus.h>
#include <vexa/kestrin/model/EnvironmentStatus.h>
#include <vexa/kestrin/model/ExploitEffect.h>
#include <vexa/kestrin/model/ExploitabilityVerdict.h>
#include <vexa/kestrin/model/FindingBlockingReason.h>
#include <vexa/kestrin/model/FindingDiscardReason.h>
#include <vexa/kestrin/model/FindingOcsfClass.h>
#include <vexa/kestrin/model/FindingSeverityAdjustment.h>
#include <vexa/kestrin/model/FindingSeverityId.h>
#include <vexa/kestrin/model/FindingStatus.h>
#include <vexa/kestrin/model/FindingType.h>
#include <vexa/kestrin/model/FindingVerdict.h>
#include <vexa/kestrin/model/FlowVerdictValue.h>
#include <vexa/kestrin/model/GitLabTargetType.h>
#include <vexa/kestrin/model/GitLabTokenRotation.h>
#include <vexa/kestrin/model/IntegrationAuthorizationProviderType.h>
#include <vexa/kestrin/model/IntegrationType.h>
#include <vexa/kestrin/model/IssueArtifactType.h>
#include <vexa/kestrin/model/IssueEvidenceAvailability.h>
#include <vexa/kestrin/model/IssuePatchDeliveryStatus.h>
#include <vexa/kestrin/model/IssuePhase.h>
#include <vexa/kestrin/model/IssueSeverity.h>
#include <vexa/kestrin/model/IssueStatus.h>
#include <vexa/kestrin/model/IssueStatusReason.h>
#include <vexa/kestrin/model/OAuthCodeChallengeMethod.h>
#include <vexa/kestrin/model/PatchCreationPolicy.h>
#include <vexa/kestrin/model/PatchFormat.h>
#include <vexa/kestrin/model/ScanFailureStage.h>
#include <vexa/kestrin/model/ScanOrigin.h>
#include <vexa/kestrin/model/ScanStatus.h>
#include <vexa/kestrin/model/SignalAccessLevel.h>
#include <vexa/kestrin/model/SignalAttackerGains.h>
#include <vexa/kestrin/model/SignalBand.h>
#include <vexa/kestrin/model/SignalBasis.h>
#include <vexa/kestrin/model/SignalBlastRadius.h>
#include <vexa/kestrin/model/SignalDimension.h>
#include <vexa/kestrin/model/SignalStrength.h>
#include <vexa/kestrin/model/SignalTargetValue.h>
#include <vexa/kestrin/model/ValidationConfidenceTier.h>
#include <vexa/kestrin/model/ValidationTerminalStatus.h>

#include "EnumerationTable.h"

#include <string>
#include <vector>

using namespace Vexa::Kestrin::Model;

namespace {

using VexaTest::EnumCase;
using VexaTest::WithoutOverflowContainer;
// Shortens the shared table macro for the rows below. In each row the first argument is the
// enumeration's type and the rest are its wire names in model order, so the names have no numbers
// beside them and their place in the list is what gets tested.
#define KESTRIN_ENUM VEXA_TEST_ENUM

// The one table every test in these enumerations draws on, holding for each enumeration its names
// and a way to call its own forName and nameFor. The order inside a row is the expectation: a
// name's position counts from 1, so in CollectorStatus "ACTIVE" is 1 and "PENDING_DELETION" is 2.
// Putting a name in the middle of a row moves every later name up by one, which must match the
// enumerators in the model header. A new enumeration needs its header included above, a row here,
// and new totals in the first test.
const std::vector<EnumCase>& Enumerations() {
    // A function-local static is built on the first call and then reused, so the tests share one
    // table and no initialisation at program start depends on the order of other globals.
    static const std::vector<EnumCase> cases{
        KESTRIN_ENUM(ArtifactHttpMethod,
            "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"),
        KESTRIN_ENUM(CollectorStatus,
            "ACTIVE", "PENDING_DELETION"),
        KESTRIN_ENUM(CollectorType,
            "VEXA_COLLECTOR"),
        KESTRIN_ENUM(DeliveryReason,
            "ARTIFACT_READ_FAILED", "ARTIFACT_SOURCE_MISMATCH", "ARTIFACT_SOURCE_MISSING", "BUILD_NOT_FOUND",
            "BUILD_READ_FAILED", "BUILD_RESULT_SCOPE_MISMATCH", "DELIVERY_NOT_CONFIGURED",
            "DELIVERY_SOURCE_KIND_CHANGED", "DUPLICATE_LOGICAL_REPOSITORY", "DUPLICATE_OR_INVALID_REPOSITORY",
            "ENVIRONMENT_DELETED", "ENVIRONMENT_NOT_ACTIVE", "ENVIRONMENT_NOT_FOUND", "ENVIRONMENT_READ_FAILED",
            "BRAMO_ACCESS_DENIED", "BRAMO_SOURCE_PREFIX_OVERLAP", "SOURCE_INTEGRATION_UNRESOLVED",
            "SOURCE_INTEGRATION_READ_FAILED", "SOURCE_INTEGRATION_INVALID", "SOURCE_INTEGRATION_CHANGED",
            "EXPORT_CREDENTIALS_MISSING", "EXPORT_CREDENTIAL_EXPIRY_INVALID", "EXPORT_DESTINATION_INVALID",
            "EXPORT_EXISTING_OBJECT_MISMATCH", "EXPORT_PUT_FAILED", "EXPORT_RECONCILIATION_READ_FAILED",
            "EXPORT_ROLE_ASSUMPTION_FAILED", "GITHUB_ACCESS_DENIED", "GITHUB_BASE_NOT_FOUND",
            "GITHUB_BRANCH_CONFLICT", "GITHUB_NOT_FOUND", "GITHUB_RATE_LIMITED", "GITHUB_REPOSITORY_CHANGED",
            "GITHUB_REPOSITORY_NOT_FOUND", "GITHUB_REQUEST_FAILED", "GITHUB_REQUEST_REJECTED",
            "GITHUB_RESPONSE_INVALID", "GREEN_ATTEMPT_NOT_SUCCESSFUL", "GREEN_COMPLETION_NOT_OBSERVED",
            "PATCH_NOT_SELECTED", "INCOMPLETE_SOURCE_REFERENCE", "INVALID_ARCHIVE_DIGEST", "INVALID_ARTIFACT_SOURCE",
            "INVALID_COMPLETED_MANIFEST", "INVALID_EXPORT_RECEIPT", "INVALID_GITHUB_PROVENANCE",
            "INVALID_BRAMO_DESTINATION", "INVALID_SERVICE_RECEIPT", "INVALID_SOURCE_INVENTORY",
            "INVALID_SOURCE_MANIFEST", "INVALID_SOURCE_REFERENCE", "ISSUE_INTEGRITY_FAILURE", "ISSUE_NOT_FOUND",
            "MANIFEST_INVENTORY_MISMATCH", "MANIFEST_PROVENANCE_CHANGED", "MANIFEST_REPOSITORY_SET_MISMATCH",
            "MANIFEST_SCOPE_OR_VERSION_MISMATCH", "MISSING_BUILD_RESULT", "MISSING_COMPLETED_MANIFEST",
            "MISSING_RESULT_DIGEST", "MISSING_SOURCE_MANIFEST", "MISSING_SOURCE_TARGET", "PATCH_NOT_APPLICABLE",
            "PATCH_STORAGE_IDENTITY_MISSING", "PATCH_UNSUPPORTED", "PUBLICATION_OUTCOME_UNKNOWN_AFTER_RETRY_LIMIT",
            "PUBLISHER_DEADLINE_EXCEEDED", "RESULT_COMPLETED_MANIFEST_MISMATCH", "RESULT_SOURCE_BINDING_MISMATCH",
            "SERVICE_COPY_DIGEST_MISMATCH", "SERVICE_OBJECT_READ_FAILED", "SERVICE_OBJECT_TOO_LARGE",
            "SERVICE_RECEIPT_OUTSIDE_ISSUE", "SOURCE_OBJECT_DIGEST_MISMATCH", "SOURCE_REFERENCE_OUTSIDE_BUILD",
            "SOURCE_TARGET_BUILD_MISMATCH", "UNKNOWN_REPOSITORY", "UNKNOWN_SOURCE_PROVIDER",
            "UNSUPPORTED_ENVIRONMENT_SCHEMA", "github_destination_not_enabled", "patch_creation_policy_disabled"),
        KESTRIN_ENUM(DeliveryStatus,
            "PENDING", "SUCCEEDED", "FAILED", "SKIPPED", "ABANDONED"),
        KESTRIN_ENUM(EnvironmentStatus,
            "ACTIVE"),
        KESTRIN_ENUM(ExploitEffect,
            "DATA_LEAKED", "ERROR_REVEALED", "BEHAVIOR_CHANGED", "NO_EFFECT"),
        KESTRIN_ENUM(ExploitabilityVerdict,
            "EXPLOITABLE", "NOT_EXPLOITABLE", "UNCERTAIN"),
        KESTRIN_ENUM(FindingBlockingReason,
            "UNREACHABLE", "PROTECTED", "MISCLASSIFIED", "EXCLUDED", "NOT_FEASIBLE", "RISK_MITIGATED", "NONE"),
        KESTRIN_ENUM(FindingDiscardReason,
            "SCANNER_VALIDATED_FALSE_POSITIVE", "SCANNER_NEEDS_REVIEW", "FALSE_POSITIVE_VALIDATED_AGAINST_CONTEXT",
            "DUPLICATE_OF_OPEN_ISSUE", "DUPLICATE_OF_CLOSED_ISSUE", "COMPENSATING_CONTROL_PRESENT", "OUT_OF_SCOPE",
            "INSUFFICIENT_EVIDENCE", "PROCESSING_FAILED", "SOURCE_REPO_NOT_FOUND"),
        KESTRIN_ENUM(FindingOcsfClass,
            "VULNERABILITY_FINDING", "APPLICATION_SECURITY_POSTURE_FINDING"),
        KESTRIN_ENUM(FindingSeverityAdjustment,
            "CRITICAL", "HIGH", "MEDIUM", "LOW", "INFORMATIONAL", "UNCHANGED"),
        KESTRIN_ENUM(FindingSeverityId,
            "UNKNOWN", "INFORMATIONAL", "LOW", "MEDIUM", "HIGH", "CRITICAL", "FATAL", "OTHER"),
        KESTRIN_ENUM(FindingStatus,
            "SUBMITTED", "VALIDATING", "CONFIRMED", "DISCARDED"),
        KESTRIN_ENUM(FindingType,
            "KESTRIN_CODE_VULN", "CUSTOMER_CODE_VULN"),
        KESTRIN_ENUM(FindingVerdict,
            "TRUE_POSITIVE", "FALSE_POSITIVE", "BENIGN_TRUE_POSITIVE", "NEEDS_REVIEW"),
        KESTRIN_ENUM(FlowVerdictValue,
            "CONFIRMED", "DENIED", "INCONCLUSIVE"),
        KESTRIN_ENUM(GitLabTargetType,
            "GROUP", "PROJECT"),
        KESTRIN_ENUM(GitLabTokenRotation,
            "AUTOMATIC", "NONE"),
        KESTRIN_ENUM(IntegrationAuthorizationProviderType,
            "GITHUB"),
        KESTRIN_ENUM(IntegrationType,
            "GITHUB", "GITLAB", "BRAMO"),
        KESTRIN_ENUM(IssueArtifactType,
            "EVIDENCE", "AGENT_COMMUNICATION", "VALIDATION_EVIDENCE", "REMEDIATION_PROPOSAL", "DECISION", "PATCH"),
        KESTRIN_ENUM(IssueEvidenceAvailability,
            "NONE", "AVAILABLE"),
        KESTRIN_ENUM(IssuePatchDeliveryStatus,
            "PENDING", "SUCCEEDED", "FAILED", "SKIPPED"),
        KESTRIN_ENUM(IssuePhase,
            "VALIDATION", "PRIORITIZATION", "REMEDIATION"),
        KESTRIN_ENUM(IssueSeverity,
            "LOW", "MEDIUM", "HIGH", "CRITICAL"),
        KESTRIN_ENUM(IssueStatus,
            "CREATED", "IN_PROGRESS", "COMPLETED", "FAILED"),
        KESTRIN_ENUM(IssueStatusReason,
            "INTERNAL_ERROR", "REMEDIATION_FAILED"),
        KESTRIN_ENUM(OAuthCodeChallengeMethod,
            "S256"),
        KESTRIN_ENUM(PatchCreationPolicy,
            "ENABLED", "DISABLED"),
        KESTRIN_ENUM(PatchFormat,
            "GIT_MAILBOX_PATCH", "GIT_BINARY_DIFF", "GIT_DIFF"),
        KESTRIN_ENUM(ScanFailureStage,
            "SUBMITTED", "WAITING_FOR_BUILD", "BUILDING", "WAITING_FOR_SCAN", "SCANNING"),
        KESTRIN_ENUM(ScanOrigin,
            "MANUAL", "SCHEDULED"),
        KESTRIN_ENUM(ScanStatus,
            "SUBMITTED", "WAITING_FOR_BUILD", "BUILDING", "WAITING_FOR_SCAN", "SCANNING", "SUCCEEDED", "FAILED"),
        KESTRIN_ENUM(SignalAccessLevel,
            "NONE", "ANY_AUTHENTICATED", "PRIVILEGED"),
        KESTRIN_ENUM(SignalAttackerGains,
            "EXECUTE", "MODIFY_PRIVILEGED", "MODIFY_DATA", "MODIFY_COSMETIC", "READ", "NEITHER"),
        KESTRIN_ENUM(SignalBand,
            "VERY_LOW", "LOW", "MODERATE", "HIGH"),
        KESTRIN_ENUM(SignalBasis,
            "CODE", "GRAPH", "FINDING", "INFERRED", "NO_EVIDENCE_DEFAULT"),
        KESTRIN_ENUM(SignalBlastRadius,
            "CROSS_TENANT", "OTHER_USERS_IN_TENANT", "OWN_SCOPE"),
        KESTRIN_ENUM(SignalDimension,
            "EXPLOITABILITY", "BLAST_RADIUS", "NETWORK_EXPOSURE", "PRECONDITION", "CODE_CONTEXT",
            "LIKELIHOOD_ASSESSMENT", "IMPACT_ASSESSMENT"),
        KESTRIN_ENUM(SignalStrength,
            "NONE", "WEAK", "MODERATE", "STRONG"),
        KESTRIN_ENUM(SignalTargetValue,
            "HIGH", "MEDIUM", "LOW"),
        KESTRIN_ENUM(ValidationConfidenceTier,
            "SOURCE_READ", "STATIC_PROVEN", "BUILD_PROVEN", "RUNTIME_PROVEN"),
        KESTRIN_ENUM(ValidationTerminalStatus,
            "COMPLETED", "FAILED", "NO_SOURCE_AVAILABLE", "PARTIAL"),
    };
    // Returning the static by reference keeps the result valid after the call and avoids copying
    // 246 names on each lookup.
    return cases;
}

// Looks a row up by the enumeration's type name as text, for example Find("ScanStatus"). The text
// has to match a type listed in the table above, since the compiler can't check it.
const EnumCase& Find(const std::string& type) { return VexaTest::FindEnum(Enumerations(), type); }

// Computes the value expected for a name outside the model. With an overflow container present,
// forName answers this hash in place of a position, so the tests can state the expected number
// without asking the code under test.
int Hash(const std::string& name) { return VexaTest::EnumHash(name); }

}  // namespace

// Runs the whole table in both directions, name to position and position to name, then pins the
// table's size so that a row or name dropped by accident is noticed even though everything left
// still passes.
TEST(KestrinEnumerations, EveryNameMapsToItsPositionAndBack) {
    // Fatal on purpose: without a container, names outside the model answer 0 instead of their
    // hash, so the rest of the test would run under other conditions than it means to.
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // The helper returns how many names it went through. DeliveryReason alone gives 81 of the 246,
    // the other 43 enumerations the remaining 165. Adding or removing a modelled name changes this
    // number too.
    EXPECT_EQ(VexaTest::ExpectEveryNameMapsToItsPositionAndBack(Enumerations()), 246u);
    // Counts rows, not names: one per enumeration. The names total alone could hide an enumeration
    // that was lost while another gained as many names.
    EXPECT_EQ(Enumerations().size(), 44u);
}

// The same word sits at different positions in different enumerations, so an answer taken from a
// neighbour's table shows up here as a wrong number. These positions are written by hand and don't
// depend on the order in the table above.
TEST(KestrinEnumerations, SharedNamesTakeTheirPositionInEachEnumeration) {
    // Each row is enumeration, name, position. "FAILED" is 7 in ScanStatus, after six earlier
    // states, but 4 in IssueStatus and 2 in ValidationTerminalStatus. The DeliveryReason rows take
    // one name from the middle of the long list and its last two, so a name missing or added
    // before them shifts at least one of the numbers.
    VexaTest::ExpectNamesAt(Enumerations(), {
        {"ScanStatus", "FAILED", 7},
        {"DeliveryStatus", "FAILED", 3},
        {"IssuePatchDeliveryStatus", "FAILED", 3},
        {"IssueStatus", "FAILED", 4},
        {"ValidationTerminalStatus", "FAILED", 2},
        {"FindingBlockingReason", "NONE", 7},
        {"GitLabTokenRotation", "NONE", 2},
        {"IssueEvidenceAvailability", "NONE", 1},
        {"SignalAccessLevel", "NONE", 1},
        {"SignalStrength", "NONE", 1},
        {"FindingSeverityId", "HIGH", 5},
        {"SignalTargetValue", "HIGH", 1},
        {"ScanFailureStage", "SCANNING", 5},
        {"DeliveryReason", "PATCH_NOT_SELECTED", 40},
        {"DeliveryReason", "github_destination_not_enabled", 80},
        {"DeliveryReason", "patch_creation_policy_disabled", 81},
    });
    // The enumerators are named as the names read.
    EXPECT_EQ(static_cast<int>(ScanStatus::FAILED), 7);
    // This enumerator keeps the lower case of its wire name, and as the last of the DeliveryReason
    // names its number equals the length of that list.
    EXPECT_EQ(static_cast<int>(DeliveryReason::patch_creation_policy_disabled), 81);
    // Zero is kept for "no value", which is why modelled positions begin at 1. EVIDENCE, the first
    // artifact type, is therefore 1 and not 0.
    EXPECT_EQ(static_cast<int>(IssueArtifactType::NOT_SET), 0);
}

// Follows names the model doesn't know through three states: with the container, with it taken
// away, and with it back. The steps depend on each other, because the value computed at the start
// is asked for again in the later states.
TEST(KestrinEnumerations, NamesOutsideTheModelGoThroughTheOverflowContainer) {
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // Exact matching: the upper-case form of a lower-case wire name is a name outside the model.
    const std::string shouted = "PATCH_CREATION_POLICY_DISABLED";
    // Reading the name does two things here: it returns the number and it stores the text in the
    // container under that number. The nameFor check further down relies on this call having come
    // first.
    const int value = Find("DeliveryReason").forName(shouted);
    // An unknown name's number is its hash, so equal text gives an equal number whichever
    // enumeration reads it.
    EXPECT_EQ(value, Hash(shouted));
    // 81 is the position of the lower-case form. Getting it here would mean that names were
    // compared without regard to case.
    EXPECT_NE(value, 81);
    // The value isn't a position from 1 to 81, so the text has to come from the container, and it
    // comes back exactly as it was read, in upper case.
    EXPECT_EQ(Find("DeliveryReason").nameFor(value), shouted);

    // A name of another enumeration is outside this one; one-name enumerations take their name only.
    for (const char* type : {"CollectorType", "EnvironmentStatus", "IntegrationAuthorizationProviderType",
                             "OAuthCodeChallengeMethod", "ScanFailureStage"}) {
        // Three near misses for each of the five types, 15 pairs in all: a name modelled
        // elsewhere, a close variant of "S256", and "VEXA_COLLECTOR" in the wrong case.
        // ScanFailureStage is among the types because it shares its five names with ScanStatus but
        // doesn't have that enumeration's "FAILED".
        for (const std::string name : {"FAILED", "S512", "vexa_collector"}) {
            SCOPED_TRACE(std::string(type) + " " + name);
            // This has to run before the reverse lookup on the next line, since reading the name
            // is what puts it into the container.
            EXPECT_EQ(Find(type).forName(name), Hash(name));
            EXPECT_EQ(Find(type).nameFor(Hash(name)), name);
        }
    }
    // The counterpart to the loop: the exact name still gives its position after the near misses
    // were stored in the container.
    EXPECT_EQ(Find("CollectorType").forName("VEXA_COLLECTOR"), 1);
    EXPECT_EQ(Find("OAuthCodeChallengeMethod").forName("S256"), 1);

    {
        // Takes the container away for as long as this object lives. It needs a name, because an
        // unnamed temporary would be destroyed at the end of its own statement and the checks
        // below would run with the container in place.
        WithoutOverflowContainer none;
        EXPECT_EQ(Vexa::GetEnumOverflowContainer(), nullptr);
        // With nowhere to store the text, an unknown name reads as 0, the number of NOT_SET,
        // rather than as a hash that couldn't be turned back into a name.
        EXPECT_EQ(Find("DeliveryReason").forName(shouted), 0);
        // This value did give its name a few lines earlier. Now it gives an empty string, so the
        // text was held by the container and not by the enumeration.
        EXPECT_EQ(Find("DeliveryReason").nameFor(value), "");
        // "OTHER" is a modelled name, but of FindingSeverityId, so for CollectorType it counts as
        // unknown.
        EXPECT_EQ(Find("CollectorType").forName("OTHER"), 0);
        EXPECT_EQ(Find("CollectorType").nameFor(Hash("OTHER")), "");
        // Modelled names are unaffected.
        EXPECT_EQ(Find("DeliveryReason").forName("patch_creation_policy_disabled"), 81);
        // Positions 80 and 81 are the two lower-case names, so both directions are checked for
        // modelled names without any container.
        EXPECT_EQ(Find("DeliveryReason").nameFor(80), "github_destination_not_enabled");
        // NOT_SET has no wire name. Its empty string is the same answer an unknown number gets
        // here, so the text alone can't tell the two apart.
        EXPECT_EQ(Find("DeliveryReason").nameFor(0), "");
    }
    // With a container again, the name is stored when read and comes back from its value.
    EXPECT_EQ(Find("DeliveryReason").forName(shouted), value);
    // The name was read again on the line before, so this check doesn't depend on whether the
    // container kept what was stored before the block. The number is the same as at the start
    // because the hash depends on the text alone.
    EXPECT_EQ(Find("DeliveryReason").nameFor(value), shouted);
}
