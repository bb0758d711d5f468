// The CBOR shape codec as the SkyrellUlvar model uses it: byte-exact writer fixtures for every member
// kind, and readers fed definite and indefinite forms, foreign keys, duplicates, items of the wrong
// kind, damaged data (with its log line) and hostile nesting, on decoders built directly on bytes.

#include "SkyrellFixture.h"

#include "GeneratedTokens.h"

#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/skyrellulvar/model/AlertSummary.h>
#include <vexa/skyrellulvar/model/AccessGrant.h>
#include <vexa/skyrellulvar/model/Alert.h>
#include <vexa/skyrellulvar/model/ConflictException.h>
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
#include <vexa/skyrellulvar/model/CreateViewResult.h>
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
#include <vexa/skyrellulvar/model/DeleteViewResult.h>
#include <vexa/skyrellulvar/model/EdgeProperties.h>
#include <vexa/skyrellulvar/model/Field.h>
#include <vexa/skyrellulvar/model/GetAccessGrantRequest.h>
#include <vexa/skyrellulvar/model/NotificationTarget.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Vexa::SkyrellUlvar::Model;
using SkyrellTest::Canonical;
using SkyrellTest::Cbor;
using SkyrellTest::DecoderOn;
using SkyrellTest::Diag;
using SkyrellTest::FromHex;
using SkyrellTest::Hex;
using Vexa::Utils::DateTime;
using Vexa::Utils::Logging::LogLevel;

