// Every Parlenza operation end to end: client, libcurl and a local server that checks the V4
// signature of each request. One table row per operation gives a request with every member set,
// what the server must receive (method, encoded path, query pairs in order, body) and a canned
// answer whose members the row reads back.

#include "ParlenzaFixture.h"

#include <vexa/core/http/URI.h>
#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/utils/ByteBuffer.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/parlenza/model/CreateBrandProfileAttributesRequest.h>
#include <vexa/parlenza/model/CreateBrandProfileFromRegistrationRequest.h>
#include <vexa/parlenza/model/CreateBrandProfileRequest.h>
#include <vexa/parlenza/model/CreateNotifyCodeConfigurationRequest.h>
#include <vexa/parlenza/model/CreateRegistrationsFromBrandProfileRequest.h>
#include <vexa/parlenza/model/DeleteBrandProfileAttributeRequest.h>
#include <vexa/parlenza/model/DeleteBrandProfileRequest.h>
#include <vexa/parlenza/model/DeleteNotifyCodeConfigurationRequest.h>
#include <vexa/parlenza/model/GetBrandProfileAttributeRequest.h>
#include <vexa/parlenza/model/GetBrandProfileRequest.h>
#include <vexa/parlenza/model/GetJobRequest.h>
#include <vexa/parlenza/model/GetNotifyCodeConfigurationRequest.h>
#include <vexa/parlenza/model/ListBrandProfileAttributesRequest.h>
#include <vexa/parlenza/model/ListBrandProfilesRequest.h>
#include <vexa/parlenza/model/ListJobsRequest.h>
#include <vexa/parlenza/model/ListNotifyCodeConfigurationsRequest.h>
#include <vexa/parlenza/model/ListRegistrationsFromBrandProfileRequest.h>
#include <vexa/parlenza/model/ListTagsForResourceRequest.h>
#include <vexa/parlenza/model/SendNotifyCodeVerificationRequest.h>
#include <vexa/parlenza/model/TagResourceRequest.h>
#include <vexa/parlenza/model/UntagResourceRequest.h>
#include <vexa/parlenza/model/UpdateBrandProfileAttributeRequest.h>
#include <vexa/parlenza/model/UpdateBrandProfileFromRegistrationRequest.h>
#include <vexa/parlenza/model/UpdateBrandProfileRequest.h>
#include <vexa/parlenza/model/UpdateNotifyCodeConfigurationRequest.h>
#include <vexa/parlenza/model/UpdateRegistrationsFromBrandProfileRequest.h>
#include <vexa/parlenza/model/ValidateNotifyCodeVerificationRequest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Vexa::Parlenza;
using namespace Vexa::Parlenza::Model;
using ParlenzaTest::ParlenzaClientTest;
using VexaTest::ErrorOf;
using VexaTest::Query;
using VexaTest::Read;
using VexaTest::Reply;
using VexaTest::Response;
using VexaTest::Sent;

namespace {

// Label values with a '/' and a space inside. A greedy label keeps the '/' as a separator, a
// one-segment label sends it encoded.
const std::string kBp = "bp/1 a";
// The expected paths are written out by hand rather than computed from the label value, so a
// mistake in the client's encoder cannot hide in the expectation as well. Here the space of "bp/1
// a" becomes %20 and the '/' stays. The same id is also spelled out in ProfileJson and in some
// answers, so these places must change together.
const char kBpGreedy[] = "/v1/brand-profiles/bp/1%20a";
// The form for routes that go on after the profile id, such as "/attributes" or "/registrations".
// There the '/' inside the id has to travel as %2F, or the server would see one path segment too
// many.
const char kBpSegment[] = "/v1/brand-profiles/bp%2F1%20a";
const std::string kAttr = "attr 2";
const std::string kNcc = "ncc/3 c";
// Get, update and delete of a configuration share this path and differ only in the method. The get
// and update rows also pass the literal "ncc/3 c" to ConfigurationJson and compare the id that
// comes back with kNcc, so that literal must stay equal to the constant.
const char kNccGreedy[] = "/v1/notify-code-configurations/ncc/3%20c";
const std::string kJob = "job/4";
const std::string kKelm = "kelm:parlenza:west-2:111122223333:bp/5";
// The whole resource name is one segment, so each ':' becomes %3A and the '/' before the 5 becomes
// %2F. The three tag operations use this one path and are told apart by method, query and body.
const char kKelmPath[] = "/v1/tags/kelm%3Aparlenza%3Awest-2%3A111122223333%3Abp%2F5";
const std::string kToken = "next/page 2=+&";

// Epoch seconds with milliseconds, as the service sends them, and the same instants in milliseconds.
const char kTime[] = "1700000000.125";
// The single fraction digit matters: .5 has to be read as 500 milliseconds, giving 1700000100500,
// and not as 5. With kTime, whose .125 gives 125, the two values cover a short and a full
// fraction.
const char kLater[] = "1700000100.5";
// The value needs more than 32 bits, hence the 64-bit type. Both fractions, .125 and .5, are exact
// in binary floating point, so the expected milliseconds can be compared for equality even if the
// parser goes through a double.
constexpr std::int64_t kTimeMs = 1700000000125;
constexpr std::int64_t kLaterMs = 1700000100500;

// Bytes whose base64 text uses both '+' and '/' of the standard alphabet.
const unsigned char kAttachment[] = {0xFB, 0xFF, 0x00};
// Expected text for the bytes above, written by hand. Three bytes fill one base64 group exactly,
// so it has four characters and no '=' padding. Change the bytes and this text together.
const char kAttachmentBase64[] = "+/8A";

// The length is passed explicitly because the data ends in a zero byte, which a length taken from
// a terminated string would lose. A fresh buffer is built on each call, so the create and update
// rows share no state.
Vexa::Utils::CryptoBuffer Attachment() { return Vexa::Utils::CryptoBuffer(kAttachment, sizeof kAttachment); }

// The notify-code configuration that the create, get, update and list answers carry.
std::string ConfigurationJson(const char* id) {
    // The id is pasted between quotes without escaping, so it may not hold a quote or a backslash.
    // The first literal ends inside an open JSON string and the next one closes it. The times go
    // in without quotes, as JSON numbers. Starting from a std::string is what lets the following
    // '+' join plain character arrays.
    return std::string(R"({"notifyCodeConfigurationId":")") + id +
           R"(","notifyCodeConfigurationKelm":"kelm:ncc","notifyCodeConfigurationName":"otp",)"
           R"("codeConfigurationParameters":{"codeType":"NUMERIC","codeLength":6,"validityPeriodMinutes":10,"maxAttempts":3},)"
           R"("channelParameters":{"text":{"inlineTemplateBody":"Code {c}","destinationCountryParameters":{"DE":"de"}},)"
           R"("voice":{"voiceId":"v-1","voiceMessageBodyTextType":"SSML"},"notify":{"notifyTemplateId":"nt-1"},)"
           R"("whatsApp":{"whatsAppTemplateName":"wa","languageCode":"de"}},)"
           R"("deletionProtectionEnabled":true,"createdAt":)" + kTime + R"(,"updatedAt":)" + kLater + "}";
}

// Counterpart of ConfigurationJson: each literal there has its expected value here, so a change to
// one needs the same change in the other. The id is a parameter because it is the one part that
// differs between rows. The checks do not stop at the first mismatch, so one run shows every
// member that was misread.
void CheckConfiguration(const NotifyCodeConfiguration& c, const std::string& id) {
    EXPECT_EQ(c.GetNotifyCodeConfigurationId(), id);
    EXPECT_EQ(c.GetNotifyCodeConfigurationKelm(), "kelm:ncc");
    EXPECT_EQ(c.GetNotifyCodeConfigurationName(), "otp");
    const auto& code = c.GetCodeConfigurationParameters();
    EXPECT_EQ(code.GetCodeType(), CodeType::NUMERIC);
    EXPECT_EQ(code.GetCodeLength(), 6);
    EXPECT_EQ(code.GetValidityPeriodMinutes(), 10);
    EXPECT_EQ(code.GetMaxAttempts(), 3);
    const auto& channels = c.GetChannelParameters();
    // The braces belong to the template text. A reader that counted braces without regard to
    // strings would end the object early here.
    EXPECT_EQ(channels.GetText().GetInlineTemplateBody(), "Code {c}");
    EXPECT_EQ(channels.GetText().GetDestinationCountryParameters().at("DE"), "de");
    EXPECT_EQ(channels.GetVoice().GetVoiceId(), "v-1");
    // The voice object of the answer has no languageCode, while the whatsApp object beside it has
    // "de". This catches a reader that looks the key up outside its own object, and one that marks
    // absent members as set.
    EXPECT_FALSE(channels.GetVoice().LanguageCodeHasBeenSet());
    EXPECT_EQ(channels.GetVoice().GetVoiceMessageBodyTextType(), VoiceMessageBodyTextType::SSML);
    EXPECT_EQ(channels.GetNotify().GetNotifyTemplateId(), "nt-1");
    EXPECT_EQ(channels.GetWhatsApp().GetWhatsAppTemplateName(), "wa");
    EXPECT_EQ(channels.GetWhatsApp().GetLanguageCode(), "de");
    EXPECT_TRUE(c.GetDeletionProtectionEnabled());
    // Seconds become milliseconds: 1700000000.125 times 1000 is 1700000000125. Dropping the
    // fraction would give 1700000000000 and fail.
    EXPECT_EQ(c.GetCreatedAt().Millis(), kTimeMs);
    EXPECT_EQ(c.GetUpdatedAt().Millis(), kLaterMs);
}

