// The Parlenza model's own forms: epoch-second times with milliseconds, the Update twins written
// exactly like their bases, string maps in key order, readers that add to what they hold, results
// without a body, and the nine enumerations (names, values, overflow).

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/parlenza/model/BrandProfileAttributeType.h>
#include <vexa/parlenza/model/BrandProfileInfo.h>
#include <vexa/parlenza/model/ChannelParameters.h>
#include <vexa/parlenza/model/CodeConfigurationParameters.h>
#include <vexa/parlenza/model/CodeType.h>
#include <vexa/parlenza/model/CreateBrandProfileResult.h>
#include <vexa/parlenza/model/DeleteNotifyCodeConfigurationResult.h>
#include <vexa/parlenza/model/GetJobResult.h>
#include <vexa/parlenza/model/JobResourceType.h>
#include <vexa/parlenza/model/JobStatus.h>
#include <vexa/parlenza/model/JobSummary.h>
#include <vexa/parlenza/model/ListBrandProfilesResult.h>
#include <vexa/parlenza/model/ListTagsForResourceResult.h>
#include <vexa/parlenza/model/NotifyChannel.h>
#include <vexa/parlenza/model/NotifyCodeConfiguration.h>
#include <vexa/parlenza/model/OnAttributeConflict.h>
#include <vexa/parlenza/model/RegistrationAssociationSummary.h>
#include <vexa/parlenza/model/Status.h>
#include <vexa/parlenza/model/TagResourceResult.h>
#include <vexa/parlenza/model/TextParameters.h>
#include <vexa/parlenza/model/UntagResourceResult.h>
#include <vexa/parlenza/model/UpdateBrandProfileAttributeRequest.h>
#include <vexa/parlenza/model/UpdateChannelParameters.h>
#include <vexa/parlenza/model/UpdateCodeConfigurationParameters.h>
#include <vexa/parlenza/model/UpdateTextParameters.h>
#include <vexa/parlenza/model/VerificationStatus.h>
#include <vexa/parlenza/model/VoiceMessageBodyTextType.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include "EnumerationTable.h"

#include <string>
#include <type_traits>
#include <vector>
#include "ParsedJson.h"

using namespace Vexa::Parlenza::Model;
using Vexa::Utils::Json::JsonValue;
using ProtocolResult = Vexa::StreliaWebServiceResult<JsonValue>;

using VexaTest::WithoutOverflowContainer;

namespace {

using VexaTest::Parse;

// Builds what the result classes are constructed from: parsed body, headers and status code. The
// one header supplies the request ID, so results made here report "req-1".
ProtocolResult Protocol(const std::string& payload, int code = 200) {
    return ProtocolResult(Parse(payload), {{"x-zelq-requestid", "req-1"}}, code);
}

// Works for types whose Jsonize returns a document. Compact text has no optional whitespace, so
// tests can compare it with a literal, member order included.
template <typename T>
std::string Written(const T& value) {
    return value.Jsonize().View().WriteCompact();
}

// Reads the JSON into a fresh T and writes it back as compact text.
template <typename T>
std::string RoundTrip(const std::string& json) {
    // Held in a local so the document outlives the view that T reads from.
    const JsonValue value = Parse(json);
    return Written(T(value.View()));
}

// The number an enumeration is expected to give for a name it doesn't know; tests compare it with
// the mappers' answers.
int Hash(const std::string& name) { return VexaTest::EnumHash(name); }

}  // namespace