namespace {

using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

using SkyrellTest::Encode;

// A structure read from CBOR notation, on a decoder built directly on the bytes.
template <typename T>
T Read(const std::string& notation) {
    return T(DecoderOn(Cbor(notation)));
}

// The bytes a structure read from `bytes` writes back.
template <typename T>
std::string ReadAndWrite(const std::string& bytes) {
    return Encode(T(DecoderOn(bytes)));
}

// Expected hex, spaces free: "A1 <key> <value>".
std::string Bytes(const std::string& hex) { return Hex(FromHex(hex)); }

const char kWarningCountKey[] = "A1 6C 7761726E696E67436F756E74 ";

int Depth(const Field& field) {
    int deepest = 0;
    for (const auto& child : field.GetChildren()) deepest = std::max(deepest, Depth(child));
    return 1 + deepest;
}

// {"children": [{"children": [ ... {} ... ]}]}, `levels` maps deep.
std::string NestedFields(int levels) {
    std::string bytes;
    for (int i = 1; i < levels; ++i) bytes += FromHex("A1 68 6368696C6472656E 81");
    return bytes + FromHex("A0");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------------

TEST(SkyrellCodecWriter, MapHeadsCountTheSetMembersInDeclarationOrder) {
    ConflictException conflict;
    EXPECT_EQ(Hex(Encode(conflict)), "A0");
    conflict.SetResourceId("r");
    EXPECT_EQ(Hex(Encode(conflict)), Bytes("A1 6A 7265736F757263654964 61 72"));

    ConflictException twoMembers;
    twoMembers.SetErrorCode("e");  // set first, written after "message"
    twoMembers.SetMessage("m");
    EXPECT_EQ(Hex(Encode(twoMembers)), Bytes("A2 67 6D657373616765 61 6D 69 6572726F72436F6465 61 65"));

    // A string holding a NUL byte is written with its full length.
    ConflictException withNul;
    withNul.SetMessage(std::string("a\0b", 3));
    EXPECT_EQ(Hex(Encode(withNul)), Bytes("A1 67 6D657373616765 63 610062"));
    EXPECT_EQ(Read<ConflictException>(Diag(Encode(withNul))).GetMessage(), std::string("a\0b", 3));

    // A create without members set writes only the client token it made up for itself; every other
    // request without members writes the single byte 0xA0.
    const std::vector<std::string> createBodies{
        CreateAccessGrantRequest().SerializePayload(),
        CreateAccessProfileRequest().SerializePayload(),
        CreateAlertRequest().SerializePayload(),
        CreateDomainRequest().SerializePayload(),
        CreateDomainAccessGrantForOrganizationRequest().SerializePayload(),
        CreateDomainForOrganizationRequest().SerializePayload(),
        CreateIntegrationRequest().SerializePayload(),
        CreateUlvarDashboardRequest().SerializePayload(),
        CreateSpaceRequest().SerializePayload(),
        CreateViewRequest().SerializePayload(),
    };
    for (std::size_t i = 0; i < createBodies.size(); ++i) {
        EXPECT_EQ(Hex(VexaTest::MaskCborTokens(createBodies[i])), Hex(Cbor(R"({"clientToken": "<token>"})")))
            << "create " << i;
    }
    const std::vector<std::string> emptyBodies{
        CreateOneTimeDeepLinkCodeRequest().SerializePayload(),
        DeleteAccessGrantRequest().SerializePayload(),
        DeleteAccessProfileRequest().SerializePayload(),
        DeleteAlertRequest().SerializePayload(),
        DeleteDomainRequest().SerializePayload(),
        DeleteDomainAccessGrantForOrganizationRequest().SerializePayload(),
        DeleteDomainForOrganizationRequest().SerializePayload(),
        DeleteIntegrationRequest().SerializePayload(),
        DeleteUlvarDashboardRequest().SerializePayload(),
        DeleteSpaceRequest().SerializePayload(),
        DeleteViewRequest().SerializePayload(),
        GetAccessGrantRequest().SerializePayload(),
    };
    for (std::size_t i = 0; i < emptyBodies.size(); ++i) EXPECT_EQ(Hex(emptyBodies[i]), "A0") << "request " << i;
}

TEST(SkyrellCodecWriter, IntegersUseShortestHeadsAndReadBackUnchanged) {
    struct Case {
        long long value;
        const char* hex;
    };
    const Case cases[] = {
        {0, "00"},
        {23, "17"},
        {24, "18 18"},
        {255, "18 FF"},
        {256, "19 0100"},
        {65535, "19 FFFF"},
        {65536, "1A 00010000"},
        {4294967295LL, "1A FFFFFFFF"},
        {4294967296LL, "1B 0000000100000000"},
        {std::numeric_limits<long long>::max(), "1B 7FFFFFFFFFFFFFFF"},
        {-1, "20"},
        {-24, "37"},
        {-25, "38 18"},
        {-500, "39 01F3"},
        {-65537, "3A 00010000"},
        {std::numeric_limits<long long>::min(), "3B 7FFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string bytes = Encode(ContributorSummary().WithWarningCount(c.value));
        EXPECT_EQ(Hex(bytes), Bytes(std::string(kWarningCountKey) + c.hex));
        const ContributorSummary back(DecoderOn(bytes));
        EXPECT_TRUE(back.WarningCountHasBeenSet());
        EXPECT_EQ(back.GetWarningCount(), c.value);
    }

    // A 32-bit request member is widened with its sign.
    const char ttlKey[] = "A1 6A 74746C5365636F6E6473 ";
    CreateOneTimeDeepLinkCodeRequest request;
    request.SetTtlSeconds(std::numeric_limits<int>::min());
    EXPECT_EQ(Hex(request.SerializePayload()), Bytes(std::string(ttlKey) + "3A 7FFFFFFF"));
    request.SetTtlSeconds(-1);
    EXPECT_EQ(Hex(request.SerializePayload()), Bytes(std::string(ttlKey) + "20"));
    request.SetTtlSeconds(std::numeric_limits<int>::max());
    EXPECT_EQ(Hex(request.SerializePayload()), Bytes(std::string(ttlKey) + "1A 7FFFFFFF"));
}

TEST(SkyrellCodecWriter, TextLengthsFloatsBooleansAndEnumerations) {
    const char messageKey[] = "A1 67 6D657373616765 ";
    struct TextCase {
        std::size_t length;
        const char* head;
    };
    for (const auto& c : {TextCase{0, "60"}, TextCase{23, "77"}, TextCase{24, "78 18"}, TextCase{255, "78 FF"},
                          TextCase{256, "79 0100"}, TextCase{65536, "7A 00010000"}}) {
        const std::string text(c.length, 'x');
        const std::string bytes = Encode(ConflictException().WithMessage(text));
        EXPECT_EQ(Hex(bytes), Bytes(std::string(messageKey) + c.head + " " + Hex(text))) << c.length;
    }

    const char breachedKey[] = "A1 71 7468726573686F6C644272656163686564 ";
    struct FloatCase {
        double value;
        const char* hex;
    };
    for (const auto& c : {FloatCase{1.5, "F9 3E00"}, FloatCase{-0.0, "F9 8000"}, FloatCase{100000.0, "FA 47C35000"},
                          FloatCase{0.1, "FB 3FB999999999999A"}}) {
        const std::string bytes = Encode(AlertStateData().WithThresholdBreached(c.value));
        EXPECT_EQ(Hex(bytes), Bytes(std::string(breachedKey) + c.hex)) << c.value;
        const double back = AlertStateData(DecoderOn(bytes)).GetThresholdBreached();
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }

    EXPECT_EQ(Hex(Encode(EdgeProperties().WithServiceInitiated(false).WithBlocked(true))),
              Bytes("A2 67 626C6F636B6564 F5 70 73657276696365496E69746961746564 F4"));

    // Enumerations travel by name; an unset value is written as an empty text, a name outside the
    // model as received.
    EXPECT_EQ(Hex(Encode(NoData().WithTreatAs(AlertState::CRITICAL))),
              Bytes("A1 67 74726561744173 68 435249544943414C"));
    EXPECT_EQ(Hex(Encode(NoData().WithTreatAs(AlertState::NOT_SET))), Bytes("A1 67 74726561744173 60"));
    const AlertState paused = AlertStateMapper::GetAlertStateForName("PAUSED");
    EXPECT_EQ(Hex(Encode(NoData().WithTreatAs(paused))), Bytes("A1 67 74726561744173 66 504155534544"));
    EXPECT_EQ(Read<NoData>(R"({"treatAs": "PAUSED"})").GetTreatAs(), paused);
}

TEST(SkyrellCodecWriter, DateTimesAreTagOneWithWholeSecondsAlsoBeforeTheEpoch) {
    const char key[] = "A1 6E 7472616E736974696F6E65644174 ";
    struct Case {
        DateTime time;
        const char* hex;
        long long readBack;  // seconds
    };
    const Case cases[] = {
        {DateTime::FromEpochSeconds(90), "C1 18 5A", 90},
        {DateTime::FromEpochSeconds(1700000000), "C1 1A 6553F100", 1700000000},
        {DateTime(90.75), "C1 18 5A", 90},  // the fraction is not written
        {DateTime::FromEpochSeconds(0), "C1 00", 0},
        {DateTime::FromEpochSeconds(-1), "C1 20", -1},
        {DateTime::FromEpochMillis(-500), "C1 20", -1},  // rounded towards the past
        {DateTime::FromEpochSeconds(-86400), "C1 3A 0001517F", -86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string bytes = Encode(AlertStateInfo().WithTransitionedAt(c.time));
        EXPECT_EQ(Hex(bytes), Bytes(std::string(key) + c.hex));
        const AlertStateInfo back(DecoderOn(bytes));
        EXPECT_TRUE(back.TransitionedAtHasBeenSet());
        EXPECT_EQ(back.GetTransitionedAt().Seconds(), c.readBack);
        EXPECT_EQ(back.GetTransitionedAt().Millis(), c.readBack * 1000);
    }
    // The reader also takes seconds as a floating-point item, fraction kept to the millisecond.
    EXPECT_EQ(Read<AlertStateInfo>(R"({"transitionedAt": 1(90.5)})").GetTransitionedAt().Millis(), 90500);
    EXPECT_EQ(Read<AlertStateInfo>(R"({"transitionedAt": 1(-1.5)})").GetTransitionedAt().Millis(), -1500);
}

TEST(SkyrellCodecWriter, NestedStructuresListsAndMaps) {
    EXPECT_EQ(Hex(Encode(Rule().WithTelemetryRule(TelemetryRule().WithNoData(NoData().WithTreatAs(AlertState::OK))))),
              Bytes("A1 6D 74656C656D6574727952756C65 A1 66 6E6F44617461 A1 67 74726561744173 62 4F4B"));

    // A list of structures, the second one empty.
    EXPECT_EQ(Hex(Encode(AccessGrantPrincipal()
                             .AddPrincipalAttributes(AccessGrantPrincipalAttribute().WithKey("a").WithValue("b"))
                             .AddPrincipalAttributes(AccessGrantPrincipalAttribute()))),
              Bytes("A1 73 7072696E636970616C41747472696275746573 82 A2 63 6B6579 61 61 65 76616C7565 61 62 A0"));

    // Map keys in ascending byte order, whatever order they were set in.
    NotificationTarget target;
    for (const auto& entry : std::vector<std::pair<std::string, std::string>>{
             {"b", "6"}, {"aa", "5"}, {"A", "1"}, {"_", "3"}, {"a", "4"}, {"B", "2"}}) {
        target.AddMetadata(entry.first, entry.second);
    }
    EXPECT_EQ(Hex(Encode(target)),
              Bytes("A1 68 6D65746164617461 A6 61 41 61 31 61 42 61 32 61 5F 61 33 61 61 61 34 62 6161 61 35 61 62 61 36"));

    // A list of lists of structures, and a map of lists; set but empty lists and maps are written.
    EXPECT_EQ(Hex(Encode(ResourceScope().WithRowScopeGroups(
                  std::vector<std::vector<RowScope>>{{RowScope().WithField("f")}, {}}))),
              Bytes("A1 6E 726F7753636F706547726F757073 82 81 A1 65 6669656C64 61 66 80"));
    EXPECT_EQ(Hex(Encode(ScopedActions().AddContextConditions("k", Strings{"x"}).AddContextConditions("j", Strings{}))),
              Bytes("A1 71 636F6E74657874436F6E646974696F6E73 A2 61 6A 80 61 6B 81 61 78"));
    EXPECT_EQ(Hex(Encode(ScopedActions()
                             .WithActions(Strings{})
                             .WithContextConditions(std::map<std::string, Strings>{}))),
              Bytes("A2 67 616374696F6E73 80 71 636F6E74657874436F6E646974696F6E73 A0"));
}

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------

namespace {

// Every member kind of the alert types, in declaration order, so that reading and writing again
// gives the same bytes.
const char kAlertDefinite[] = R"({"name": "n", "alertId": "a-1", "description": "", "accountId": "111", "spaceId": "s",
    "profileId": "p",
    "rule": {"telemetryRule": {"query": {"language": "PROMQL", "expression": "up"},
             "condition": {"thresholdMode": "COUNT_OF_RESULTS", "thresholdField": "f", "comparator": "LTE",
                           "warningThreshold": 1.5, "criticalThreshold": 0.1},
             "evaluation": {"intervalSeconds": 60, "pendingDurationSeconds": -1, "recoveryDurationSeconds": 5000000000},
             "noData": {"treatAs": "NODATA"}}},
    "notificationStatus": "DISABLED",
    "state": {"value": "WARNING", "transitionedAt": 1(-86400), "contributorSummary": {"warningCount": 1, "criticalCount": 0},
              "data": {"thresholdBreached": -2.5}},
    "notificationRules": [{"trigger": {"stateValues": ["OK", "CRITICAL"]},
                           "target": {"type": "plintu", "kelm": "k", "metadata": {"A": "1", "a": ""}}},
                          {}],
    "createdAt": 1(1700000000), "updatedAt": 1(0), "alertKelm": "kelm:a"})";

// The same value with every map, array and text in indefinite form (texts in chunks).
const char kAlertIndefinite[] = R"({_ "name": (_ "n"), "alertId": (_ "a", "-", "1"), "description": (_ ),
    "accountId": "111", "spaceId": (_ "s"), "profileId": "p",
    "rule": {_ "telemetryRule": {_ "query": {_ "language": "PROMQL", "expression": (_ "u", "p")},
             "condition": {_ "thresholdMode": "COUNT_OF_RESULTS", "thresholdField": (_ "f"), "comparator": "LTE",
                           "warningThreshold": 1.5, "criticalThreshold": 0.1},
             "evaluation": {_ "intervalSeconds": 60, "pendingDurationSeconds": -1, "recoveryDurationSeconds": 5000000000},
             "noData": {_ "treatAs": "NODATA"}}},
    "notificationStatus": "DISABLED",
    "state": {_ "value": "WARNING", "transitionedAt": 1(-86400), "contributorSummary": {_ "warningCount": 1, "criticalCount": 0},
              "data": {_ "thresholdBreached": -2.5}},
    "notificationRules": [_ {_ "trigger": {_ "stateValues": [_ "OK", "CRITICAL"]},
                           "target": {_ "type": "plintu", "kelm": "k", "metadata": {_ "A": (_ "1"), "a": (_ )}}},
                          {_ }],
    "createdAt": 1(1700000000), "updatedAt": 1(0), "alertKelm": "kelm:a"})";

const char kScopeDefinite[] = R"({"actions": ["r", "w"], "resources": [{"resourceType": "t", "resourceKelms": ["k1", "k2"],
    "tags": {"a": "1", "b": ""}, "signalTypes": ["LOGS", "TRACES"],
    "rowScopeGroups": [[{"field": "f", "operator": "IN", "values": ["1", "2"]}, {}], []]}],
    "contextConditions": {"c1": [], "c2": ["x", "y"]}})";