// The brand profile of the create, get and update answers (flat in the result).
std::string ProfileJson(const char* status) {
    // Returns the members without the enclosing braces, so it is not a JSON document on its own.
    // Callers add the braces and may append members first: the create row adds
    // "attributesCreated", and the list row wraps the text in an object inside an array. The
    // status is a parameter, which lets the rows cover ACTIVE, FAILED, BLOCKED and PAUSED. Like
    // the configuration id, it is inserted unescaped.
    return std::string(R"("brandProfileId":"bp/1 a","brandProfileKelm":"kelm:bp","brandProfileName":"brand",)") +
           R"("status":")" + status + R"(","deletionProtectionEnabled":true,"createdAt":)" + kTime +
           R"(,"updatedAt":)" + kLater;
}

// A template because the create, get and update results and the entries of the list result are
// separate types that offer the same getters. A type that lacks one of these getters fails to
// compile here.
template <typename R>
void CheckProfile(const R& r, Status status) {
    EXPECT_EQ(r.GetBrandProfileId(), kBp);
    EXPECT_EQ(r.GetBrandProfileKelm(), "kelm:bp");
    EXPECT_EQ(r.GetBrandProfileName(), "brand");
    EXPECT_EQ(r.GetStatus(), status);
    EXPECT_TRUE(r.GetDeletionProtectionEnabled());
    // The value and the set flag are separate facts: the getter tells what was read, the flag
    // tells that the answer carried the member at all.
    EXPECT_TRUE(r.DeletionProtectionEnabledHasBeenSet());
    EXPECT_EQ(r.GetCreatedAt().Millis(), kTimeMs);
    EXPECT_EQ(r.GetUpdatedAt().Millis(), kLaterMs);
}

// Shared answer of the four registration operations that start jobs. The second entry leaves out
// resourceIdentifier on purpose of the check below, which needs one entry with the member and one
// without.
const char kJobResults[] = R"({"results":[{"jobId":"j-1","resourceIdentifier":"bp-9"},{"jobId":"j-2"}]})";

// Takes the list rather than a result object, since the four operations that use it return four
// different result types.
void CheckJobResults(const std::vector<JobResult>& results) {
    // A fatal check, because the lines below index the list and would read past its end if it were
    // shorter. It leaves only this function, which must return void for that, and the calling
    // lambdas do nothing afterwards.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].GetJobId(), "j-1");
    EXPECT_EQ(results[0].GetResourceIdentifier(), "bp-9");
    EXPECT_EQ(results[1].GetJobId(), "j-2");
    EXPECT_FALSE(results[1].ResourceIdentifierHasBeenSet());
}

// The attribute answer of the get and update operations (the update result does not read the URL).
std::string AttributeJson() {
    // The name must stay equal to kAttr, which CheckAttribute compares with. The same answer
    // serves get and update although the update request sends "d2" and "c2": the expected "d" and
    // "c" can then come only from the answer and not from an echo of the request.
    return std::string(R"({"attributeName":"attr 2","attributeType":"IMAGE","attributeValue":"val","description":"d",)") +
           R"("category":"c","mediaContentType":"image/png","mediaSizeBytes":5000000000,)" +
           R"("mediaDownloadUrl":"https://dl.example/logo","createdAt":)" + kTime + R"(,"updatedAt":)" + kLater + "}";
}

// Checks what the get and update results have in common. The download URL is left out for the
// update's sake, and the get row checks it separately. Adding it here would demand the getter from
// both types.
template <typename R>
void CheckAttribute(const R& r) {
    EXPECT_EQ(r.GetAttributeName(), kAttr);
    EXPECT_EQ(r.GetAttributeType(), BrandProfileAttributeType::IMAGE);
    EXPECT_EQ(r.GetAttributeValue(), "val");
    EXPECT_EQ(r.GetDescription(), "d");
    EXPECT_EQ(r.GetCategory(), "c");
    EXPECT_EQ(r.GetMediaContentType(), "image/png");
    // Kept in an unsigned 32-bit integer, 5000000000 would wrap to 705032704.
    EXPECT_EQ(r.GetMediaSizeBytes(), 5000000000LL);  // beyond 32 bits
    EXPECT_EQ(r.GetCreatedAt().Millis(), kTimeMs);
    EXPECT_EQ(r.GetUpdatedAt().Millis(), kLaterMs);
}

using OperationCase = VexaTest::OperationCase<ParlenzaClient>;