// Reads each number into a time, checks the milliseconds held, then writes it back. For example
// "90.25" becomes 90250 ms and is written as 90.25 again. The fractions in this table are exact in
// binary, so the text comparison isn't disturbed by rounding.
TEST(ParlenzaModel, TimesAreEpochSecondsWithMilliseconds) {
    const struct {
        const char* in;
        long long millis;
        // Null skips the text comparison for that row; the numeric check still runs.
        const char* out;
    } cases[] = {
        {"1.25", 1250, "1.25"},
        {"90.25", 90250, "90.25"},
        {"7", 7000, nullptr},  // a JSON integer gives that whole second
        {"1700000000.125", 1700000000125LL, "1700000000.125"},
        {"-1.5", -1500, "-1.5"},  // before 1970
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const JsonValue json = Parse(std::string(R"({"createdAt":)") + c.in + "}");
        const JobSummary job(json.View());
        EXPECT_TRUE(job.CreatedAtHasBeenSet());
        EXPECT_EQ(job.GetCreatedAt().Millis(), c.millis);
        const JsonValue written = job.Jsonize();
        // Checks the written number itself, which also covers the row without expected text: 7000
        // ms must come out as 7.0 seconds.
        EXPECT_DOUBLE_EQ(written.View().GetDouble("createdAt"), static_cast<double>(c.millis) / 1000.0);
        if (c.out) {
            EXPECT_EQ(Written(job), std::string(R"({"createdAt":)") + c.out + "}");
        }
    }
    // The same form in every structure that carries a time.
    EXPECT_EQ(RoundTrip<BrandProfileInfo>(R"({"updatedAt":2.5,"createdAt":1.125})"), R"({"createdAt":1.125,"updatedAt":2.5})");
    EXPECT_EQ(RoundTrip<RegistrationAssociationSummary>(R"({"createdAt":3.75,"smartMatchUsed":false})"),
              R"({"createdAt":3.75,"smartMatchUsed":false})");
    // One millisecond, the smallest step the time holds, must survive the trip and not be rounded
    // to zero.
    EXPECT_EQ(RoundTrip<NotifyCodeConfiguration>(R"({"updatedAt":0.001})"), R"({"updatedAt":0.001})");
}

// Whether a member is written depends on whether it was set, not on its value: empty structures,
// maps and lists still appear once they have been set.
TEST(ParlenzaModel, WritersWriteSetMembersInDeclarationOrder) {
    EXPECT_EQ(Written(BrandProfileInfo().WithStatus(Status::PAUSED)), R"({"status":"PAUSED"})");
    // NOT_SET assigned explicitly still counts as set, so the key is written, with empty text for
    // the name.
    EXPECT_EQ(Written(BrandProfileInfo().WithStatus(Status::NOT_SET)), R"({"status":""})");
    EXPECT_EQ(Written(ChannelParameters().WithText(TextParameters())), R"({"text":{}})");
    EXPECT_EQ(Written(TextParameters().WithDestinationCountryParameters(std::map<std::string, std::string>{})),
              R"({"destinationCountryParameters":{}})");
    EXPECT_EQ(Written(JobSummary().WithResources(std::vector<JobResource>{})), R"({"resources":[]})");
    // Added as US, AT, DE but written as AT, DE, US: the entries sit in a std::map, which iterates
    // in key order whatever the order of insertion.
    EXPECT_EQ(Written(TextParameters()
                          .AddDestinationCountryParameters("US", "u")
                          .AddDestinationCountryParameters("AT", "a")
                          .AddDestinationCountryParameters("DE", "d")),
              R"({"destinationCountryParameters":{"AT":"a","DE":"d","US":"u"}})");
    // Every key of every structure, read in any order and written back in declaration order.
    EXPECT_EQ(RoundTrip<JobSummary>(R"({"resources":[{"resourceKelm":"k","resourceId":"i","resourceType":"REGISTRATION"}],)"
                                    R"("errorMessage":"m","errorCode":"c","brandProfileId":"b","updatedAt":2.5,)"
                                    R"("createdAt":1.5,"operationType":"o","status":"SUCCESS","jobId":"j","other":1})"),
              R"({"jobId":"j","status":"SUCCESS","operationType":"o","createdAt":1.5,"updatedAt":2.5,"brandProfileId":"b",)"
              R"("errorCode":"c","errorMessage":"m","resources":[{"resourceType":"REGISTRATION","resourceId":"i",)"
              R"("resourceKelm":"k"}]})");
    // A request whose body members are all unset sends an empty object.
    EXPECT_EQ(UpdateBrandProfileAttributeRequest().WithBrandProfileId("b").SerializePayload(), JsonValue().View().WriteReadable());
}