const char kScopeIndefinite[] = R"({_ "actions": [_ "r", (_ "w")], "resources": [_ {_ "resourceType": "t",
    "resourceKelms": [_ "k1", "k2"], "tags": {_ "a": "1", "b": (_ )}, "signalTypes": [_ "LOGS", "TRACES"],
    "rowScopeGroups": [_ [_ {_ "field": "f", "operator": "IN", "values": [_ "1", "2"]}, {_ }], [_ ]]}],
    "contextConditions": {_ "c1": [_ ], "c2": [_ (_ "x"), "y"]}})";

}  // namespace

TEST(SkyrellCodecReader, DefiniteAndIndefiniteFormsGiveTheSameValue) {
    const Alert definite = Read<Alert>(kAlertDefinite);
    const Alert indefinite = Read<Alert>(kAlertIndefinite);
    // Reading and writing again reproduces the definite bytes member for member.
    EXPECT_EQ(Diag(Encode(definite)), Canonical(kAlertDefinite));
    EXPECT_EQ(Hex(Encode(definite)), Hex(Cbor(kAlertDefinite)));
    EXPECT_EQ(Hex(Encode(indefinite)), Hex(Encode(definite)));
    EXPECT_EQ(indefinite.GetState().GetTransitionedAt().Seconds(), -86400);
    EXPECT_EQ(indefinite.GetRule().GetTelemetryRule().GetEvaluation().GetRecoveryDurationSeconds(), 5000000000LL);
    EXPECT_TRUE(indefinite.DescriptionHasBeenSet());

    const ScopedActions scope = Read<ScopedActions>(kScopeDefinite);
    EXPECT_EQ(Hex(Encode(scope)), Hex(Cbor(kScopeDefinite)));
    EXPECT_EQ(Hex(Encode(Read<ScopedActions>(kScopeIndefinite))), Hex(Encode(scope)));
}