// Each row lists the operation name, method, encoded path, query pairs, request body, answer
// status, answer body and the call itself. The lambdas set members in an order other than the
// expected one wherever that can show that the output order is fixed by the request type and not
// by the caller. Row order matters too: the first test pairs row i with span i. The lambdas
// capture nothing and use only file-level constants, so the rows can outlive this function.
std::vector<OperationCase> Operations() {
    return {
        // ---- Brand profiles ----
        {"CreateBrandProfile", "POST", "/v1/brand-profiles", {},
         R"({"brandProfileName":"brand","clientToken":"ct-1","deletionProtectionEnabled":true,)"
         R"("tags":[{"key":"k1","value":"v1"},{"key":"k2"}]})",
         201, "{" + ProfileJson("ACTIVE") + R"(,"attributesCreated":3})",
         [](const ParlenzaClient& client) {
             // Expected order in the body is name, token, protection flag, tags, the reverse of
             // the calls below. Within the tags the order of the AddTags calls does count, k1
             // before k2. The second tag has no value and is written as {"key":"k2"}, without an
             // empty or null "value". The answer uses status 201, so success may not be tied to
             // 200.
             CreateBrandProfileRequest request;
             request.AddTags(Tag().WithKey("k1").WithValue("v1"));  // set first, written last
             request.AddTags(Tag().WithKey("k2"));
             request.SetDeletionProtectionEnabled(true);
             request.SetClientToken("ct-1");
             request.SetBrandProfileName("brand");
             return Read(client.CreateBrandProfile(request), [](const CreateBrandProfileResult& r) {
                 CheckProfile(r, Status::ACTIVE);
                 // This member follows the shared profile members in the answer and belongs to the
                 // create result, so CheckProfile cannot cover it.
                 EXPECT_EQ(r.GetAttributesCreated(), 3);
             });
         }},
        {"DeleteBrandProfile", "DELETE", kBpGreedy, {}, "", 200, R"({"brandProfileId":"bp/1 a","brandProfileKelm":"kelm:bp"})",
         [](const ParlenzaClient& client) {
             // The id goes into the path alone, so the expected body is empty. The answer still
             // has members, and the row reads both of them back.
             return Read(client.DeleteBrandProfile(DeleteBrandProfileRequest().WithBrandProfileId(kBp)),
                         [](const DeleteBrandProfileResult& r) {
                             EXPECT_EQ(r.GetBrandProfileId(), kBp);
                             EXPECT_EQ(r.GetBrandProfileKelm(), "kelm:bp");
                         });
         }},
        {"GetBrandProfile", "GET", kBpGreedy, {}, "", 200, "{" + ProfileJson("FAILED") + R"(,"attributesCreated":9})",
         [](const ParlenzaClient& client) {
             // The answer also holds attributesCreated, which this row does not check. It is there
             // to show that a further member after the profile's own does not disturb the reading
             // of the others.
             return Read(client.GetBrandProfile(GetBrandProfileRequest().WithBrandProfileId(kBp)),
                         [](const GetBrandProfileResult& r) { CheckProfile(r, Status::FAILED); });
         }},
        {"ListBrandProfiles", "GET", "/v1/brand-profiles", {{"nextToken", kToken}, {"maxResults", "25"}}, "", 200,
         "{\"brandProfiles\":[{" + ProfileJson("BLOCKED") +
             R"(},{"brandProfileId":"bp-2","status":"CANCELLED"}],"nextToken":"n-1"})",
         [](const ParlenzaClient& client) {
             // The token "next/page 2=+&" is made of characters with a meaning in a query. The row
             // expects the plain text back, so the client must encode it: a bare '&' would start a
             // new pair, and a bare '+' may be read as a space. The number is expected as the text
             // "25".
             ListBrandProfilesRequest request;
             request.SetMaxResults(25);  // set first, sent after nextToken
             request.SetNextToken(kToken);
             return Read(client.ListBrandProfiles(request), [](const ListBrandProfilesResult& r) {
                 // Fatal, because the next lines index two entries. The same guard stands before
                 // indexed access in the other list rows.
                 ASSERT_EQ(r.GetBrandProfiles().size(), 2u);
                 CheckProfile(r.GetBrandProfiles()[0], Status::BLOCKED);
                 EXPECT_EQ(r.GetBrandProfiles()[1].GetBrandProfileId(), "bp-2");
                 EXPECT_EQ(r.GetBrandProfiles()[1].GetStatus(), Status::CANCELLED);
                 // The second entry is sparse. Its missing createdAt must come out as not set and
                 // may not carry over from the fully filled entry before it.
                 EXPECT_FALSE(r.GetBrandProfiles()[1].CreatedAtHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-1");
             });
         }},
        {"UpdateBrandProfile", "PUT", kBpGreedy, {}, R"({"brandProfileName":"renamed","deletionProtectionEnabled":false})",
         200, "{" + ProfileJson("PAUSED") + "}",
         [](const ParlenzaClient& client) {
             // The flag is set to false and still has to appear in the body: what decides is
             // whether a member was set, not whether its value differs from a default. The profile
             // id is a path label and must be absent from the body.
             UpdateBrandProfileRequest request;
             request.SetDeletionProtectionEnabled(false);
             request.SetBrandProfileName("renamed");
             request.SetBrandProfileId(kBp);
             return Read(client.UpdateBrandProfile(request),
                         [](const UpdateBrandProfileResult& r) { CheckProfile(r, Status::PAUSED); });
         }},
        // ---- Brand-profile attributes ----
        {"CreateBrandProfileAttributes", "POST", std::string(kBpSegment) + "/attributes", {},
         std::string(R"({"attributes":[{"attributeName":"logo","attributeType":"IMAGE","attributeValue":"v",)") +
             R"("attachmentBody":")" + kAttachmentBase64 + R"(","description":"d","category":"c"},)" +
             R"({"attributeName":"empty","attachmentBody":""}],"clientToken":"ct-2"})",
         200,
         R"({"attributes":[{"attributeName":"logo","attributeType":"IMAGE","mediaDownloadUrl":"https://dl.example/logo"},)"
         R"({"attributeName":"doc","attributeType":"DOCUMENT"}]})",
         [](const ParlenzaClient& client) {
             // The profile id is followed by "/attributes" here, so it travels as one segment. The
             // two inputs keep the order in which they are added, while the members inside the
             // first are set in the reverse of the order they are written in. The attachment bytes
             // are expected as base64 text.
             CreateBrandProfileAttributesRequest request;
             request.SetClientToken("ct-2");
             request.SetBrandProfileId(kBp);
             request.AddAttributes(BrandProfileAttributeInput()
                                       .WithCategory("c")
                                       .WithDescription("d")
                                       .WithAttachmentBody(Attachment())
                                       .WithAttributeValue("v")
                                       .WithAttributeType(BrandProfileAttributeType::IMAGE)
                                       .WithAttributeName("logo"));
             // An attachment that is set but empty is written as "", which differs from one that
             // was not set and leaves no key at all. The members that this input does not set,
             // such as its type, may not show up in the body.
             request.AddAttributes(
                 BrandProfileAttributeInput().WithAttributeName("empty").WithAttachmentBody(Vexa::Utils::CryptoBuffer()));
             return Read(client.CreateBrandProfileAttributes(request), [](const CreateBrandProfileAttributesResult& r) {
                 ASSERT_EQ(r.GetAttributes().size(), 2u);
                 EXPECT_EQ(r.GetAttributes()[0].GetAttributeName(), "logo");
                 EXPECT_EQ(r.GetAttributes()[0].GetAttributeType(), BrandProfileAttributeType::IMAGE);
                 EXPECT_EQ(r.GetAttributes()[0].GetMediaDownloadUrl(), "https://dl.example/logo");
                 // Only the first attribute of the answer has a download URL, so the second shows
                 // both its own type and a URL that stays unset.
                 EXPECT_EQ(r.GetAttributes()[1].GetAttributeType(), BrandProfileAttributeType::DOCUMENT);
                 EXPECT_FALSE(r.GetAttributes()[1].MediaDownloadUrlHasBeenSet());
             });
         }},
        {"DeleteBrandProfileAttribute", "DELETE", std::string(kBpSegment) + "/attributes/attr%202", {}, "", 200,
         R"({"brandProfileId":"bp/1 a","attributeName":"attr 2"})",
         [](const ParlenzaClient& client) {
             // The attribute name is set before the profile id, yet the path has the profile
             // first. Labels must be placed by member and not by the order of the setter calls.
             return Read(client.DeleteBrandProfileAttribute(
                             DeleteBrandProfileAttributeRequest().WithAttributeName(kAttr).WithBrandProfileId(kBp)),
                         [](const DeleteBrandProfileAttributeResult& r) {
                             EXPECT_EQ(r.GetBrandProfileId(), kBp);
                             EXPECT_EQ(r.GetAttributeName(), kAttr);
                         });
         }},
        {"GetBrandProfileAttribute", "GET", std::string(kBpSegment) + "/attributes/attr%202", {}, "", 200, AttributeJson(),
         [](const ParlenzaClient& client) {
             return Read(client.GetBrandProfileAttribute(
                             GetBrandProfileAttributeRequest().WithBrandProfileId(kBp).WithAttributeName(kAttr)),
                         [](const GetBrandProfileAttributeResult& r) {
                             CheckAttribute(r);
                             // Checked here and not in CheckAttribute, because that function also
                             // runs on the update result.
                             EXPECT_EQ(r.GetMediaDownloadUrl(), "https://dl.example/logo");
                         });
         }},
        {"ListBrandProfileAttributes", "GET", std::string(kBpSegment) + "/attributes",
         {{"nextToken", kToken}, {"maxResults", "50"}}, "", 200,
         std::string(R"({"brandProfileAttributes":[{"attributeName":"logo","attributeType":"TEXT","description":"d",)") +
             R"("category":"c","createdAt":)" + kTime + R"(,"updatedAt":)" + kLater + R"(}],"nextToken":"n-2"})",
         [](const ParlenzaClient& client) {
             // Path label and query members are mixed in one request: the profile id goes only
             // into the path, the other two only into the query, with nextToken first.
             ListBrandProfileAttributesRequest request;
             request.SetMaxResults(50);
             request.SetNextToken(kToken);
             request.SetBrandProfileId(kBp);
             return Read(client.ListBrandProfileAttributes(request), [](const ListBrandProfileAttributesResult& r) {
                 ASSERT_EQ(r.GetBrandProfileAttributes().size(), 1u);
                 // A list entry has fewer members than the result of the get operation: the answer
                 // holds no value and no media data for it. That is why CheckAttribute is not used
                 // and the members are checked one by one.
                 const auto& a = r.GetBrandProfileAttributes()[0];
                 EXPECT_EQ(a.GetAttributeName(), "logo");
                 EXPECT_EQ(a.GetAttributeType(), BrandProfileAttributeType::TEXT);
                 EXPECT_EQ(a.GetDescription(), "d");
                 EXPECT_EQ(a.GetCategory(), "c");
                 EXPECT_EQ(a.GetCreatedAt().Millis(), kTimeMs);
                 EXPECT_EQ(a.GetUpdatedAt().Millis(), kLaterMs);
                 EXPECT_EQ(r.GetNextToken(), "n-2");
             });
         }},
        {"UpdateBrandProfileAttribute", "PUT", std::string(kBpSegment) + "/attributes/attr%202", {},
         std::string(R"({"attributeValue":"val","attachmentBody":")") + kAttachmentBase64 +
             R"(","description":"d2","category":"c2"})",
         200, AttributeJson(),
         [](const ParlenzaClient& client) {
             // Both labels, the profile id and the attribute name, go into the path and must be
             // missing from the body, which holds only the four remaining members in their fixed
             // order.
             UpdateBrandProfileAttributeRequest request;
             request.SetCategory("c2");
             request.SetDescription("d2");
             request.SetAttachmentBody(Attachment());
             request.SetAttributeValue("val");
             request.SetAttributeName(kAttr);
             request.SetBrandProfileId(kBp);
             return Read(client.UpdateBrandProfileAttribute(request),
                         [](const UpdateBrandProfileAttributeResult& r) { CheckAttribute(r); });
         }},
        // ---- Registrations ----
        {"CreateBrandProfileFromRegistration", "POST", "/v1/brand-profiles/create-from-registration", {},
         R"({"registrationId":"reg-1","brandProfileName":"from-reg","smartMatch":false,"tags":[{"key":"k","value":"v"}],)"
         R"("clientToken":"ct-3"})",
         200, kJobResults,
         [](const ParlenzaClient& client) {
             // smartMatch is set to false here and to true in the next row, so both values are
             // seen on the wire and a false one is not dropped. The path ends in a fixed word and
             // has no label.
             CreateBrandProfileFromRegistrationRequest request;
             request.SetClientToken("ct-3");
             request.AddTags(Tag().WithKey("k").WithValue("v"));
             request.SetSmartMatch(false);
             request.SetBrandProfileName("from-reg");
             request.SetRegistrationId("reg-1");
             return Read(client.CreateBrandProfileFromRegistration(request),
                         [](const CreateBrandProfileFromRegistrationResult& r) { CheckJobResults(r.GetResults()); });
         }},
        {"CreateRegistrationsFromBrandProfile", "POST", std::string(kBpSegment) + "/create-registrations", {},
         R"({"registrationTypes":["TEN_DLC","TOLL_FREE"],"smartMatch":true,"clientToken":"ct-5"})", 200, kJobResults,
         [](const ParlenzaClient& client) {
             CreateRegistrationsFromBrandProfileRequest request;
             request.SetClientToken("ct-5");
             request.SetSmartMatch(true);
             // Registration types are free strings here, not enumeration values. The list must
             // keep the order of these calls although the members around it are reordered.
             request.AddRegistrationTypes("TEN_DLC");
             request.AddRegistrationTypes("TOLL_FREE");
             request.SetBrandProfileId(kBp);
             return Read(client.CreateRegistrationsFromBrandProfile(request),
                         [](const CreateRegistrationsFromBrandProfileResult& r) { CheckJobResults(r.GetResults()); });
         }},
        {"ListRegistrationsFromBrandProfile", "GET", std::string(kBpSegment) + "/registrations",
         {{"maxResults", "7"}, {"nextToken", kToken}}, "", 200,
         std::string(R"({"registrationAssociations":[{"registrationId":"reg-1","registrationType":"TEN_DLC","createdAt":)") +
             kTime + R"(,"smartMatchUsed":false},{"registrationId":"reg-2"}],"nextToken":"n-5"})",
         [](const ParlenzaClient& client) {
             // The query order belongs to the operation and is not the same for all lists: this
             // one, the configuration list and the job list send maxResults before nextToken,
             // while the two brand-profile lists above send nextToken first. Making the rows alike
             // would break one group or the other.
             ListRegistrationsFromBrandProfileRequest request;
             request.SetNextToken(kToken);  // set first, sent after maxResults
             request.SetMaxResults(7);
             request.SetBrandProfileId(kBp);
             return Read(client.ListRegistrationsFromBrandProfile(request),
                         [](const ListRegistrationsFromBrandProfileResult& r) {
                             ASSERT_EQ(r.GetRegistrationAssociations().size(), 2u);
                             const auto& a = r.GetRegistrationAssociations()[0];
                             EXPECT_EQ(a.GetRegistrationId(), "reg-1");
                             EXPECT_EQ(a.GetRegistrationType(), "TEN_DLC");
                             EXPECT_EQ(a.GetCreatedAt().Millis(), kTimeMs);
                             // These three checks tell a false value from a missing one. The first
                             // entry carries smartMatchUsed as false and must count as set, the
                             // second leaves it out and must not.
                             EXPECT_FALSE(a.GetSmartMatchUsed());
                             EXPECT_TRUE(a.SmartMatchUsedHasBeenSet());
                             EXPECT_FALSE(r.GetRegistrationAssociations()[1].SmartMatchUsedHasBeenSet());
                             EXPECT_EQ(r.GetNextToken(), "n-5");
                         });
         }},
        {"UpdateBrandProfileFromRegistration", "POST", std::string(kBpSegment) + "/update-from-registration", {},
         R"({"registrationId":"reg-2","smartMatch":true,"onAttributeConflict":"REPLACE","clientToken":"ct-6"})", 200,
         kJobResults,
         [](const ParlenzaClient& client) {
             // The conflict choice is an enumeration in the request and its name, "REPLACE", in
             // the body. The next row does the same with PRESERVE, so a mapping that returned one
             // fixed name would fail in one of them.
             UpdateBrandProfileFromRegistrationRequest request;
             request.SetClientToken("ct-6");
             request.SetOnAttributeConflict(OnAttributeConflict::REPLACE);
             request.SetSmartMatch(true);
             request.SetRegistrationId("reg-2");
             request.SetBrandProfileId(kBp);
             return Read(client.UpdateBrandProfileFromRegistration(request),
                         [](const UpdateBrandProfileFromRegistrationResult& r) { CheckJobResults(r.GetResults()); });
         }},
        {"UpdateRegistrationsFromBrandProfile", "POST", std::string(kBpSegment) + "/update-registrations", {},
         R"({"registrationIds":["r-1","r-2"],"smartMatch":false,"onAttributeConflict":"PRESERVE","clientToken":"ct-7"})",
         200, kJobResults,
         [](const ParlenzaClient& client) {
             UpdateRegistrationsFromBrandProfileRequest request;
             request.SetClientToken("ct-7");
             request.SetOnAttributeConflict(OnAttributeConflict::PRESERVE);
             request.SetSmartMatch(false);
             // The whole list is given at once here, where the row that creates registrations adds
             // its elements singly. Both ways must lead to the same kind of JSON array.
             request.SetRegistrationIds(std::vector<std::string>{"r-1", "r-2"});
             request.SetBrandProfileId(kBp);
             return Read(client.UpdateRegistrationsFromBrandProfile(request),
                         [](const UpdateRegistrationsFromBrandProfileResult& r) { CheckJobResults(r.GetResults()); });
         }},
        // ---- Notify-code configurations ----
        {"CreateNotifyCodeConfiguration", "POST", "/v1/notify-code-configurations", {},
         R"({"notifyCodeConfigurationName":"otp","codeConfigurationParameters":{"codeType":"ALPHANUMERIC","codeLength":6,)"
         R"("validityPeriodMinutes":10,"maxAttempts":3},"channelParameters":{"text":{"inlineTemplateBody":"Code {c}",)"
         R"("destinationCountryParameters":{"AT":"at","DE":"de"}},"voice":{"inlineTemplateBody":"vb","languageCode":"en-GB",)"
         R"("voiceId":"v-1","voiceMessageBodyTextType":"SSML"},"notify":{"notifyTemplateId":"nt-1","voiceId":"v-2"},)"
         R"("whatsApp":{"whatsAppTemplateName":"wa","languageCode":"de"}},"deletionProtectionEnabled":false,)"
         R"("clientToken":"ct-4","tags":[]})",
         201, "{\"notifyCodeConfiguration\":" + ConfigurationJson("ncc-1") + "}",
         [](const ParlenzaClient& client) {
             // The request asks for ALPHANUMERIC while the answer says NUMERIC. CheckConfiguration
             // expects NUMERIC, so it can pass only if the result is read from the answer.
             CreateNotifyCodeConfigurationRequest request;
             // A list that is set but empty is written as "tags":[]. Leaving the call out would
             // remove the key from the body.
             request.SetTags(std::vector<Tag>{});
             request.SetClientToken("ct-4");
             request.SetDeletionProtectionEnabled(false);
             // Every level of the nesting is filled in an order other than the expected one: the
             // channels are written as text, voice, notify, whatsApp, and inside each the template
             // or name comes before the details. Both voice and notify have a voiceId, "v-1" and
             // "v-2", so mixing up the two objects would show.
             request.SetChannelParameters(
                 ChannelParameters()
                     .WithWhatsApp(WhatsAppParameters().WithLanguageCode("de").WithWhatsAppTemplateName("wa"))
                     .WithNotify(NotifyParameters().WithVoiceId("v-2").WithNotifyTemplateId("nt-1"))
                     .WithVoice(VoiceParameters()
                                    .WithVoiceMessageBodyTextType(VoiceMessageBodyTextType::SSML)
                                    .WithVoiceId("v-1")
                                    .WithLanguageCode("en-GB")
                                    .WithInlineTemplateBody("vb"))
                     .WithText(TextParameters()
                                   .AddDestinationCountryParameters("DE", "de")  // written in key order
                                   .AddDestinationCountryParameters("AT", "at")
                                   .WithInlineTemplateBody("Code {c}")));
             request.SetCodeConfigurationParameters(CodeConfigurationParameters()
                                                        .WithMaxAttempts(3)
                                                        .WithValidityPeriodMinutes(10)
                                                        .WithCodeLength(6)
                                                        .WithCodeType(CodeType::ALPHANUMERIC));
             request.SetNotifyCodeConfigurationName("otp");
             return Read(client.CreateNotifyCodeConfiguration(request), [](const CreateNotifyCodeConfigurationResult& r) {
                 EXPECT_TRUE(r.NotifyCodeConfigurationHasBeenSet());
                 CheckConfiguration(r.GetNotifyCodeConfiguration(), "ncc-1");
             });
         }},
        {"DeleteNotifyCodeConfiguration", "DELETE", kNccGreedy, {}, "", 200, R"({"notifyCodeConfigurationId":"ignored"})",
         [](const ParlenzaClient& client) {
             // This form of Read takes no check on a result. The answer does have a body, and its
             // id differs from the one requested, so the row also shows that the call succeeds
             // whatever that body says.
             return Read(client.DeleteNotifyCodeConfiguration(
                 DeleteNotifyCodeConfigurationRequest().WithNotifyCodeConfigurationId(kNcc)));
         }},
        {"GetNotifyCodeConfiguration", "GET", kNccGreedy, {}, "", 200,
         "{\"notifyCodeConfiguration\":" + ConfigurationJson("ncc/3 c") + "}",
         [](const ParlenzaClient& client) {
             return Read(client.GetNotifyCodeConfiguration(
                             GetNotifyCodeConfigurationRequest().WithNotifyCodeConfigurationId(kNcc)),
                         [](const GetNotifyCodeConfigurationResult& r) {
                             // The id in the answer contains a '/' and a space and has to come
                             // back unchanged, as path encoding has no part in the body.
                             CheckConfiguration(r.GetNotifyCodeConfiguration(), kNcc);
                         });
         }},
        {"ListNotifyCodeConfigurations", "GET", "/v1/notify-code-configurations", {{"maxResults", "2"}, {"nextToken", kToken}},
         "", 200,
         "{\"notifyCodeConfigurations\":[" + ConfigurationJson("ncc-1") +
             R"(,{"notifyCodeConfigurationId":"ncc-2"}],"nextToken":"n-4"})",
         [](const ParlenzaClient& client) {
             ListNotifyCodeConfigurationsRequest request;
             request.SetNextToken(kToken);
             request.SetMaxResults(2);
             return Read(client.ListNotifyCodeConfigurations(request), [](const ListNotifyCodeConfigurationsResult& r) {
                 ASSERT_EQ(r.GetNotifyCodeConfigurations().size(), 2u);
                 // The first entry is a complete configuration and the second has only an id. The
                 // checks on the second guard against nested members leaking from one entry into
                 // the next.
                 CheckConfiguration(r.GetNotifyCodeConfigurations()[0], "ncc-1");
                 EXPECT_EQ(r.GetNotifyCodeConfigurations()[1].GetNotifyCodeConfigurationId(), "ncc-2");
                 EXPECT_FALSE(r.GetNotifyCodeConfigurations()[1].ChannelParametersHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n-4");
             });
         }},
        {"UpdateNotifyCodeConfiguration", "PUT", kNccGreedy, {},
         R"({"notifyCodeConfigurationName":"otp2","codeConfigurationParameters":{"codeType":"ALPHA","maxAttempts":5},)"
         R"("channelParameters":{"text":{},"voice":{"voiceMessageBodyTextType":"TEXT"},)"
         R"("whatsApp":{"whatsAppTemplateName":"wa2"}},"deletionProtectionEnabled":true})",
         200, "{\"notifyCodeConfiguration\":" + ConfigurationJson("ncc/3 c") + "}",
         [](const ParlenzaClient& client) {
             // The update uses its own parameter types, and the row sets only some members of
             // each. Unset ones leave no trace: codeType is followed directly by maxAttempts, and
             // there is no "notify" channel. The text parameters are set but have no member, and
             // this must give "text":{} and not a missing key.
             UpdateNotifyCodeConfigurationRequest request;
             request.SetDeletionProtectionEnabled(true);
             request.SetChannelParameters(
                 UpdateChannelParameters()
                     .WithWhatsApp(UpdateWhatsAppParameters().WithWhatsAppTemplateName("wa2"))
                     .WithVoice(UpdateVoiceParameters().WithVoiceMessageBodyTextType(VoiceMessageBodyTextType::TEXT))
                     .WithText(UpdateTextParameters()));
             request.SetCodeConfigurationParameters(
                 UpdateCodeConfigurationParameters().WithMaxAttempts(5).WithCodeType(CodeType::ALPHA));
             request.SetNotifyCodeConfigurationName("otp2");
             request.SetNotifyCodeConfigurationId(kNcc);
             return Read(client.UpdateNotifyCodeConfiguration(request), [](const UpdateNotifyCodeConfigurationResult& r) {
                 CheckConfiguration(r.GetNotifyCodeConfiguration(), kNcc);
             });
         }},
        // ---- Notify-code verification ----
        {"SendNotifyCodeVerification", "POST", "/v1/notify-code-verifications/send", {},
         R"({"channel":"WHATSAPP","destinationIdentity":"+4912345","originationIdentity":"+4900000",)"
         R"("notifyCodeConfiguration":"ncc-1","overrideChannelParameters":{"whatsApp":{"whatsAppTemplateName":"wa2"}},)"
         R"("overrideCodeConfigurationParameters":{"codeLength":8},"configurationSetName":"cs",)"
         R"("context":{"a":"1","b":"2"},"referenceId":"ref-1"})",
         200, R"({"verificationId":"ver-1","messageId":"msg-1"})",
         [](const ParlenzaClient& client) {
             // The context map is written in key order, so "a" comes first although "b" is added
             // first. Of the overrides only one member each is set, and only that one may be sent,
             // so that a single value such as the code length can be overridden alone.
             SendNotifyCodeVerificationRequest request;
             request.SetReferenceId("ref-1");
             request.AddContext("b", "2");
             request.AddContext("a", "1");
             request.SetConfigurationSetName("cs");
             request.SetOverrideCodeConfigurationParameters(CodeConfigurationParameters().WithCodeLength(8));
             request.SetOverrideChannelParameters(
                 ChannelParameters().WithWhatsApp(WhatsAppParameters().WithWhatsAppTemplateName("wa2")));
             // In this request the configuration is named by a plain string, unlike the create and
             // get results, where the member of the same name is a whole object.
             request.SetNotifyCodeConfiguration("ncc-1");
             request.SetOriginationIdentity("+4900000");
             request.SetDestinationIdentity("+4912345");
             request.SetChannel(NotifyChannel::WHATSAPP);
             return Read(client.SendNotifyCodeVerification(request), [](const SendNotifyCodeVerificationResult& r) {
                 EXPECT_EQ(r.GetVerificationId(), "ver-1");
                 EXPECT_EQ(r.GetMessageId(), "msg-1");
             });
         }},
        {"ValidateNotifyCodeVerification", "POST", "/v1/notify-code-verifications/validate", {},
         R"({"destinationIdentity":"+4912345","referenceId":"ref-1","code":"012345"})", 200, R"({"status":"INVALID"})",
         [](const ParlenzaClient& client) {
             // The code is a string and keeps its leading zero: "012345" sent as a number would
             // become 12345.
             ValidateNotifyCodeVerificationRequest request;
             request.SetCode("012345");
             request.SetReferenceId("ref-1");
             request.SetDestinationIdentity("+4912345");
             return Read(client.ValidateNotifyCodeVerification(request),
                         [](const ValidateNotifyCodeVerificationResult& r) {
                             // The name and the number are both pinned. The cast below fails if
                             // someone reorders the enumerators, which a comparison by name would
                             // not notice.
                             EXPECT_EQ(r.GetStatus(), VerificationStatus::INVALID);
                             EXPECT_EQ(static_cast<int>(r.GetStatus()), 2);
                         });
         }},
        // ---- Jobs ----
        {"GetJob", "GET", "/v1/jobs/job%2F4", {}, "", 200,
         std::string(R"({"jobId":"job/4","status":"FAILED","operationType":"CREATE_REGISTRATIONS","createdAt":)") + kTime +
             R"(,"updatedAt":)" + kLater + R"(,"brandProfileId":"bp-1","errorCode":"E1","errorMessage":"went wrong",)" +
             R"("resources":[{"resourceType":"BRAND_PROFILE","resourceId":"bp-1","resourceKelm":"kelm:bp-1"},)" +
             R"({"resourceType":"REGISTRATION","resourceId":"reg-1"}]})",
         [](const ParlenzaClient& client) {
             // The job id is a one-segment label, so "job/4" is expected as job%2F4 in the path
             // and comes back with a plain '/' in the body. The operation type is read as a
             // string, the status and the resource types as enumerations.
             return Read(client.GetJob(GetJobRequest().WithJobId(kJob)), [](const GetJobResult& r) {
                 EXPECT_EQ(r.GetJobId(), kJob);
                 EXPECT_EQ(r.GetStatus(), JobStatus::FAILED);
                 EXPECT_EQ(static_cast<int>(r.GetStatus()), 3);  // not brand-profile Status::FAILED (5)
                 EXPECT_EQ(r.GetOperationType(), "CREATE_REGISTRATIONS");
                 EXPECT_EQ(r.GetCreatedAt().Millis(), kTimeMs);
                 EXPECT_EQ(r.GetUpdatedAt().Millis(), kLaterMs);
                 EXPECT_EQ(r.GetBrandProfileId(), "bp-1");
                 EXPECT_EQ(r.GetErrorCode(), "E1");
                 EXPECT_EQ(r.GetErrorMessage(), "went wrong");
                 ASSERT_EQ(r.GetResources().size(), 2u);
                 EXPECT_EQ(r.GetResources()[0].GetResourceType(), JobResourceType::BRAND_PROFILE);
                 EXPECT_EQ(r.GetResources()[0].GetResourceId(), "bp-1");
                 EXPECT_EQ(r.GetResources()[0].GetResourceKelm(), "kelm:bp-1");
                 EXPECT_EQ(r.GetResources()[1].GetResourceType(), JobResourceType::REGISTRATION);
                 // The second resource has no resourceKelm, although the one before it does, so
                 // its flag must be clear.
                 EXPECT_FALSE(r.GetResources()[1].ResourceKelmHasBeenSet());
             });
         }},
        {"ListJobs", "GET", "/v1/jobs",
         {{"maxResults", "5"}, {"nextToken", kToken}, {"status", "PROCESSING"}, {"brandProfileId", kBp},
          {"operationType", "UPDATE_REGISTRATIONS"}},
         "", 200,
         R"({"jobs":[{"jobId":"j-1","status":"SUCCESS","resources":[{"resourceType":"REGISTRATION","resourceId":"r-1"}]},)"
         R"({"jobId":"j-2","status":"PROCESSING","resources":[]}],"nextToken":"n-3"})",
         [](const ParlenzaClient& client) {
             // The profile id is a query value here and not a path label, so no rule about '/' in
             // labels applies to it. The row expects it back as the plain "bp/1 a". The status
             // goes out by its enumerator name.
             ListJobsRequest request;  // members set in reverse, sent in declaration order
             request.SetOperationType("UPDATE_REGISTRATIONS");
             request.SetBrandProfileId(kBp);
             request.SetStatus(JobStatus::PROCESSING);
             request.SetNextToken(kToken);
             request.SetMaxResults(5);
             return Read(client.ListJobs(request), [](const ListJobsResult& r) {
                 ASSERT_EQ(r.GetJobs().size(), 2u);
                 EXPECT_EQ(r.GetJobs()[0].GetStatus(), JobStatus::SUCCESS);
                 ASSERT_EQ(r.GetJobs()[0].GetResources().size(), 1u);  // each job keeps its own resources
                 EXPECT_EQ(r.GetJobs()[0].GetResources()[0].GetResourceId(), "r-1");
                 EXPECT_EQ(r.GetJobs()[1].GetStatus(), JobStatus::PROCESSING);
                 // An empty array in the answer counts as present: the flag is set and the list is
                 // empty. Checking only for emptiness would accept a missing member too.
                 EXPECT_TRUE(r.GetJobs()[1].ResourcesHasBeenSet());
                 EXPECT_TRUE(r.GetJobs()[1].GetResources().empty());
                 EXPECT_EQ(r.GetNextToken(), "n-3");
             });
         }},
        // ---- Tags ----
        {"ListTagsForResource", "GET", kKelmPath, {}, "", 200, R"({"tags":[{"key":"k1","value":"v1"},{"key":"k2"}]})",
         [](const ParlenzaClient& client) {
             // Both the resource name and the tags are covered by this row: the name must be
             // encoded as one segment, and the second tag must come back without a value.
             return Read(client.ListTagsForResource(ListTagsForResourceRequest().WithResourceKelm(kKelm)),
                         [](const ListTagsForResourceResult& r) {
                             ASSERT_EQ(r.GetTags().size(), 2u);
                             EXPECT_EQ(r.GetTags()[0].GetKey(), "k1");
                             EXPECT_EQ(r.GetTags()[0].GetValue(), "v1");
                             EXPECT_FALSE(r.GetTags()[1].ValueHasBeenSet());
                         });
         }},
        {"TagResource", "POST", kKelmPath, {}, R"({"tags":[{"key":"k","value":"v"}]})", 200, R"({"tags":"ignored"})",
         [](const ParlenzaClient& client) {
             // In the answer "tags" is a string where a list might be expected. The operation has
             // no result to check, so this content must not turn the call into a failure.
             return Read(client.TagResource(
                 TagResourceRequest().WithTags(std::vector<Tag>{Tag().WithKey("k").WithValue("v")}).WithResourceKelm(kKelm)));
         }},
        {"UntagResource", "DELETE", kKelmPath, {{"tagKeys", "k1"}, {"tagKeys", "k 2/&"}}, "", 200, "{}",
         [](const ParlenzaClient& client) {
             // A list in the query becomes one pair per element, with the key repeated and the
             // order kept. The '&' in the second key must be encoded, or it would end the pair and
             // leave "k 2/" as the value.
             return Read(client.UntagResource(
                 UntagResourceRequest().WithTagKeys(std::vector<std::string>{"k1", "k 2/&"}).WithResourceKelm(kKelm)));
         }},
    };
}