// The Update types share the JSON form of their bases but not their type. The test checks both
// sides: no implicit conversion at compile time, equal text at run time.
TEST(ParlenzaModel, UpdateTwinsAreSeparateTypesWrittenLikeTheirBases) {
    // Checked in both directions. Deriving one type publicly from the other, or adding a
    // converting constructor, would stop the build here.
    static_assert(!std::is_convertible<UpdateChannelParameters, ChannelParameters>::value, "no conversion");
    static_assert(!std::is_convertible<ChannelParameters, UpdateChannelParameters>::value, "no conversion");
    static_assert(!std::is_convertible<UpdateCodeConfigurationParameters, CodeConfigurationParameters>::value,
                  "no conversion");

    // Already in declaration order, map keys included, so the text written back can be compared
    // with the input directly. A member that is dropped or moved then shows as a difference.
    const char* channels =
        R"({"text":{"inlineTemplateBody":"t","destinationCountryParameters":{"AT":"a","DE":"d"}},)"
        R"("voice":{"inlineTemplateBody":"v","languageCode":"en","voiceId":"vi","voiceMessageBodyTextType":"SSML"},)"
        R"("notify":{"notifyTemplateId":"n","voiceId":"nv"},"whatsApp":{"whatsAppTemplateName":"w","languageCode":"de"}})";
    // Pins the base to the input first; the next comparison then ties the twin to a form known to
    // be right, so the two can't agree on the same mistake.
    EXPECT_EQ(RoundTrip<ChannelParameters>(channels), Parse(channels).View().WriteCompact());
    EXPECT_EQ(RoundTrip<UpdateChannelParameters>(channels), RoundTrip<ChannelParameters>(channels));
    const char* code = R"({"codeType":"ALPHA","codeLength":4,"validityPeriodMinutes":5,"maxAttempts":2})";
    EXPECT_EQ(RoundTrip<UpdateCodeConfigurationParameters>(code), RoundTrip<CodeConfigurationParameters>(code));
    // Anchors the pair compared above to a fixed text, for the same reason.
    EXPECT_EQ(RoundTrip<CodeConfigurationParameters>(code), code);

    // Built by hand the same way: the same text.
    EXPECT_EQ(Written(UpdateChannelParameters().WithWhatsApp(UpdateWhatsAppParameters().WithLanguageCode("de"))),
              Written(ChannelParameters().WithWhatsApp(WhatsAppParameters().WithLanguageCode("de"))));
    EXPECT_EQ(Written(UpdateTextParameters().AddDestinationCountryParameters("X", "1")),
              Written(TextParameters().AddDestinationCountryParameters("X", "1")));
}