TEST(SkyrellCodecReader, UnknownAndNonTextKeysAreSkippedWithTheirValues) {
    for (const char* notation : {
             R"({"zz": {"a": [1, {"b": 1(2)}], "c": (_ "x")}, 7: "seven", ["k"]: {"v": [1, 2]}, h'00': [_ 1, [2]],
                 "grantId": "g", 1("t"): {_ "x": 1}, "extra": [_ 1, [2]], "name": "n", -1: null})",
             R"({_ "zz": {"a": [1, {"b": 1(2)}], "c": (_ "x")}, 7: "seven", ["k"]: {"v": [1, 2]}, h'00': [_ 1, [2]],
                 "grantId": "g", 1("t"): {_ "x": 1}, "extra": [_ 1, [2]], "name": "n", -1: null})"}) {
        SCOPED_TRACE(notation);
        const AccessGrant grant = Read<AccessGrant>(notation);
        EXPECT_EQ(grant.GetGrantId(), "g");
        EXPECT_EQ(grant.GetName(), "n");
        EXPECT_EQ(Diag(Encode(grant)), Canonical(R"({"grantId": "g", "name": "n"})"));
    }
}

TEST(SkyrellCodecReader, DuplicateKeysKeepTheLastScalarAndAppendToLists) {
    const AccessGrant grant = Read<AccessGrant>(R"({"grantId": "a", "grantId": "b",
        "scopedActions": [{"actions": ["x"]}], "scopedActions": [{"actions": ["y"]}],
        "principal": {"principalId": "p1", "principalType": "AGENT"}, "principal": {"principalId": "p2"},
        "createdAt": 1(1), "createdAt": 1(2)})");
    EXPECT_EQ(grant.GetGrantId(), "b");
    ASSERT_EQ(grant.GetScopedActions().size(), 2u);
    EXPECT_EQ(grant.GetScopedActions()[1].GetActions(), Strings{"y"});
    // A structure member holds the second occurrence alone.
    EXPECT_EQ(grant.GetPrincipal().GetPrincipalId(), "p2");
    EXPECT_FALSE(grant.GetPrincipal().PrincipalTypeHasBeenSet());
    EXPECT_EQ(grant.GetCreatedAt().Seconds(), 2);

    // A map member holds the entries of both, the later one winning per key.
    const NotificationTarget target = Read<NotificationTarget>(
        R"({"metadata": {"a": "1", "b": "1", "a": "x"}, "metadata": {"b": "2", "c": "3"}})");
    EXPECT_EQ(target.GetMetadata(), (StringMap{{"a", "x"}, {"b", "2"}, {"c", "3"}}));
}