// Supplies the last argument of the shared runner, which is the same for every case of this
// service, so that the tests below pass only the server, the client and the row.
Reply RunCase(VexaTest::SigningServer& signing, const ParlenzaClient& client, const OperationCase& c) {
    return VexaTest::RunCase(signing, client, c, "2026-09-21");
}

// Restores the core's path-separator switch when the test ends.
struct PreserveSeparators {
    // The old value is saved in the initialiser list, before the body overwrites the switch; the
    // other way round the new value would be saved. The switch is a namespace-level variable and
    // acts on every client in the process, not just on the one in the block.
    explicit PreserveSeparators(bool on) : saved(Vexa::Http::s_preservePathSeparators) {
        Vexa::Http::s_preservePathSeparators = on;
    }
    // Runs on every way out of the scope, including the early return of a fatal check, so later
    // tests do not inherit the changed switch.
    ~PreserveSeparators() { Vexa::Http::s_preservePathSeparators = saved; }
    const bool saved;
};

}  // namespace

// Runs the whole table against one client, so it also shows that calls of different kinds can
// follow each other without leaving state behind. The provider is created outside the
// configuration and kept here, because the spans are read from it after the last call.
TEST_F(ParlenzaClientTest, EveryOperationSendsItsBindingsAndReadsItsResult) {
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    const ParlenzaClient client(ParlenzaTest::Credentials(), nullptr, config);
    const auto cases = Operations();
    // A literal count, so that a row dropped from the table fails here instead of quietly reducing
    // the coverage. Adding an operation means adding a row and raising this number.
    ASSERT_EQ(cases.size(), 27u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        RunCase(signing, client, c);
    }

    // One span per call, named by the service client name and the request's operation name.
    const auto spans = telemetry->Spans();
    // Fatal, since the loop below indexes the spans by row. A call that opened no span, or a
    // second one, is caught here before it could shift the names against each other.
    ASSERT_EQ(spans.size(), cases.size());
    // Pairing by index works because the calls are made one after another in row order. The first
    // row, for example, must give "Parlenza.CreateBrandProfile".
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(spans[i].name, std::string("Parlenza.") + cases[i].operation);
}