// Assigning JSON to an existing object merges instead of replacing. Code that wants only the new
// content has to read into a fresh object.
TEST(ParlenzaModel, ReadersAddToWhatTheyHoldAndKeepAbsentMembers) {
    TextParameters text(Parse(R"({"inlineTemplateBody":"a","destinationCountryParameters":{"DE":"1","AT":"2"}})").View());
    // Second read into the same object: DE is overwritten with "3", US is new, and AT stays
    // although this document lacks it. The map ends with three entries.
    text = Parse(R"({"destinationCountryParameters":{"DE":"3","US":"4"}})").View();
    EXPECT_EQ(text.GetInlineTemplateBody(), "a");  // absent the second time: kept
    EXPECT_EQ(text.GetDestinationCountryParameters(),
              (std::map<std::string, std::string>{{"AT", "2"}, {"DE", "3"}, {"US", "4"}}));

    JobSummary job(Parse(R"({"resources":[{"resourceId":"r-1"}]})").View());
    // Lists have no key to match on, so the new element goes behind the old one, even where a map
    // would have overwritten.
    job = Parse(R"({"resources":[{"resourceId":"r-2"}]})").View();
    // Fatal, because the next line reads index 1.
    ASSERT_EQ(job.GetResources().size(), 2u);
    EXPECT_EQ(job.GetResources()[1].GetResourceId(), "r-2");

    // A result assigned the same answer twice holds every entry twice.
    const std::string page = R"({"brandProfiles":[{"brandProfileId":"a"},{"brandProfileId":"b"}],"nextToken":"n"})";
    ListBrandProfilesResult profiles(Protocol(page));
    profiles = Protocol(page);
    ASSERT_EQ(profiles.GetBrandProfiles().size(), 4u);
    // Index 2 is the first entry of the second read: the order is a, b, a, b, so entries are
    // appended and not interleaved or matched by ID.
    EXPECT_EQ(profiles.GetBrandProfiles()[2].GetBrandProfileId(), "a");

    GetJobResult got(Protocol(R"({"resources":[{"resourceId":"x"}]})"));
    // The same resource read twice is kept twice; nothing removes duplicates.
    got = Protocol(R"({"resources":[{"resourceId":"x"}]})");
    EXPECT_EQ(got.GetResources().size(), 2u);

    // An empty array sets the flag; an absent key leaves it unset.
    EXPECT_TRUE(ListTagsForResourceResult(Protocol(R"({"tags":[]})")).TagsHasBeenSet());
    // The caller can thus tell "no tags" from "tags not mentioned", although both lists are empty.
    EXPECT_FALSE(ListTagsForResourceResult(Protocol(R"({})")).TagsHasBeenSet());
    const GetJobResult noResources(Protocol(R"({"status":"FAILED","errorCode":"E","errorMessage":"M"})"));
    EXPECT_EQ(noResources.GetStatus(), JobStatus::FAILED);
    EXPECT_TRUE(noResources.ErrorCodeHasBeenSet());
    EXPECT_TRUE(noResources.ErrorMessageHasBeenSet());
    EXPECT_FALSE(noResources.ResourcesHasBeenSet());

    const CreateBrandProfileResult created(Protocol(R"({"attributesCreated":3})", 201));
    EXPECT_EQ(created.GetAttributesCreated(), 3);
    EXPECT_TRUE(created.AttributesCreatedHasBeenSet());
    // The body carried only the count, so the status member stays unset; it is separate from the
    // HTTP code checked next.
    EXPECT_FALSE(created.StatusHasBeenSet());
    // The code comes from the protocol result and not from the JSON, so 201 is passed through and
    // not reduced to a plain success.
    EXPECT_EQ(created.GetHttpResponseCode(), 201);
    EXPECT_EQ(created.GetRequestId(), "req-1");
}

// The answer has a body with keys on purpose: these results must be constructible from it and
// still take the status code and the request ID from the protocol result.
TEST(ParlenzaModel, ThreeResultsHoldOnlyStatusAndRequestId) {
    const auto answer = Protocol(R"({"notifyCodeConfigurationId":"x","tags":[{"key":"k"}]})", 202);
    const DeleteNotifyCodeConfigurationResult deleted(answer);
    const TagResourceResult tagged(answer);
    const UntagResourceResult untagged(answer);
    EXPECT_EQ(deleted.GetHttpResponseCode(), 202);
    EXPECT_EQ(deleted.GetRequestId(), "req-1");
    EXPECT_EQ(tagged.GetHttpResponseCode(), 202);
    EXPECT_EQ(untagged.GetRequestId(), "req-1");
}