TEST(SkyrellCodecReader, IndefiniteTextChunksAreJoined) {
    const ConflictException conflict =
        Read<ConflictException>(R"({"message": (_ "con", "", "flict"), "errorCode": (_ ), "resourceId": "r"})");
    EXPECT_EQ(conflict.GetMessage(), "conflict");
    EXPECT_TRUE(conflict.ErrorCodeHasBeenSet());
    EXPECT_EQ(conflict.GetErrorCode(), "");
    EXPECT_EQ(conflict.GetResourceId(), "r");

    // An enumeration name in chunks is not taken, and the next key is still read.
    const NoData chunked = Read<NoData>(R"({_ "treatAs": (_ "O", "K"), "treatAs": "WARNING"})");
    EXPECT_EQ(chunked.GetTreatAs(), AlertState::WARNING);
    EXPECT_EQ(Read<NoData>(R"({"treatAs": (_ "O", "K")})").GetTreatAs(), AlertState::NOT_SET);
}

TEST(SkyrellCodecReader, AnItemOfAnUnexpectedKindIsSkippedWholeAndTheNextKeyIsRead) {
    struct Case {
        const char* notation;
        // The value written back after reading: members met keep their flag, bad values their default.
        const char* expected;
        std::string (*readAndWrite)(const std::string& bytes);
    };
    const Case cases[] = {
        // String members given a map, a tagged item, a number, an array of texts.
        {R"({"message": {"a": [1, 2, {"b": "c"}]}, "errorCode": "E"})",
         R"({"message": "", "errorCode": "E"})", ReadAndWrite<ConflictException>},
        {R"({"message": 0("2024"), "errorCode": "E"})",
         R"({"message": "", "errorCode": "E"})", ReadAndWrite<ConflictException>},
        {R"({"message": 12, "errorCode": "E"})",
         R"({"message": "", "errorCode": "E"})", ReadAndWrite<ConflictException>},
        {R"({_ "message": ["a", "b"], "errorCode": "E"})",
         R"({"message": "", "errorCode": "E"})", ReadAndWrite<ConflictException>},
        // Integer members given a text, a float, a map.
        {R"({"warningCount": "12", "criticalCount": 3})",
         R"({"warningCount": 0, "criticalCount": 3})", ReadAndWrite<ContributorSummary>},
        {R"({"warningCount": 1.5, "criticalCount": 3})",
         R"({"warningCount": 0, "criticalCount": 3})", ReadAndWrite<ContributorSummary>},
        {R"({"warningCount": {"n": [1]}, "criticalCount": 3})",
         R"({"warningCount": 0, "criticalCount": 3})", ReadAndWrite<ContributorSummary>},
        // Boolean given an integer; a double given an integer takes its value.
        {R"({"blocked": 1, "serviceInitiated": true})",
         R"({"blocked": false, "serviceInitiated": true})", ReadAndWrite<EdgeProperties>},
        {R"({"warningThreshold": 2, "criticalThreshold": 2.5})",
         R"({"warningThreshold": 2.0, "criticalThreshold": 2.5})",
         ReadAndWrite<AlertCondition>},
        // Enumeration given an array; date-time given a text, a tag other than 1, tag 1 over a map;
        // structure given an array.
        {R"({"value": ["OK"], "transitionedAt": 1(90)})",
         R"({"value": "", "transitionedAt": 1(90)})", ReadAndWrite<AlertStateInfo>},
        {R"({"transitionedAt": "2024-01-01", "value": "OK"})",
         R"({"value": "OK", "transitionedAt": 1(0)})", ReadAndWrite<AlertStateInfo>},
        {R"({"transitionedAt": 0("2024-01-01T00:00:00Z"), "value": "OK"})",
         R"({"value": "OK", "transitionedAt": 1(0)})",
         ReadAndWrite<AlertStateInfo>},
        {R"({"transitionedAt": 2(h'0102'), "value": "OK"})",
         R"({"value": "OK", "transitionedAt": 1(0)})", ReadAndWrite<AlertStateInfo>},
        {R"({"transitionedAt": 1({"s": 90}), "value": "OK"})",
         R"({"value": "OK", "transitionedAt": 1(0)})", ReadAndWrite<AlertStateInfo>},
        {R"({"contributorSummary": [1, {"warningCount": 5}], "value": "WARNING"})",
         R"({"value": "WARNING", "contributorSummary": {}})", ReadAndWrite<AlertStateInfo>},
        // List member given a map; list elements of other kinds; inner items of a list of lists that
        // are not arrays; enumeration elements that are not texts.
        {R"({"children": {"name": "x"}, "name": "n"})", R"({"name": "n", "children": []})", ReadAndWrite<Field>},
        {R"({"actions": ["a", {"x": [1]}, 3, (_ "b"), [_ "c"]], "resources": [{"resourceType": "t"}, "junk", [{}], {}]})",
         R"({"actions": ["a", "b"], "resources": [{"resourceType": "t"}, {}]})", ReadAndWrite<ScopedActions>},
        {R"({"rowScopeGroups": [[{"field": "f"}, 7], {"field": "g"}, [], "x"], "resourceType": "t"})",
         R"({"resourceType": "t", "rowScopeGroups": [[{"field": "f"}], []]})", ReadAndWrite<ResourceScope>},
        {R"({"signalTypes": ["LOGS", 1, ["TRACES"], "TRACES"], "resourceType": "t"})",
         R"({"resourceType": "t", "signalTypes": ["LOGS", "TRACES"]})", ReadAndWrite<ResourceScope>},
        // Map member given an array.
        {R"({"metadata": ["a", "b"], "kelm": "k"})",
         R"({"kelm": "k", "metadata": {}})", ReadAndWrite<NotificationTarget>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notation);
        EXPECT_EQ(Diag(c.readAndWrite(Cbor(c.notation))), Canonical(c.expected));
    }
}