// Partly set requests and label values at the edges: only set members travel; a body-carrying
// request always sends an object; a greedy label splits at '/', a one-segment label never does.
TEST_F(ParlenzaClientTest, PartlySetRequestsAndLabelEdgesTravelAsBound) {
    auto client = MakeClient();
    // The answers here are all "{}", so the rows test what is sent and not what is read. Three
    // rows expect a clientToken in the body though the request sets none: the two plain creates
    // and the creation of attributes. The validate request has no such member in its expected
    // body, which is then the bare "{}".
    const std::vector<OperationCase> cases{
        // Nothing set: an empty object, never an automatically filled client token.
        {"CreateBrandProfile", "POST", "/v1/brand-profiles", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.CreateBrandProfile(CreateBrandProfileRequest())); }},
        {"CreateNotifyCodeConfiguration", "POST", "/v1/notify-code-configurations", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.CreateNotifyCodeConfiguration(CreateNotifyCodeConfigurationRequest())); }},
        {"ValidateNotifyCodeVerification", "POST", "/v1/notify-code-verifications/validate", {}, "{}", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.ValidateNotifyCodeVerification(ValidateNotifyCodeVerificationRequest())); }},
        // A body request with only its label set still sends an object; tags are not checked.
        {"TagResource", "POST", "/v1/tags/r", {}, "{}", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.TagResource(TagResourceRequest().WithResourceKelm("r"))); }},
        {"UpdateBrandProfileAttribute", "PUT", "/v1/brand-profiles/b/attributes/a", {}, R"({"attachmentBody":""})", 200,
         "{}",
         [](const ParlenzaClient& c) {
             // Only the two labels and an empty attachment are set. The labels leave the body, and
             // the empty attachment stays in it as "".
             return Sent(c.UpdateBrandProfileAttribute(UpdateBrandProfileAttributeRequest()
                                                           .WithBrandProfileId("b")
                                                           .WithAttributeName("a")
                                                           .WithAttachmentBody(Vexa::Utils::CryptoBuffer())));
         }},
        // Not-set enumeration values travel as empty text, in the body and in the query.
        {"SendNotifyCodeVerification", "POST", "/v1/notify-code-verifications/send", {}, R"({"channel":""})", 200, "{}",
         [](const ParlenzaClient& c) {
             // Passing NOT_SET explicitly still marks the member as set, so the key travels with
             // an empty value. For the query, compare the ListJobs rows below: with NOT_SET there
             // is an empty "status" pair, without the setter call there is no pair at all.
             return Sent(c.SendNotifyCodeVerification(SendNotifyCodeVerificationRequest().WithChannel(NotifyChannel::NOT_SET)));
         }},
        {"ListJobs", "GET", "/v1/jobs", {{"status", ""}}, "", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.ListJobs(ListJobsRequest().WithStatus(JobStatus::NOT_SET))); }},
        {"ListJobs", "GET", "/v1/jobs", {}, "", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.ListJobs(ListJobsRequest())); }},
        {"ListJobs", "GET", "/v1/jobs", {{"status", "PROCESSING"}, {"operationType", "X"}}, "", 200, "{}",
         [](const ParlenzaClient& c) {
             // Of the five query members only the two at positions three and five are set. They
             // keep their relative order, status first, and the others leave no empty pairs
             // behind.
             return Sent(c.ListJobs(ListJobsRequest().WithOperationType("X").WithStatus(JobStatus::PROCESSING)));
         }},
        {"ListBrandProfiles", "GET", "/v1/brand-profiles", {{"maxResults", "25"}}, "", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.ListBrandProfiles(ListBrandProfilesRequest().WithMaxResults(25))); }},
        {"ListRegistrationsFromBrandProfile", "GET", "/v1/brand-profiles/b/registrations", {{"nextToken", "t"}}, "", 200,
         "{}",
         [](const ParlenzaClient& c) {
             return Sent(c.ListRegistrationsFromBrandProfile(
                 ListRegistrationsFromBrandProfileRequest().WithBrandProfileId("b").WithNextToken("t")));
         }},
        // A set but empty key list passes the check and adds no query parameter.
        {"UntagResource", "DELETE", "/v1/tags/r", {}, "", 200, "{}",
         [](const ParlenzaClient& c) {
             // Set but empty is enough for the required check. A request on which WithTagKeys was
             // not called at all is refused, as the last test shows.
             return Sent(c.UntagResource(UntagResourceRequest().WithResourceKelm("r").WithTagKeys(std::vector<std::string>{})));
         }},
        // Greedy: a trailing '/' stays on the path, empty pieces between '/' are dropped.
        {"GetBrandProfile", "GET", "/v1/brand-profiles/a/b/", {}, "", 200, "{}",
         [](const ParlenzaClient& c) { return Sent(c.GetBrandProfile(GetBrandProfileRequest().WithBrandProfileId("a/b/"))); }},
        {"DeleteNotifyCodeConfiguration", "DELETE", "/v1/notify-code-configurations/a/b", {}, "", 200, "{}",
         [](const ParlenzaClient& c) {
             // "/a//b" splits at '/' into an empty piece, "a", another empty piece and "b". The
             // empty ones are dropped, which leaves ".../a/b".
             return Sent(c.DeleteNotifyCodeConfiguration(
                 DeleteNotifyCodeConfigurationRequest().WithNotifyCodeConfigurationId("/a//b")));
         }},
        // One segment: leading and trailing '/' are removed, an inner one is encoded.
        {"CreateBrandProfileAttributes", "POST", "/v1/brand-profiles/a%2Fb/attributes", {}, R"({"clientToken":"<token>"})", 200, "{}",
         [](const ParlenzaClient& c) {
             // "/a/b/" is first trimmed to "a/b" and then encoded to a%2Fb. Encoding before
             // trimming would give %2Fa%2Fb%2F instead.
             return Sent(c.CreateBrandProfileAttributes(CreateBrandProfileAttributesRequest().WithBrandProfileId("/a/b/")));
         }},
    };
    for (const auto& c : cases) {
        // The parentheses let the space and the path be joined first, which gives a string object
        // that the operation name can then be added to. Besides the operation, the trace shows the
        // expected path and body, since the labels here are chosen for their form.
        SCOPED_TRACE(c.operation + (" " + c.path) + " " + c.body);
        RunCase(signing, *client, c);
    }

    // With the core's preserve switch on, a greedy value keeps its empty pieces (and so does the
    // literal before it: its closing '/' leaves an empty piece too).
    {
        // The inner block ends the changed setting before the test does. The rows above rely on
        // the default behaviour, so this case cannot simply be moved into their table.
        PreserveSeparators on(true);
        // The value "a//b" keeps its empty piece, and the literal "/v1/brand-profiles/" adds one
        // through its closing '/', hence two double slashes. With the switch off the empty pieces
        // would be dropped and the path would be "/v1/brand-profiles/a/b".
        const OperationCase kept{"GetBrandProfile", "GET", "/v1/brand-profiles//a//b", {}, "", 200, "{}",
                                 [](const ParlenzaClient& c) {
                                     return Sent(c.GetBrandProfile(GetBrandProfileRequest().WithBrandProfileId("a//b")));
                                 }};
        RunCase(signing, *client, kept);
    }
}