namespace {

// Lists each enumeration's names in the order of their values. Positions count from 1, since 0 is
// NOT_SET: "FAILED" is fifth in Status and so has the value 5. A name added to an enumeration
// belongs at the matching place here, and the total in the test below changes with it.
std::vector<VexaTest::EnumCase> Enumerations() {
    return {
        VEXA_TEST_ENUM(BrandProfileAttributeType, "TEXT", "IMAGE", "DOCUMENT"),
        VEXA_TEST_ENUM(CodeType, "NUMERIC", "ALPHA", "ALPHANUMERIC"),
        VEXA_TEST_ENUM(JobResourceType, "REGISTRATION", "BRAND_PROFILE"),
        VEXA_TEST_ENUM(JobStatus, "SUCCESS", "PROCESSING", "FAILED"),
        VEXA_TEST_ENUM(NotifyChannel, "TEXT", "VOICE", "WHATSAPP"),
        VEXA_TEST_ENUM(OnAttributeConflict, "REPLACE", "PRESERVE"),
        VEXA_TEST_ENUM(Status, "ACTIVE", "BLOCKED", "PAUSED", "CANCELLED", "FAILED"),
        VEXA_TEST_ENUM(VerificationStatus, "VALID", "INVALID"),
        VEXA_TEST_ENUM(VoiceMessageBodyTextType, "TEXT", "SSML"),
    };
}

}  // namespace

TEST(ParlenzaEnumerations, EveryNameMapsToItsPositionAndBackAndOthersOverflow) {
    // Names outside an enumeration are kept in this container, so without it the checks on unknown
    // names below could not hold.
    ASSERT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // The helper returns how many names it checked: 3 + 3 + 2 + 3 + 3 + 2 + 5 + 2 + 2 = 25. The
    // total catches an enumeration left out of the table.
    EXPECT_EQ(VexaTest::ExpectEveryNameMapsToItsPositionAndBack(Enumerations()), 25u);  // one load-time hash each
    for (const auto& c : Enumerations()) {
        SCOPED_TRACE(c.type);
        // A name of another enumeration, or in another case, is outside this one.
        for (const std::string other : {"ARCHIVED", "text", "SSML_V2"}) {
            // An unknown name comes back as its hash, and this lookup also stores the name. The
            // reverse lookup on the next line needs that, so the two can't be swapped.
            EXPECT_EQ(c.forName(other), Hash(other)) << other;
            EXPECT_EQ(c.nameFor(Hash(other)), other);
        }
    }

    // Names shared between enumerations take their own position in each.
    EXPECT_EQ(static_cast<int>(StatusMapper::GetStatusForName("FAILED")), 5);
    EXPECT_EQ(static_cast<int>(JobStatusMapper::GetJobStatusForName("FAILED")), 3);
    EXPECT_EQ(static_cast<int>(NotifyChannelMapper::GetNotifyChannelForName("VOICE")), 2);

    // An unknown status read from a response is written back under its own name.
    EXPECT_EQ(RoundTrip<BrandProfileInfo>(R"({"status":"ARCHIVED"})"), R"({"status":"ARCHIVED"})");

    // Takes the overflow container away for the rest of this scope, which is why it comes last:
    // the checks above rely on the container being there.
    WithoutOverflowContainer none;
    EXPECT_EQ(StatusMapper::GetStatusForName("ARCHIVED"), Status::NOT_SET);
    // The hash alone can't be turned back into text, so the name is lost and the answer is empty.
    EXPECT_EQ(StatusMapper::GetNameForStatus(static_cast<Status>(Hash("ARCHIVED"))), "");
    // Read as not set, and a set member of value 0 is written as empty text.
    EXPECT_EQ(RoundTrip<BrandProfileInfo>(R"({"status":"ARCHIVED"})"), R"({"status":""})");
    // Known names are matched against the enumeration itself and don't depend on the container.
    EXPECT_EQ(JobStatusMapper::GetJobStatusForName("PROCESSING"), JobStatus::PROCESSING);
}