TEST(SkyrellCodecReader, MapValuesOfAnUnexpectedKindDoNotStopTheMap) {
    // The entries around a bad value are read, and so is the key after the map.
    const NotificationTarget target =
        Read<NotificationTarget>(R"({"metadata": {"k1": [1, 2], "k2": "v", "k3": {"a": "b"}, "k4": "w"}, "kelm": "k"})");
    const std::map<std::string, std::string> metadata{{"k2", "v"}, {"k4", "w"}};
    EXPECT_EQ(target.GetMetadata(), metadata);  // no entry for a value that could not be read
    EXPECT_EQ(target.GetKelm(), "k");

    const ScopedActions scope =
        Read<ScopedActions>(R"({"contextConditions": {_ "a": "x", "b": ["y"], "c": {"d": []}}, "actions": ["z"]})");
    EXPECT_EQ(scope.GetContextConditions(), (std::map<std::string, Strings>{{"b", Strings{"y"}}}));
    EXPECT_EQ(scope.GetActions(), Strings{"z"});
}

TEST(SkyrellCodecReader, IntegersBeyondTheSigned64BitRangeAreNotAccepted) {
    struct Case {
        const char* value;
        bool accepted;
        long long expected;
    };
    for (const auto& c : {Case{"9223372036854775807", true, std::numeric_limits<long long>::max()},
                          Case{"-9223372036854775808", true, std::numeric_limits<long long>::min()},
                          Case{"9223372036854775808", false, 0}, Case{"18446744073709551615", false, 0},
                          Case{"r'3B 8000000000000000'", false, 0}, Case{"r'3B FFFFFFFFFFFFFFFF'", false, 0}}) {
        SCOPED_TRACE(c.value);
        const auto summary =
            Read<ContributorSummary>(std::string(R"({"warningCount": )") + c.value + R"(, "criticalCount": 7})");
        EXPECT_TRUE(summary.WarningCountHasBeenSet());
        EXPECT_EQ(summary.GetWarningCount(), c.accepted ? c.expected : 0);
        EXPECT_EQ(summary.GetCriticalCount(), 7);  // the next key is still read
    }
    // A date-time whose seconds do not fit is not taken either.
    const auto state = Read<AlertStateInfo>(R"({"transitionedAt": 1(18446744073709551615), "value": "OK"})");
    EXPECT_EQ(state.GetTransitionedAt().Millis(), 0);
    EXPECT_EQ(state.GetValue(), AlertState::OK);
}