// A greedy value cannot climb out of its collection: "." and ".." pieces are refused before
// anything is sent.
TEST_F(ParlenzaClientTest, DotPiecesInLabelsAreRefusedBeforeSending) {
    auto client = MakeClient();
    // The calls cover both kinds of label. Encoding does not help a one-segment label here,
    // because a dot is not changed by percent-encoding: a job id of ".." would make "/v1/jobs/..",
    // which resolves to "/v1/".
    const std::vector<std::function<ParlenzaError(const ParlenzaClient&)>> calls{
        [](const ParlenzaClient& c) {
            // If the path were normalised, the first ".." would cancel "x" and the second the
            // collection name, and the request would become a DELETE of
            // "/v1/notify-code-configurations/y", a configuration other than the one named.
            return ErrorOf(c.DeleteNotifyCodeConfiguration(DeleteNotifyCodeConfigurationRequest().WithNotifyCodeConfigurationId(
                "x/../../notify-code-configurations/y")));
        },
        [](const ParlenzaClient& c) {
            // A single dot in the middle counts as well: "a/./b" would resolve to "a/b", so two
            // different ids would address the same profile.
            return ErrorOf(c.DeleteBrandProfile(DeleteBrandProfileRequest().WithBrandProfileId("a/./b")));
        },
        [](const ParlenzaClient& c) { return ErrorOf(c.GetJob(GetJobRequest().WithJobId(".."))); },
        [](const ParlenzaClient& c) {
            // A last segment of "." would resolve to ".../attributes/", turning the deletion of
            // one attribute into a DELETE on the whole collection.
            return ErrorOf(c.DeleteBrandProfileAttribute(
                DeleteBrandProfileAttributeRequest().WithBrandProfileId("b").WithAttributeName(".")));
        },
    };
    for (const auto& call : calls) {
        const ParlenzaError error = call(*client);
        EXPECT_EQ(error.GetErrorType(), ParlenzaErrors::INVALID_PARAMETER_VALUE);
        // Sending the same request again would meet the same refusal, so the error must not invite
        // a retry.
        EXPECT_FALSE(error.ShouldRetry());
    }
    // The server's own count shows that the refusal happens in the client. One check after the
    // loop is enough, as a request sent by any of the calls would raise it above zero.
    EXPECT_EQ(Server().RequestCount(), 0u);
}

// An empty label value (or one of slashes only) would address the collection instead of one of
// its members (a DELETE on "/v1/brand-profiles"): refused, naming the member, nothing sent.
TEST_F(ParlenzaClientTest, EmptyLabelValuesAreRefusedBeforeSending) {
    VexaTest::ScopedRecordingLog log;
    auto client = MakeClient();
    using Case = VexaTest::RefusalCase<ParlenzaClient, ParlenzaError>;
    // The cases take in an empty value and values of slashes only, greedy and one-segment labels,
    // and a request with two labels of which one is good. The members beside the empty label are
    // filled in where they exist, so the label alone is the reason for the refusal.
    const std::vector<Case> cases{
        {"DeleteBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) { return ErrorOf(c.DeleteBrandProfile(DeleteBrandProfileRequest().WithBrandProfileId(""))); }},
        {"DeleteBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) { return ErrorOf(c.DeleteBrandProfile(DeleteBrandProfileRequest().WithBrandProfileId("//"))); }},
        {"UpdateNotifyCodeConfiguration", "NotifyCodeConfigurationId",
         [](const ParlenzaClient& c) {
             // "/" loses its only character when empty pieces are dropped, so it is treated like
             // "". Without the refusal this PUT would go to the collection, with a body that is
             // otherwise in order.
             return ErrorOf(c.UpdateNotifyCodeConfiguration(
                 UpdateNotifyCodeConfigurationRequest().WithNotifyCodeConfigurationId("/").WithNotifyCodeConfigurationName("n")));
         }},
        {"GetJob", "JobId", [](const ParlenzaClient& c) { return ErrorOf(c.GetJob(GetJobRequest().WithJobId(""))); }},
        {"DeleteBrandProfileAttribute", "AttributeName",
         [](const ParlenzaClient& c) {
             // The first label has a value, so the error has to name the second one,
             // AttributeName.
             return ErrorOf(c.DeleteBrandProfileAttribute(
                 DeleteBrandProfileAttributeRequest().WithBrandProfileId("b").WithAttributeName("")));
         }},
        {"UntagResource", "ResourceKelm",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.UntagResource(UntagResourceRequest().WithResourceKelm("").WithTagKeys(std::vector<std::string>{"k"})));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.member);
        const ParlenzaError error = c.call(*client);
        EXPECT_EQ(error.GetErrorType(), ParlenzaErrors::INVALID_PARAMETER_VALUE);
        EXPECT_EQ(error.GetExceptionName(), "INVALID_PARAMETER_VALUE");
        // For the first row the full text is "Invalid value for field [BrandProfileId]: a path
        // label may not be empty". The member name in it is spelled like the accessor, with a
        // capital, and not like the key in the JSON.
        EXPECT_EQ(error.GetMessage(), std::string("Invalid value for field [") + c.member + "]: a path label may not be empty");
        EXPECT_FALSE(error.ShouldRetry());
        // Fatal, because back() on an empty list of entries is undefined.
        ASSERT_FALSE(log->Entries().empty());
        EXPECT_EQ(log->Entries().back().tag, c.operation);
        // The log text is worded differently from the error message, so both are pinned. The entry
        // is tagged with the operation name, which the message itself does not contain.
        EXPECT_EQ(log->Entries().back().message, std::string("Invalid value for field: ") + c.member + ", must not be empty");
    }
    // A member that is missing is reported before one that is empty.
    EXPECT_EQ(ErrorOf(client->GetBrandProfileAttribute(GetBrandProfileAttributeRequest().WithBrandProfileId(""))).GetMessage(),
              "Missing required field [AttributeName]");
    // Placed after the last call, so it covers the request with the missing attribute name as
    // well.
    EXPECT_EQ(Server().RequestCount(), 0u);
}

// Goes through the operations that have a label in their path; the eight with a fixed path are
// absent, as they have no required label. An absent member must be reported as missing, with
// another error type than the empty values of the test above.
TEST_F(ParlenzaClientTest, RequiredMembersAreCheckedInPathOrderBeforeAnythingIsSent) {
    VexaTest::ScopedRecordingLog log;
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    config.telemetryProvider = telemetry;
    // Not const, unlike the client of the first test, since it is shut down at the end and used
    // once more in that state.
    ParlenzaClient client(ParlenzaTest::Credentials(), nullptr, config);

    using Case = VexaTest::RefusalCase<ParlenzaClient, ParlenzaError>;
    const std::vector<Case> cases{
        {"CreateBrandProfileAttributes", "BrandProfileId",
         [](const ParlenzaClient& c) {
             // Another member is set here, which must not count as a substitute for the label.
             // Several rows below do the same with a name, a page size or a token.
             return ErrorOf(c.CreateBrandProfileAttributes(CreateBrandProfileAttributesRequest().WithClientToken("t")));
         }},
        {"CreateRegistrationsFromBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.CreateRegistrationsFromBrandProfile(CreateRegistrationsFromBrandProfileRequest()));
         }},
        {"DeleteBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) { return ErrorOf(c.DeleteBrandProfile(DeleteBrandProfileRequest())); }},
        {"DeleteBrandProfileAttribute", "AttributeName",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.DeleteBrandProfileAttribute(DeleteBrandProfileAttributeRequest().WithBrandProfileId("b")));
         }},
        {"DeleteNotifyCodeConfiguration", "NotifyCodeConfigurationId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.DeleteNotifyCodeConfiguration(DeleteNotifyCodeConfigurationRequest()));
         }},
        {"GetBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) { return ErrorOf(c.GetBrandProfile(GetBrandProfileRequest())); }},
        // Neither label set: the first in path order is named.
        {"GetBrandProfileAttribute", "BrandProfileId",
         [](const ParlenzaClient& c) { return ErrorOf(c.GetBrandProfileAttribute(GetBrandProfileAttributeRequest())); }},
        {"GetBrandProfileAttribute", "BrandProfileId",
         [](const ParlenzaClient& c) {
             // Only the later label is set, so the check has to find the gap before it. With the
             // row above and the one below, the three ways of leaving out one or both labels are
             // covered.
             return ErrorOf(c.GetBrandProfileAttribute(GetBrandProfileAttributeRequest().WithAttributeName("a")));
         }},
        {"GetBrandProfileAttribute", "AttributeName",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.GetBrandProfileAttribute(GetBrandProfileAttributeRequest().WithBrandProfileId("b")));
         }},
        {"GetJob", "JobId", [](const ParlenzaClient& c) { return ErrorOf(c.GetJob(GetJobRequest())); }},
        {"GetNotifyCodeConfiguration", "NotifyCodeConfigurationId",
         [](const ParlenzaClient& c) { return ErrorOf(c.GetNotifyCodeConfiguration(GetNotifyCodeConfigurationRequest())); }},
        {"ListBrandProfileAttributes", "BrandProfileId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.ListBrandProfileAttributes(ListBrandProfileAttributesRequest().WithMaxResults(1)));
         }},
        {"ListRegistrationsFromBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.ListRegistrationsFromBrandProfile(ListRegistrationsFromBrandProfileRequest().WithNextToken("t")));
         }},
        {"ListTagsForResource", "ResourceKelm",
         [](const ParlenzaClient& c) { return ErrorOf(c.ListTagsForResource(ListTagsForResourceRequest())); }},
        {"TagResource", "ResourceKelm",
         [](const ParlenzaClient& c) { return ErrorOf(c.TagResource(TagResourceRequest().WithTags(std::vector<Tag>{}))); }},
        {"UntagResource", "ResourceKelm",
         [](const ParlenzaClient& c) {
             // The keys are present and the label is missing; the next row is the reverse.
             // Together they show that each of the two members is required on its own.
             return ErrorOf(c.UntagResource(UntagResourceRequest().WithTagKeys(std::vector<std::string>{"k"})));
         }},
        // The query member is checked after the label.
        {"UntagResource", "TagKeys",
         [](const ParlenzaClient& c) { return ErrorOf(c.UntagResource(UntagResourceRequest().WithResourceKelm("r"))); }},
        {"UpdateBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) { return ErrorOf(c.UpdateBrandProfile(UpdateBrandProfileRequest().WithBrandProfileName("n"))); }},
        {"UpdateBrandProfileAttribute", "AttributeName",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.UpdateBrandProfileAttribute(UpdateBrandProfileAttributeRequest().WithBrandProfileId("b")));
         }},
        {"UpdateBrandProfileFromRegistration", "BrandProfileId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.UpdateBrandProfileFromRegistration(UpdateBrandProfileFromRegistrationRequest()));
         }},
        {"UpdateNotifyCodeConfiguration", "NotifyCodeConfigurationId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.UpdateNotifyCodeConfiguration(UpdateNotifyCodeConfigurationRequest()));
         }},
        {"UpdateRegistrationsFromBrandProfile", "BrandProfileId",
         [](const ParlenzaClient& c) {
             return ErrorOf(c.UpdateRegistrationsFromBrandProfile(UpdateRegistrationsFromBrandProfileRequest()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.member);
        // Taken before the call, because the log keeps the entries of earlier rows. It marks where
        // those of this call begin.
        const std::size_t logged = log->Entries().size();
        const ParlenzaError error = c.call(client);
        // A fatal check inside a helper only leaves the helper. This macro passes the failure on
        // and ends the test, instead of going on with the next row.
        ASSERT_NO_FATAL_FAILURE(
            VexaTest::ExpectMissingMember(error, ParlenzaErrors::MISSING_PARAMETER, *log, logged, c.operation, c.member));
    }
    EXPECT_EQ(Server().RequestCount(), 0u);
    EXPECT_TRUE(telemetry->Spans().empty());  // refused before the invoker

    // An uninitialised client still reports the missing member, not its state.
    ParlenzaClient::ShutdownSdkClient(&client, -1);
    // The same client gives two different errors, which fixes the order of the checks: required
    // members first, then the state of the client. Without a job id the call ends at the first
    // check, and with "j" it passes that one and ends at the second.
    EXPECT_EQ(ErrorOf(client.GetJob(GetJobRequest())).GetErrorType(), ParlenzaErrors::MISSING_PARAMETER);
    EXPECT_EQ(ErrorOf(client.GetJob(GetJobRequest().WithJobId("j"))).GetErrorType(), ParlenzaErrors::NOT_INITIALIZED);
}