TEST(SkyrellCodecReader, DamagedDataEndsTheMapWithOneLogLinePerEnclosingDefiniteMap) {
    VexaTest::ScopedRecordingLog log(LogLevel::Error);
    // The third value announces 255 bytes of text and has one.
    const AccessGrant flat = Read<AccessGrant>(R"({"grantId": "g", "name": "n", "domainId": r'78 FF 61', "spaceId": "s"})");
    EXPECT_EQ(flat.GetGrantId(), "g");
    EXPECT_EQ(flat.GetName(), "n");
    EXPECT_TRUE(flat.DomainIdHasBeenSet());
    EXPECT_EQ(flat.GetDomainId(), "");
    EXPECT_FALSE(flat.SpaceIdHasBeenSet());
    auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_EQ(entries[0].tag, "AccessGrant");
    EXPECT_EQ(entries[0].message, "Invalid data received for domainId");

    // Damage inside a nested map: the innermost line first, then one per enclosing map.
    const AccessGrant nested = Read<AccessGrant>(
        R"({"grantId": "g", "principal": {"principalId": "p", "principalType": r'78 FF 61'}, "name": "n"})");
    EXPECT_EQ(nested.GetPrincipal().GetPrincipalId(), "p");
    EXPECT_TRUE(nested.GetPrincipal().PrincipalTypeHasBeenSet());
    EXPECT_FALSE(nested.NameHasBeenSet());
    entries = log->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].tag, "AccessGrantPrincipal");
    EXPECT_EQ(entries[1].message, "Invalid data received for principalType");
    EXPECT_EQ(entries[2].tag, "AccessGrant");
    EXPECT_EQ(entries[2].message, "Invalid data received for principal");

    // The key is an argument, never a format: an unknown key "%n%s" over a damaged value.
    const ConflictException conflict = Read<ConflictException>(R"({"message": "m", "%n%s": r'78 FF 61'})");
    EXPECT_EQ(conflict.GetMessage(), "m");
    entries = log->Entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].tag, "ConflictException");
    EXPECT_EQ(entries[3].message, "Invalid data received for %n%s");

    // In an indefinite map the reading ends silently.
    const AccessGrant indefinite = Read<AccessGrant>(R"({_ "grantId": "g", "name": r'78 FF 61', "spaceId": "s"})");
    EXPECT_EQ(indefinite.GetGrantId(), "g");
    EXPECT_FALSE(indefinite.SpaceIdHasBeenSet());
    EXPECT_EQ(log->Entries().size(), 4u);
}

TEST(SkyrellCodecReader, NoLineBelowTheErrorLevel) {
    VexaTest::ScopedRecordingLog log(LogLevel::Fatal);
    const AccessGrant grant = Read<AccessGrant>(R"({"grantId": "g", "name": r'78 FF 61'})");
    EXPECT_EQ(grant.GetGrantId(), "g");
    EXPECT_TRUE(log->Entries().empty());
}

TEST(SkyrellCodecReader, DeepNestingIsBounded) {
    VexaTest::ScopedRecordingLog log(LogLevel::Error);
    // Within the bound the whole tree is read.
    const Field shallow(DecoderOn(NestedFields(40)));
    EXPECT_EQ(Depth(shallow), 40);
    EXPECT_TRUE(log->Entries().empty());

    // Thousands of levels, on a decoder that never checked the whole document: no crash; reading
    // stops at the bound with a decode failure that each enclosing definite map logs. The element
    // refused at the bound is not appended; the ones around it, cut short, are.
    for (int levels : {Vexa::Cbor::kMaxModelDepth + 1, 5000, 100000}) {
        SCOPED_TRACE(levels);
        const auto decoder = DecoderOn(NestedFields(levels));
        const Field deep(decoder);
        EXPECT_EQ(Depth(deep), Vexa::Cbor::kMaxModelDepth);
        EXPECT_TRUE(deep.ChildrenHasBeenSet());
        EXPECT_EQ(decoder->LastError(), Vexa::Kivo::Cbor::CborErrorCode::TooDeep);
    }
    EXPECT_FALSE(log->Entries().empty());
    // Deep arrays under an unknown key are skipped or refused without recursion trouble.
    const std::string arrays(100000, '\x81');
    const Field skipped(DecoderOn(FromHex("A2 62 7A7A") + arrays + FromHex("00 64 6E616D65 61 6E")));
    EXPECT_FALSE(skipped.ChildrenHasBeenSet());

    // The depth count is back to zero afterwards: a fresh read goes as deep as before.
    EXPECT_EQ(Depth(Field(DecoderOn(NestedFields(40)))), 40);
}

TEST(SkyrellCodecReader, ResultsKeepStatusAndRequestIdAndOnlyBodyResultsReadThePayload) {
    using Protocol = Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>;
    const std::string body = Cbor(R"({"name": "v", "kelm": "k", "updatedAt": 1(-1)})");

    const Protocol forDelete(Vexa::Utils::Cbor::CborValue(body), {{"x-zelq-requestid", "r-1"}}, 202);
    const std::size_t before = forDelete.GetPayload().GetDecoder()->GetRemainingLength();
    const DeleteViewResult deleted(forDelete);
    EXPECT_EQ(deleted.GetHttpResponseCode(), 202);
    EXPECT_EQ(deleted.GetRequestId(), "r-1");
    EXPECT_EQ(forDelete.GetPayload().GetDecoder()->GetRemainingLength(), before);  // never looked at

    const Protocol forCreate(Vexa::Utils::Cbor::CborValue(body), {{"x-zelq-request-id", "other"}}, 201);
    const CreateViewResult created(forCreate);
    EXPECT_EQ(created.GetHttpResponseCode(), 201);
    EXPECT_EQ(created.GetName(), "v");
    EXPECT_EQ(created.GetKelm(), "k");
    EXPECT_EQ(created.GetUpdatedAt().Seconds(), -1);
    EXPECT_FALSE(created.RequestIdHasBeenSet());

    // No payload decoder: nothing read, status and request id taken.
    const CreateViewResult bare(Protocol(Vexa::Utils::Cbor::CborValue(), {{"x-zelq-requestid", "r-2"}}, 200));
    EXPECT_FALSE(bare.NameHasBeenSet());
    EXPECT_EQ(bare.GetRequestId(), "r-2");
    EXPECT_EQ(bare.GetHttpResponseCode(), 200);
}

TEST(SkyrellCodecReader, CutTextKeepsItsChunksAndAStructureKeyOfAnotherKindResetsTheMember) {
    // An indefinite text cut off before its break: the member holds the chunks read so far.
    const ConflictException cut(DecoderOn(FromHex("A1 67 6D657373616765 7F 62 6162 63 63")));
    EXPECT_TRUE(cut.MessageHasBeenSet());
    EXPECT_EQ(cut.GetMessage(), "ab");

    // A structure member replaced by an item that is not a map: the item is skipped and the member
    // is replaced by a value with nothing set.
    const AlertSummary summary = Read<AlertSummary>(R"({"state": {"value": "OK"}, "state": 1, "name": "n"})");
    EXPECT_TRUE(summary.StateHasBeenSet());
    EXPECT_FALSE(summary.GetState().ValueHasBeenSet());
    EXPECT_EQ(summary.GetName(), "n");
}
