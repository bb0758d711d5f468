// Every CorvaneV2 operation end to end: client, libcurl and a local server that checks the V4
// signature of each request. One table row per operation gives a request with every member set
// (set out of order, so the body shows the declaration order), the body the server must receive
// (byte for byte in the rows that show a member kind's encoding, as decoded CBOR in the others), a
// CBOR answer (definite in some rows, indefinite with chunked texts in others) with a status and a
// request id, and the result members the row reads back.

#include "CborOperationRows.h"
#include "CorvaneFixture.h"
#include "GeneratedTokens.h"
#include "OperationReply.h"

#include <vexa/core/telemetry/InMemoryTelemetryProvider.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/corvanev2/model/CreateEventBusRequest.h>
#include <vexa/corvanev2/model/CreateEventSourceRequest.h>
#include <vexa/corvanev2/model/CreateSubscriberRequest.h>
#include <vexa/corvanev2/model/DeleteEventBusRequest.h>
#include <vexa/corvanev2/model/DeleteEventSourceRequest.h>
#include <vexa/corvanev2/model/DeleteResourcePolicyRequest.h>
#include <vexa/corvanev2/model/DeleteSubscriberRequest.h>
#include <vexa/corvanev2/model/DescribeEventBusRequest.h>
#include <vexa/corvanev2/model/DescribeEventSourceRequest.h>
#include <vexa/corvanev2/model/DescribeSubscriberRequest.h>
#include <vexa/corvanev2/model/GetResourcePolicyRequest.h>
#include <vexa/corvanev2/model/ListEventBusesRequest.h>
#include <vexa/corvanev2/model/ListEventSourcesRequest.h>
#include <vexa/corvanev2/model/ListResourcePoliciesRequest.h>
#include <vexa/corvanev2/model/ListSubscribersRequest.h>
#include <vexa/corvanev2/model/ListTagsForResourceRequest.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>
#include <vexa/corvanev2/model/PutRawEventsRequest.h>
#include <vexa/corvanev2/model/PutResourcePolicyRequest.h>
#include <vexa/corvanev2/model/RevokeResourceRequest.h>
#include <vexa/corvanev2/model/TagResourceRequest.h>
#include <vexa/corvanev2/model/UntagResourceRequest.h>
#include <vexa/corvanev2/model/UpdateEventBusRequest.h>
#include <vexa/corvanev2/model/UpdateEventSourceRequest.h>
#include <vexa/corvanev2/model/UpdateSubscriberRequest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Vexa::CorvaneV2;
using namespace Vexa::CorvaneV2::Model;
using CorvaneTest::Cbor;
using CorvaneTest::CorvaneClientTest;
using CorvaneTest::Canonical;
using CorvaneTest::Diag;
using VexaTest::MaskCborTokens;
using CorvaneTest::FromHex;
using CorvaneTest::Hex;
using VexaTest::ReadReply;
using VexaTest::Reply;
using VexaTest::Response;

namespace {

// Runs the client's operations from a table, then tests empty requests and unusual answers on
// their own. Builder functions and text constants come in pairs: the builder makes a nested member
// and the constant holds its expected form, so the two must change together. Operations() joins
// them into rows, and each row's function fills a request, makes the call and hands the outcome to
// ReadReply, mostly with checks of the result. The first test runs the rows on one client in table
// order, and its span check relies on that order.
constexpr long long kT1 = 1700000000;
// The two times lie 90 seconds apart, so a result that swaps start and end, or creation and last
// change, fails its check. The texts spell the values out as 1700000000 and 1700000090, and one
// row has the first in hex, so a new value here needs the same change there.
constexpr long long kT2 = 1700000090;
using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

// Takes whole seconds, so a time in a request is an integer under CBOR tag 1: At(kT1) is C1
// 1A6553F100 in the bytes of the PutEvents row. Times with a fraction occur only in the answer
// texts.
Vexa::Utils::DateTime At(long long seconds) { return Vexa::Utils::DateTime::FromEpochSeconds(seconds); }

using OperationCase = VexaTest::CborOperationCase<CorvaneV2Client>;

const char kBus[] = "kelm:vexa:events:north-1:111122223333:event-bus/orders";

// Gives the filled form, expected as {"Kelm": "kelm:dlq"}. Other places use a bare
// OnFailureConfiguration() to get the opposite case, a member that is set but has nothing in it
// and is expected as {}.
OnFailureConfiguration DeadLetters() { return OnFailureConfiguration().WithKelm("kelm:dlq"); }

// Sets the partner part before the service part, and the members of each back to front, while
// kBothSources lists them the other way round. The partner part gets an OnFailureConfiguration
// without members. It must still be written, as an empty map, because it has been set.
EventSourceConfiguration BothSources() {
    return EventSourceConfiguration()
        .WithPartnerEventsConfiguration(PartnerEventsSourceConfiguration()
                                            .WithOnFailureConfiguration(OnFailureConfiguration())
                                            .WithPartnerBusZolbekKeyIdentifier("key-1")
                                            .WithPattern("{\"p\":1}")
                                            .WithPartnerEventSourceKelm("kelm:partner"))
        .WithVexaServiceEventsConfiguration(VexaServiceEventsSourceConfiguration()
                                                .WithOnFailureConfiguration(DeadLetters())
                                                .WithPattern("{}")
                                                .WithVexaService("storage"));
}
// A whole map with its braces, so it can follow a "Configuration": key in a larger text. It is the
// expected body in the CreateEventSource and UpdateEventSource rows and part of the answer in the
// DescribeEventSource and UpdateEventSource rows, so an edit here changes both what must be sent
// and what is read.
const char kBothSources[] =
    R"({"VexaServiceEventsConfiguration": {"VexaService": "storage", "Pattern": "{}", "OnFailureConfiguration": {"Kelm": "kelm:dlq"}},
        "PartnerEventsConfiguration": {"PartnerEventSourceKelm": "kelm:partner", "Pattern": "{\"p\":1}",
                                       "PartnerBusZolbekKeyIdentifier": "key-1", "OnFailureConfiguration": {}}})";

// Every target kind at once: nothing makes them exclusive.
template <typename T>
T EveryTarget(T invoke) {
    // T is InvokeConfiguration for a create and UpdateInvokeConfiguration for an update, so both
    // types need every setter used here. Map entries go in out of key order, such as header "b"
    // before "a", and are expected by key; the path values "z" and "y" form a list and must keep
    // the order they were added in. The attribute keys "b" and "B" differ only in case and must
    // stay two entries, "B" first because its byte value is lower.
    return invoke
        .WithEventBusV2Parameters(EventBusV2Parameters()
                                      .WithDeduplicationConfiguration(
                                          DeduplicationConfiguration().WithDeduplicationType(DeduplicationType::CONTENT_BASED))
                                      .WithSystemMetadata(EventBusV2SystemMetadata().WithDeduplicationId("d").WithEventGroupId("g"))
                                      .AddMetadata("m", "1"))
        .WithUniversalTargetParameters(UniversalTargetParameters().WithInvocationTimeoutSeconds("30").WithInput("{}"))
        .WithHttpParameters(HttpParameters()
                                .WithInvocationTimeoutSeconds("10")
                                .AddQueryStringParameters("q", "1")
                                .AddHeaderParameters("b", "2")
                                .AddHeaderParameters("a", "1")
                                .AddPathParameterValues("z")
                                .AddPathParameterValues("y"))
        .WithWendrixParameters(WendrixParameters()
                                   .WithInvocationTimeoutSeconds("60")
                                   .WithTraceHeader("t")
                                   .WithName("run")
                                   .WithInvocationType(InvocationType::REQUEST_RESPONSE))
        .WithRovashParameters(RovashParameters().WithExplicitHashKey("h").WithPartitionKey("p"))
        .WithPlintuParameters(PlintuParameters()
                                  .AddMessageAttributes("x", PlintuMessageAttributeValue().WithBinaryValue("AAE=").WithDataType("Binary"))
                                  .WithMessageStructure("json")
                                  .WithSubject("s")
                                  .WithMessageDeduplicationId("md")
                                  .WithMessageGroupId("mg"))
        .WithMorvoParameters(MorvoParameters()
                                 .AddMessageSystemAttributes("trace", MorvoMessageAttributeValue().WithStringValue("t-1"))
                                 .AddMessageAttributes("b", MorvoMessageAttributeValue().WithStringValue("2").WithDataType("Number"))
                                 .AddMessageAttributes("B", MorvoMessageAttributeValue().WithStringValue("1"))
                                 .WithDelaySeconds("5")
                                 .WithMessageGroupId("g"))
        .WithQuendelParameters(QuendelParameters()
                                   .WithInvocationTimeoutSeconds("15")
                                   .WithTenantId("tn")
                                   .WithDurableExecutionName("dx")
                                   .WithQualifier("live")
                                   .WithInvocationType(InvocationType::EVENT))
        .WithRoleKelm("kelm:role");
}
// Holds members without the braces around them, so a row can add to them before closing the map:
// CreateSubscriber and DescribeSubscriber append "TargetKelm", UpdateSubscriber closes it at once.
// The text must therefore begin with a key and end without a comma. The timeouts and the delay are
// texts, "15" and not 15, because their setters are given strings.
const char kEveryTarget[] =
    R"("RoleKelm": "kelm:role",
       "QuendelParameters": {"InvocationType": "EVENT", "Qualifier": "live", "DurableExecutionName": "dx", "TenantId": "tn",
                             "InvocationTimeoutSeconds": "15"},
       "MorvoParameters": {"MessageGroupId": "g", "DelaySeconds": "5",
                           "MessageAttributes": {"B": {"StringValue": "1"}, "b": {"DataType": "Number", "StringValue": "2"}},
                           "MessageSystemAttributes": {"trace": {"StringValue": "t-1"}}},
       "PlintuParameters": {"MessageGroupId": "mg", "MessageDeduplicationId": "md", "Subject": "s", "MessageStructure": "json",
                            "MessageAttributes": {"x": {"DataType": "Binary", "BinaryValue": "AAE="}}},
       "RovashParameters": {"PartitionKey": "p", "ExplicitHashKey": "h"},
       "WendrixParameters": {"InvocationType": "REQUEST_RESPONSE", "Name": "run", "TraceHeader": "t", "InvocationTimeoutSeconds": "60"},
       "HttpParameters": {"PathParameterValues": ["z", "y"], "HeaderParameters": {"a": "1", "b": "2"},
                          "QueryStringParameters": {"q": "1"}, "InvocationTimeoutSeconds": "10"},
       "UniversalTargetParameters": {"Input": "{}", "InvocationTimeoutSeconds": "30"},
       "EventBusV2Parameters": {"Metadata": {"m": "1"}, "SystemMetadata": {"EventGroupId": "g", "DeduplicationId": "d"},
                                "DeduplicationConfiguration": {"DeduplicationType": "CONTENT_BASED"}})";

// Gives the first filter a scope and the second none, so the expected text shows that an unset
// scope leaves its key out altogether. The DescribeSubscriber row reads the same pair back and
// checks that the second scope is still unset there.
FilterConfiguration Filters() {
    return FilterConfiguration()
        .AddFilters(Filter().WithScope(FilterScope::SYSTEM_METADATA).WithPattern("{\"a\":[1]}"))
        .AddFilters(Filter().WithPattern("{}"))
        .WithLanguage(FilterLanguage::CORVANE_PATTERN);
}
// Has the language before the filters although Filters() sets it last. Each pattern is JSON
// carried as a text and not as nested CBOR, which is why its inner quotes are escaped here.
const char kFilters[] =
    R"({"Language": "CORVANE_PATTERN", "Filters": [{"Pattern": "{\"a\":[1]}", "Scope": "SYSTEM_METADATA"}, {"Pattern": "{}"}]})";

// The answer of the create, update and describe subscriber operations, indefinite with chunks.
const char kSubscriberAnswerHead[] =
    R"("SubscriberKelm": (_ "kelm:sub/", "1"), "Name": "s-1", "EventBusKelm": "kelm:bus", "Type": "UNORDERED",
       "StartingPosition": "POINT_IN_TIME",
       "PointInTimeConfiguration": {_ "PointType": "TIMESTAMP", "StartingPoint": 1(1700000000), "EndPoint": 1(1700000090.5)},
       "State": "STOPPED")";

// Serves the create, describe and update results, which offer these getters under the same names
// without a common base being needed. The expected values are those of kSubscriberAnswerHead, so
// the two change together. Members outside that shared text, such as the creation time, are
// checked in the rows.
template <typename R>
void CheckSubscriberHead(const R& r) {
    // The answer sends this text as the chunks "kelm:sub/" and "1" under an indefinite length. The
    // reader has to join them in order with nothing between them.
    EXPECT_EQ(r.GetSubscriberKelm(), "kelm:sub/1");
    EXPECT_EQ(r.GetName(), "s-1");
    EXPECT_EQ(r.GetEventBusKelm(), "kelm:bus");
    EXPECT_EQ(r.GetType(), OrderingType::UNORDERED);
    EXPECT_EQ(r.GetStartingPosition(), StartingPosition::POINT_IN_TIME);
    EXPECT_EQ(r.GetPointInTimeConfiguration().GetPointType(), PointType::TIMESTAMP);
    EXPECT_EQ(r.GetPointInTimeConfiguration().GetStartingPoint().Seconds(), kT1);
    // The end point arrives as 1700000090.5 and must keep its half second: 1700000090 * 1000 + 500
    // is 1700000090500 milliseconds. A check of whole seconds would not notice a lost fraction, so
    // this one reads milliseconds.
    EXPECT_EQ(r.GetPointInTimeConfiguration().GetEndPoint().Millis(), kT2 * 1000 + 500);
    // The CreateSubscriber row asks for RUNNING and is answered with STOPPED, so a result filled
    // from the request instead of the answer would fail here.
    EXPECT_EQ(r.GetState(), SubscriberState::STOPPED);
}

// Builds the rows with their fields in a fixed order: operation name, expected body, a flag, the
// status to answer with, the answer's body and the function that makes the call. Where the flag is
// true the body is hex for the exact bytes, where it is false it is CBOR diagnostic notation. In
// that notation {_ , [_ and (_ open maps, arrays and texts of indefinite length, and 1(...) is a
// time under tag 1. The functions capture nothing and receive the client as an argument, so rows
// share no state through them.
std::vector<OperationCase> Operations() {
    return {
        {"CreateEventBus",
         R"({"Name": "orders", "Description": "order events", "EncryptionConfiguration": {"ZolbekKeyIdentifier": "key-1"},
             "StorageConfiguration": {"RetentionPeriodInDays": 30}, "Tags": {"a": "1", "b": "2"}, "ClientToken": "ct-1"})",
         false, 201,
         R"({"EventBusKelm": "kelm:bus", "Name": "orders", "Description": "order events",
             "EncryptionConfiguration": {"ZolbekKeyIdentifier": "key-2"},
             "StorageConfiguration": {"RetentionPeriodInDays": 30, "RetentionWindowStartTime": 1(1700000000)},
             "State": "CREATING", "StateReason": "new", "CreationTime": 1(1700000000), "LastModifiedTime": 1(1700000090)})",
         [](const CorvaneV2Client& client) {
             CreateEventBusRequest request;
             request.SetClientToken("ct-1");  // set first, written last
             // The tags go in as "b", "a" and are expected as "a", "b". Entries of a map member
             // follow their keys, while the members of the request itself follow their
             // declaration.
             request.AddTags("b", "2");
             request.AddTags("a", "1");
             request.SetStorageConfiguration(StorageConfiguration().WithRetentionPeriodInDays(30));
             request.SetEncryptionConfiguration(EncryptionConfiguration().WithZolbekKeyIdentifier("key-1"));
             request.SetDescription("order events");
             request.SetName("orders");
             // The checks in this function are EXPECTs, which do not stop at the first failure, so
             // one wrong member does not hide the others in the report.
             return ReadReply(client.CreateEventBus(request), [](const CreateEventBusResult& r) {
                 EXPECT_EQ(r.GetEventBusKelm(), "kelm:bus");
                 EXPECT_EQ(r.GetName(), "orders");
                 EXPECT_EQ(r.GetDescription(), "order events");
                 // The request sent key-1 and the answer says key-2, so this passes only if the
                 // value was read from the answer.
                 EXPECT_EQ(r.GetEncryptionConfiguration().GetZolbekKeyIdentifier(), "key-2");
                 EXPECT_EQ(r.GetStorageConfiguration().GetRetentionPeriodInDays(), 30);
                 // This time sits one level down, inside the storage configuration, and only the
                 // answer has it: the request sets nothing but the retention period.
                 EXPECT_EQ(r.GetStorageConfiguration().GetRetentionWindowStartTime().Seconds(), kT1);
                 EXPECT_EQ(r.GetState(), BusState::CREATING);
                 EXPECT_EQ(r.GetStateReason(), "new");
                 EXPECT_EQ(r.GetCreationTime().Seconds(), kT1);
             });
         }},
        {"CreateEventSource",
         std::string(R"({"Name": "src", "EventBusKelm": "kelm:bus", "Configuration": )") + kBothSources +
             R"(, "Description": "d", "Tags": {"k": "v"}, "ClientToken": "ct-2"})",
         false, 201,
         R"({_ "EventSourceKelm": "kelm:src", "Name": "src", "EventBusKelm": "kelm:bus", "State": "CREATE_FAILED",
             "CreationTime": 1(1700000000)})",
         [](const CorvaneV2Client& client) {
             // The expected body begins with a std::string because + cannot join two plain
             // character arrays. With that first piece in place, kBothSources and the rest can be
             // appended.
             CreateEventSourceRequest request;
             request.SetClientToken("ct-2");
             request.AddTags("k", "v");
             request.SetDescription("d");
             request.SetConfiguration(BothSources());
             request.SetEventBusKelm("kelm:bus");
             request.SetName("src");
             return ReadReply(client.CreateEventSource(request), [](const CreateEventSourceResult& r) {
                 EXPECT_EQ(r.GetEventSourceKelm(), "kelm:src");
                 EXPECT_EQ(r.GetName(), "src");
                 EXPECT_EQ(r.GetEventBusKelm(), "kelm:bus");
                 EXPECT_EQ(r.GetState(), EventSourceState::CREATE_FAILED);  // 4 here, 2 for a bus
                 EXPECT_EQ(r.GetCreationTime().Seconds(), kT1);
             });
         }},
        {"CreateSubscriber",
         std::string(R"({"Name": "s-1", "EventBusKelm": "kelm:bus", "InvokeConfiguration": {)") + kEveryTarget +
             R"(, "TargetKelm": "kelm:target"}, "Description": "d", "FilterConfiguration": )" + kFilters +
             R"(, "Type": "FIFO", "StartingPosition": "LATEST",
                "PointInTimeConfiguration": {"PointType": "HORIZON", "StartingPoint": 1(1700000000), "EndPoint": 1(1700000090)},
                "BatchConfiguration": {"MaxBatchSize": 100, "MaxBatchWindowInSeconds": 0},
                "Transformer": {"Type": "JSONATA", "JsonataConfiguration": {"Expression": "$"}},
                "RetryPolicy": {"MaxRetryAttempts": 3, "MaxEventAgeInSeconds": 86400, "RetryStrategy": "ALL"},
                "OnFailureConfiguration": {"Kelm": "kelm:dlq"}, "LogConfiguration": {"Level": "ERROR", "IncludePayload": "FULL"},
                "State": "RUNNING", "Tags": {"t": "1"}, "ClientToken": "ct-3"})",
         false, 201, std::string("{_ ") + kSubscriberAnswerHead + R"(, "CreationTime": 1(1700000000)})",
         [](const CorvaneV2Client& client) {
             CreateSubscriberRequest request;
             // A token given by the caller keeps the body fixed. Left unset, the client makes one
             // up for this operation, as the test with empty requests shows, and the expected text
             // could not name it.
             request.SetClientToken("ct-3");
             request.AddTags("t", "1");
             request.SetState(SubscriberState::RUNNING);
             request.SetLogConfiguration(LogConfiguration().WithIncludePayload(IncludePayload::FULL).WithLevel(LogLevel::ERROR));
             request.SetOnFailureConfiguration(DeadLetters());
             // The expected text has attempts, age and strategy in that order, the reverse of the
             // calls here. The age of 86400 seconds, one day, no longer fits in 16 bits, so its
             // CBOR integer needs a four-byte argument.
             request.SetRetryPolicy(
                 RetryPolicy().WithRetryStrategy(RetryStrategy::ALL).WithMaxEventAgeInSeconds(86400).WithMaxRetryAttempts(3));
             request.SetTransformer(Transformer()
                                        .WithJsonataConfiguration(JsonataConfiguration().WithExpression("$"))
                                        .WithType(TransformerType::JSONATA));
             // The window of 0 has been set and so must be written as 0. Leaving out members that
             // equal zero would drop a value the caller chose.
             request.SetBatchConfiguration(BatchConfiguration().WithMaxBatchWindowInSeconds(0).WithMaxBatchSize(100));
             // HORIZON is sent and TIMESTAMP is answered, so CheckSubscriberHead would notice a
             // result that kept the sent value. Both times are whole seconds and therefore
             // integers in the expected text.
             request.SetPointInTimeConfiguration(
                 PointInTimeConfiguration().WithEndPoint(At(kT2)).WithStartingPoint(At(kT1)).WithPointType(PointType::HORIZON));
             request.SetStartingPosition(StartingPosition::LATEST);
             request.SetType(OrderingType::FIFO);
             request.SetFilterConfiguration(Filters());
             request.SetDescription("d");
             // The target is set before EveryTarget adds the rest, yet the expected text has
             // "TargetKelm" after all of them, since the position comes from the type and not from
             // the calls.
             request.SetInvokeConfiguration(EveryTarget(InvokeConfiguration().WithTargetKelm("kelm:target")));
             request.SetEventBusKelm("kelm:bus");
             request.SetName("s-1");
             return ReadReply(client.CreateSubscriber(request), [](const CreateSubscriberResult& r) {
                 // Start with the members all three subscriber answers share; what follows covers
                 // only what this answer adds to them.
                 CheckSubscriberHead(r);
                 EXPECT_EQ(r.GetCreationTime().Seconds(), kT1);
             });
         }},
        // The five operations whose results never read the body, which these answers carry.
        {"DeleteEventBus",
         // {"EventBusKelm": "b"}
         "A1  6C 4576656E744275734B656C6D  61 62", true, 200, R"({"EventBusKelm": "ignored", "Name": "x"})",
         [](const CorvaneV2Client& client) {
             DeleteEventBusRequest request;
             // In the expected bytes A1 opens a map of one pair, 6C announces a text of 12 bytes,
             // the key "EventBusKelm", and 61 62 is the one-byte text "b".
             request.SetEventBusKelm("b");
             // Without a second argument ReadReply has no result function to run. This result
             // takes nothing from the body, so there is no member to compare with the "ignored" in
             // the answer.
             return ReadReply(client.DeleteEventBus(request));
         }},
        {"DeleteEventSource", R"({"EventSourceKelm": "kelm:src"})", false, 202, R"(["not", "a", "map"])",
         [](const CorvaneV2Client& client) {
             DeleteEventSourceRequest request;
             request.SetEventSourceKelm("kelm:src");
             // The answer is an array where a map would be usual. A result that does not look at
             // the body has no reason to fail on it.
             return ReadReply(client.DeleteEventSource(request));
         }},
        {"DeleteResourcePolicy", R"({"ResourceKelm": "kelm:bus", "PolicyName": "p", "ExpectedRevisionId": "r-1"})", false, 200,
         R"({"RevisionId": (_ "r-", "2")})",
         [](const CorvaneV2Client& client) {
             DeleteResourcePolicyRequest request;
             request.SetExpectedRevisionId("r-1");
             request.SetPolicyName("p");
             request.SetResourceKelm("kelm:bus");
             // The revision comes in the chunks "r-" and "2" and must be joined to "r-2". It
             // differs from the "r-1" that was sent as the expected revision, so the two cannot be
             // mistaken for each other.
             return ReadReply(client.DeleteResourcePolicy(request),
                         [](const DeleteResourcePolicyResult& r) { EXPECT_EQ(r.GetRevisionId(), "r-2"); });
         }},
        {"DeleteSubscriber", R"({"SubscriberKelm": "kelm:sub"})", false, 202, R"({_ "SubscriberKelm": "x"})",
         [](const CorvaneV2Client& client) {
             DeleteSubscriberRequest request;
             request.SetSubscriberKelm("kelm:sub");
             return ReadReply(client.DeleteSubscriber(request));
         }},
        {"DescribeEventBus", R"({"EventBusKelm": "kelm:bus"})", false, 200,
         R"({_ "EventBusKelm": (_ "kelm:", "bus"), "Name": "orders", "Description": (_ ),
             "EncryptionConfiguration": {_ }, "StorageConfiguration": {_ "RetentionPeriodInDays": 7},
             "CreationTime": 1(1700000000), "LastModifiedTime": 1(1700000090.25), "State": "DELETE_FAILED",
             "StateReason": "in use", "Unknown": [1, {"a": [2]}]})",
         [](const CorvaneV2Client& client) {
             DescribeEventBusRequest request;
             request.SetEventBusKelm("kelm:bus");
             // The answer ends with an "Unknown" key whose value is an array with a map inside.
             // The reader has to pass over that whole value, nested parts included, or it would
             // take an inner item for the next key or for the end of the outer map.
             return ReadReply(client.DescribeEventBus(request), [](const DescribeEventBusResult& r) {
                 EXPECT_EQ(r.GetEventBusKelm(), "kelm:bus");
                 EXPECT_EQ(r.GetName(), "orders");
                 // The description is (_ ), an indefinite text without a single chunk. That is an
                 // empty string which is present, so the flag must be true; the value alone could
                 // not tell it from a missing key.
                 EXPECT_TRUE(r.DescriptionHasBeenSet());
                 EXPECT_EQ(r.GetDescription(), "");
                 EXPECT_TRUE(r.EncryptionConfigurationHasBeenSet());
                 // The encryption configuration is an empty map, so the outer member counts as set
                 // while the key identifier within it does not. The two flags are independent.
                 EXPECT_FALSE(r.GetEncryptionConfiguration().ZolbekKeyIdentifierHasBeenSet());
                 EXPECT_EQ(r.GetStorageConfiguration().GetRetentionPeriodInDays(), 7);
                 // The storage configuration has a retention period but no start time, and a
                 // missing key must leave the flag false instead of giving a time at the epoch.
                 EXPECT_FALSE(r.GetStorageConfiguration().RetentionWindowStartTimeHasBeenSet());
                 EXPECT_EQ(r.GetCreationTime().Seconds(), kT1);
                 // The quarter second has to survive: 1700000090.25 is 1700000090 * 1000 + 250, or
                 // 1700000090250 milliseconds.
                 EXPECT_EQ(r.GetLastModifiedTime().Millis(), kT2 * 1000 + 250);
                 EXPECT_EQ(r.GetState(), BusState::DELETE_FAILED);
                 EXPECT_EQ(r.GetStateReason(), "in use");
             });
         }},
        {"DescribeEventSource", R"({"EventSourceKelm": "kelm:src"})", false, 200,
         std::string(R"({"EventSourceKelm": "kelm:src", "Name": "src", "EventBusKelm": "kelm:bus", "Configuration": )") +
             kBothSources +
             R"(, "Description": "d", "State": "ACTIVE", "Revoked": false, "CreationTime": 1(1700000000),
                  "LastModifiedTime": 1(1700000090)})",
         [](const CorvaneV2Client& client) {
             DescribeEventSourceRequest request;
             request.SetEventSourceKelm("kelm:src");
             return ReadReply(client.DescribeEventSource(request), [](const DescribeEventSourceResult& r) {
                 EXPECT_EQ(r.GetEventSourceKelm(), "kelm:src");
                 // The answer holds kBothSources, the text that the create and update rows expect
                 // as output, so these checks read back the very form that the client writes.
                 const auto& service = r.GetConfiguration().GetVexaServiceEventsConfiguration();
                 EXPECT_EQ(service.GetVexaService(), "storage");
                 EXPECT_EQ(service.GetPattern(), "{}");
                 EXPECT_EQ(service.GetOnFailureConfiguration().GetKelm(), "kelm:dlq");
                 const auto& partner = r.GetConfiguration().GetPartnerEventsConfiguration();
                 EXPECT_EQ(partner.GetPartnerEventSourceKelm(), "kelm:partner");
                 EXPECT_EQ(partner.GetPartnerBusZolbekKeyIdentifier(), "key-1");
                 // An empty map sets OnFailureConfiguration and leaves Kelm within it unset. It is
                 // the reading side of the empty configuration that BothSources() puts in a
                 // request.
                 EXPECT_TRUE(partner.OnFailureConfigurationHasBeenSet());
                 EXPECT_FALSE(partner.GetOnFailureConfiguration().KelmHasBeenSet());
                 EXPECT_EQ(r.GetDescription(), "d");
                 EXPECT_EQ(r.GetState(), EventSourceState::ACTIVE);
                 // The answer says false, which is also what a default bool would give. Only the
                 // flag shows that the key was read.
                 EXPECT_TRUE(r.RevokedHasBeenSet());
                 EXPECT_FALSE(r.GetRevoked());
                 EXPECT_EQ(r.GetCreationTime().Seconds(), kT1);
                 EXPECT_EQ(r.GetLastModifiedTime().Seconds(), kT2);
             });
         }},
        {"DescribeSubscriber", R"({"SubscriberKelm": "kelm:sub/1"})", false, 200,
         std::string("{_ ") + kSubscriberAnswerHead + R"(, "InvokeConfiguration": {)" + kEveryTarget +
             R"(, "TargetKelm": "kelm:target"}, "Description": "d", "FilterConfiguration": )" + kFilters +
             R"(, "BatchConfiguration": {"MaxBatchSize": 10, "MaxBatchWindowInSeconds": -1},
                "Transformer": {"Type": "WITH_METADATA"},
                "RetryPolicy": {"MaxRetryAttempts": 5000000000, "RetryStrategy": "ALL"},
                "OnFailureConfiguration": {"Kelm": "kelm:dlq"}, "LogConfiguration": {"Level": "INFO", "IncludePayload": "ON_ERROR_ONLY"},
                "Revoked": true, "CreationTime": 1(1700000000), "LastModifiedTime": 1(1700000090)})",
         [](const CorvaneV2Client& client) {
             DescribeSubscriberRequest request;
             request.SetSubscriberKelm("kelm:sub/1");
             return ReadReply(client.DescribeSubscriber(request), [](const DescribeSubscriberResult& r) {
                 CheckSubscriberHead(r);
                 const InvokeConfiguration& invoke = r.GetInvokeConfiguration();
                 EXPECT_EQ(invoke.GetRoleKelm(), "kelm:role");
                 EXPECT_EQ(invoke.GetTargetKelm(), "kelm:target");
                 EXPECT_EQ(invoke.GetQuendelParameters().GetInvocationType(), InvocationType::EVENT);
                 EXPECT_EQ(invoke.GetQuendelParameters().GetTenantId(), "tn");
                 const auto& attributes = invoke.GetMorvoParameters().GetMessageAttributes();
                 // The size is asserted before the lookups. ASSERT_EQ returns from this function
                 // alone, which is allowed because the function returns void; the remaining rows
                 // still run.
                 ASSERT_EQ(attributes.size(), 2u);
                 EXPECT_EQ(attributes.at("b").GetDataType(), "Number");
                 // "B" came with a value but no data type, and "b" with both. The check on both
                 // keys shows that they were not folded into one entry and that "Number" did not
                 // spread to its neighbour.
                 EXPECT_FALSE(attributes.at("B").DataTypeHasBeenSet());
                 EXPECT_EQ(invoke.GetMorvoParameters().GetMessageSystemAttributes().at("trace").GetStringValue(), "t-1");
                 // BinaryValue is a text in this model, so the base64 form "AAE=" comes back as it
                 // was sent and is not decoded. The data of PutRawEvents, by contrast, travels as
                 // a CBOR byte string.
                 EXPECT_EQ(invoke.GetPlintuParameters().GetMessageAttributes().at("x").GetBinaryValue(), "AAE=");
                 EXPECT_EQ(invoke.GetRovashParameters().GetExplicitHashKey(), "h");
                 EXPECT_EQ(invoke.GetWendrixParameters().GetInvocationType(), InvocationType::REQUEST_RESPONSE);
                 // The order z, y is the order in the answer. Sorting, as happens with map keys,
                 // would be wrong for a list.
                 EXPECT_EQ(invoke.GetHttpParameters().GetPathParameterValues(), (Strings{"z", "y"}));
                 EXPECT_EQ(invoke.GetHttpParameters().GetHeaderParameters(), (StringMap{{"a", "1"}, {"b", "2"}}));
                 EXPECT_EQ(invoke.GetUniversalTargetParameters().GetInvocationTimeoutSeconds(), "30");
                 EXPECT_EQ(invoke.GetEventBusV2Parameters().GetSystemMetadata().GetEventGroupId(), "g");
                 EXPECT_EQ(invoke.GetEventBusV2Parameters().GetDeduplicationConfiguration().GetDeduplicationType(),
                           DeduplicationType::CONTENT_BASED);
                 EXPECT_EQ(r.GetDescription(), "d");
                 EXPECT_EQ(r.GetFilterConfiguration().GetLanguage(), FilterLanguage::CORVANE_PATTERN);
                 // Stop here if the list is short, because the next lines index elements 0 and 1
                 // without a check of their own.
                 ASSERT_EQ(r.GetFilterConfiguration().GetFilters().size(), 2u);
                 EXPECT_EQ(r.GetFilterConfiguration().GetFilters()[0].GetScope(), FilterScope::SYSTEM_METADATA);
                 // The second filter has only a pattern. Its scope must stay unset and not take
                 // over the SYSTEM_METADATA of the filter before it.
                 EXPECT_FALSE(r.GetFilterConfiguration().GetFilters()[1].ScopeHasBeenSet());
                 EXPECT_EQ(r.GetBatchConfiguration().GetMaxBatchSize(), 10);
                 // A negative number is a separate major type in CBOR: -1 is the single byte 20 in
                 // hex. The member must be signed to hold it.
                 EXPECT_EQ(r.GetBatchConfiguration().GetMaxBatchWindowInSeconds(), -1);
                 EXPECT_EQ(r.GetTransformer().GetType(), TransformerType::WITH_METADATA);
                 // The transformer has a type and no JSONata part, so reading the type alone must
                 // not mark the other member as set.
                 EXPECT_FALSE(r.GetTransformer().JsonataConfigurationHasBeenSet());
                 // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a reader
                 // that narrows the number on the way would fail here.
                 EXPECT_EQ(r.GetRetryPolicy().GetMaxRetryAttempts(), 5000000000LL);
                 // The age is left out of this answer. The flag tells that apart from an age of
                 // zero.
                 EXPECT_FALSE(r.GetRetryPolicy().MaxEventAgeInSecondsHasBeenSet());
                 EXPECT_EQ(r.GetRetryPolicy().GetRetryStrategy(), RetryStrategy::ALL);
                 EXPECT_EQ(r.GetOnFailureConfiguration().GetKelm(), "kelm:dlq");
                 EXPECT_EQ(r.GetLogConfiguration().GetLevel(), LogLevel::INFO);
                 EXPECT_EQ(r.GetLogConfiguration().GetIncludePayload(), IncludePayload::ON_ERROR_ONLY);
                 EXPECT_TRUE(r.GetRevoked());
                 EXPECT_EQ(r.GetCreationTime().Seconds(), kT1);
                 EXPECT_EQ(r.GetLastModifiedTime().Seconds(), kT2);
             });
         }},
        {"GetResourcePolicy", R"({"ResourceKelm": "kelm:bus", "PolicyName": "p"})", false, 200,
         R"({"ResourceKelm": "kelm:bus", "PolicyDocument": "{\"Statement\":[]}", "PolicyName": "p", "RevisionId": "r-3"})",
         [](const CorvaneV2Client& client) {
             GetResourcePolicyRequest request;
             request.SetPolicyName("p");
             request.SetResourceKelm("kelm:bus");
             return ReadReply(client.GetResourcePolicy(request), [](const GetResourcePolicyResult& r) {
                 EXPECT_EQ(r.GetResourceKelm(), "kelm:bus");
                 // The policy document is JSON inside a text. It must come back character for
                 // character, with its quotes and brackets unparsed.
                 EXPECT_EQ(r.GetPolicyDocument(), "{\"Statement\":[]}");
                 EXPECT_EQ(r.GetPolicyName(), "p");
                 EXPECT_EQ(r.GetRevisionId(), "r-3");
             });
         }},
        {"ListEventBuses",
         // {"NamePrefix": "bus-", "EventBusAccountId": "111122223333", "NextToken": "t1", "MaxResults": -5}: a negative
         // 32-bit integer as a CBOR negative integer (major type 1).
         "A4  6A 4E616D65507265666978  64 6275732D  71 4576656E744275734163636F756E744964  6C 313131313232323233333333"
         "    69 4E657874546F6B656E  62 7431  6A 4D6178526573756C7473  24",
         true, 200,
         R"({_ "EventBuses": [_ {_ "Name": "a", "EventBusKelm": "kelm:a", "Description": "d", "CreationTime": 1(1700000000),
                                 "LastModifiedTime": 1(1700000090), "State": "UPDATE_FAILED", "StateReason": "r",
                                 "EventBusAccountId": "111122223333"},
                              {"Name": "b", "State": "SOMETHING_NEW"}],
             "NextToken": "t2"})",
         [](const CorvaneV2Client& client) {
             ListEventBusesRequest request;
             // CBOR writes a negative n as major type 1 with the argument -1 - n. For -5 that is
             // 4, so the expected bytes end in 24, the type in the top three bits and the 4 below.
             request.SetMaxResults(-5);
             request.SetNextToken("t1");
             request.SetEventBusAccountId("111122223333");
             request.SetNamePrefix("bus-");
             return ReadReply(client.ListEventBuses(request), [](const ListEventBusesResult& r) {
                 // The list and its first entry have an indefinite length, the second entry a
                 // definite one. A reader that misses the end of the first map would get the count
                 // wrong, and the lines below need two elements to index.
                 ASSERT_EQ(r.GetEventBuses().size(), 2u);
                 const EventBusSummary& a = r.GetEventBuses()[0];
                 EXPECT_EQ(a.GetName(), "a");
                 EXPECT_EQ(a.GetEventBusKelm(), "kelm:a");
                 EXPECT_EQ(a.GetDescription(), "d");
                 EXPECT_EQ(a.GetCreationTime().Seconds(), kT1);
                 EXPECT_EQ(a.GetLastModifiedTime().Seconds(), kT2);
                 EXPECT_EQ(a.GetState(), BusState::UPDATE_FAILED);
                 EXPECT_EQ(a.GetStateReason(), "r");
                 EXPECT_EQ(a.GetEventBusAccountId(), "111122223333");
                 // A state outside the model keeps its name through the overflow store.
                 EXPECT_EQ(BusStateMapper::GetNameForBusState(r.GetEventBuses()[1].GetState()), "SOMETHING_NEW");
                 EXPECT_EQ(r.GetNextToken(), "t2");
             });
         }},
        {"ListEventSources", R"({"EventBusKelm": "kelm:bus", "NamePrefix": "s", "NextToken": "t", "MaxResults": 100})", false,
         200,
         R"({"EventSources": [{"EventSourceKelm": "kelm:s1", "Name": "s1", "EventBusKelm": "kelm:bus", "Type": "PARTNER_EVENTS",
                               "State": "DELETING", "Revoked": true, "CreationTime": 1(1700000000),
                               "LastModifiedTime": 1(1700000090), "EventSourceAccountId": "444"}, {}],
             "NextToken": "t9"})",
         [](const CorvaneV2Client& client) {
             ListEventSourcesRequest request;
             // 100 is too large for the argument kept in the first byte, which ends at 23, so the
             // integer takes a second byte. This row compares decoded CBOR; the hex row for
             // ListResourcePolicies shows that two-byte form directly.
             request.SetMaxResults(100);
             request.SetNextToken("t");
             request.SetNamePrefix("s");
             request.SetEventBusKelm("kelm:bus");
             return ReadReply(client.ListEventSources(request), [](const ListEventSourcesResult& r) {
                 ASSERT_EQ(r.GetEventSources().size(), 2u);
                 const EventSourceSummary& s = r.GetEventSources()[0];
                 EXPECT_EQ(s.GetEventSourceKelm(), "kelm:s1");
                 EXPECT_EQ(s.GetType(), EventSourceType::PARTNER_EVENTS);
                 EXPECT_EQ(s.GetState(), EventSourceState::DELETING);
                 EXPECT_TRUE(s.GetRevoked());
                 EXPECT_EQ(s.GetLastModifiedTime().Seconds(), kT2);
                 EXPECT_EQ(s.GetEventSourceAccountId(), "444");
                 // The second source is an empty map. It still counts as an element, with nothing
                 // set in it, and is not dropped from the list.
                 EXPECT_FALSE(r.GetEventSources()[1].NameHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "t9");
             });
         }},
        {"ListResourcePolicies",
         // {"ResourceKelm": "r", "NextToken": "n", "MaxResults": 25}
         "A3  6C 5265736F757263654B656C6D  61 72  69 4E657874546F6B656E  61 6E  6A 4D6178526573756C7473  1819", true, 200,
         R"({"PolicySummaries": [{"PolicyName": "p1", "RevisionId": "1"}, {_ "PolicyName": "p2"}], "NextToken": "n2"})",
         [](const CorvaneV2Client& client) {
             ListResourcePoliciesRequest request;
             // 25 is the expected 18 19: 18 says that one more byte holds the argument, and 19 in
             // hex is 25. Values up to 23 would fit in the first byte.
             request.SetMaxResults(25);
             request.SetNextToken("n");
             request.SetResourceKelm("r");
             return ReadReply(client.ListResourcePolicies(request), [](const ListResourcePoliciesResult& r) {
                 ASSERT_EQ(r.GetPolicySummaries().size(), 2u);
                 EXPECT_EQ(r.GetPolicySummaries()[0].GetPolicyName(), "p1");
                 EXPECT_EQ(r.GetPolicySummaries()[0].GetRevisionId(), "1");
                 EXPECT_EQ(r.GetPolicySummaries()[1].GetPolicyName(), "p2");
                 // The second summary has only a name. Each entry starts fresh, so it must not
                 // inherit the revision "1" of the entry before it.
                 EXPECT_FALSE(r.GetPolicySummaries()[1].RevisionIdHasBeenSet());
                 EXPECT_EQ(r.GetNextToken(), "n2");
             });
         }},
        {"ListSubscribers", R"({"EventBusKelm": "kelm:bus", "NamePrefix": "s", "NextToken": "t", "MaxResults": 0})", false, 200,
         R"({"Subscribers": [{"SubscriberKelm": "kelm:sub", "Name": "n", "EventBusKelm": "kelm:bus", "TargetKelm": "kelm:t",
                              "Type": "FIFO", "Revoked": false, "State": "RUNNING", "CreationTime": 1(1700000000),
                              "LastModifiedTime": 1(1700000090), "SubscriberAccountId": "555"}],
             "Subscribers": [_ {"Name": "second"}], "NextToken": "t2"})",
         [](const CorvaneV2Client& client) {
             ListSubscribersRequest request;
             // Zero is a value like another once it has been set: the expected body has
             // "MaxResults": 0 and does not leave the key out.
             request.SetMaxResults(0);
             request.SetNextToken("t");
             request.SetNamePrefix("s");
             request.SetEventBusKelm("kelm:bus");
             return ReadReply(client.ListSubscribers(request), [](const ListSubscribersResult& r) {
                 ASSERT_EQ(r.GetSubscribers().size(), 2u);  // a repeated list key appends
                 const SubscriberSummary& s = r.GetSubscribers()[0];
                 EXPECT_EQ(s.GetSubscriberKelm(), "kelm:sub");
                 EXPECT_EQ(s.GetTargetKelm(), "kelm:t");
                 EXPECT_EQ(s.GetType(), OrderingType::FIFO);
                 // The answer has "Revoked": false, so the flag, and not the value, proves that
                 // the key was read.
                 EXPECT_TRUE(s.RevokedHasBeenSet());
                 EXPECT_EQ(s.GetState(), SubscriberState::RUNNING);
                 EXPECT_EQ(s.GetCreationTime().Seconds(), kT1);
                 EXPECT_EQ(s.GetSubscriberAccountId(), "555");
                 // This entry comes from the second "Subscribers" array, itself of indefinite
                 // length. It follows the one from the first array, so the order of arrival is
                 // kept.
                 EXPECT_EQ(r.GetSubscribers()[1].GetName(), "second");
                 EXPECT_EQ(r.GetNextToken(), "t2");
             });
         }},
        {"ListTagsForResource", R"({"ResourceKelm": "kelm:bus"})", false, 200,
         R"({"Tags": {_ "a": "1", "b": (_ "tw", "o"), "a": "3"}})",
         [](const CorvaneV2Client& client) {
             ListTagsForResourceRequest request;
             request.SetResourceKelm("kelm:bus");
             return ReadReply(client.ListTagsForResource(request), [](const ListTagsForResourceResult& r) {
                 // The key "a" comes twice, first with "1" and then with "3", and the later value
                 // wins. In a map a repeated key replaces, unlike a repeated list key in
                 // ListSubscribers, which appends. The value of "b" is joined from the chunks "tw"
                 // and "o".
                 EXPECT_EQ(r.GetTags(), (StringMap{{"a", "3"}, {"b", "two"}}));
             });
         }},
        {"PutEvents",
         // {"EventBusKelm": "b",
         //  "Entries": [{"Source": "s", "DetailType": "d", "Detail": "{}", "Resources": ["r1", "r2"], "Time": 1(1700000000),
         //               "SystemMetadata": {"EventGroupId": "g", "DeduplicationId": "x"}}, {}],
         //  "DeduplicationConfiguration": {"DeduplicationType": "CONTENT_BASED"}}
         "A3  6C 4576656E744275734B656C6D  61 62  67 456E7472696573  82"
         "    A6  66 536F75726365  61 73  6A 44657461696C54797065  61 64  66 44657461696C  62 7B7D"
         "        69 5265736F7572636573  82  62 7231  62 7232  64 54696D65  C1  1A6553F100"
         "        6E 53797374656D4D65746164617461  A2  6C 4576656E7447726F75704964  61 67  6F 44656475706C69636174696F6E4964  61 78"
         "    A0"
         "    781A 44656475706C69636174696F6E436F6E66696775726174696F6E  A1"
         "         71 44656475706C69636174696F6E54797065  6D 434F4E54454E545F4241534544",
         true, 200,
         R"({"FailedEntryCount": 1,
             "Entries": [{"EventId": "e-1", "SequenceNumber": "1", "SuccessCode": "PUBLISHED"},
                         {"ErrorCode": "Throttled", "ErrorMessage": "slow down"}]})",
         [](const CorvaneV2Client& client) {
             PutEventsRequest request;
             // This member is set first and comes last in the bytes. Its key has 26 characters,
             // more than the 23 that fit in the first byte, so the text starts with 78 1A, the
             // length in a byte of its own.
             request.SetDeduplicationConfiguration(
                 DeduplicationConfiguration().WithDeduplicationType(DeduplicationType::CONTENT_BASED));
             // The entry has six members, hence the A6 in front of it. Its time is C1, the tag for
             // epoch times, then 1A and four bytes, 6553F100, which is 1700000000. The two
             // resources keep the order in which they were added.
             request.AddEntries(PutEventsRequestEntry()
                                    .WithSystemMetadata(PutEventsSystemMetadata().WithDeduplicationId("x").WithEventGroupId("g"))
                                    .WithTime(At(kT1))
                                    .AddResources("r1")
                                    .AddResources("r2")
                                    .WithDetail("{}")
                                    .WithDetailType("d")
                                    .WithSource("s"));
             // An entry with nothing set is still sent, as the empty map A0, so the array header
             // 82 counts two. Results are matched to entries by position, and a dropped entry
             // would shift them.
             request.AddEntries(PutEventsRequestEntry());
             request.SetEventBusKelm("b");
             return ReadReply(client.PutEvents(request), [](const PutEventsResult& r) {
                 // One entry failed, yet the call as a whole is a success with status 200.
                 // Failures of single entries are data in the result, so a caller has to look at
                 // this count and the entries and not just at the outcome.
                 EXPECT_EQ(r.GetFailedEntryCount(), 1);
                 ASSERT_EQ(r.GetEntries().size(), 2u);
                 EXPECT_EQ(r.GetEntries()[0].GetEventId(), "e-1");
                 EXPECT_EQ(r.GetEntries()[0].GetSequenceNumber(), "1");
                 EXPECT_EQ(r.GetEntries()[0].GetSuccessCode(), SuccessCode::PUBLISHED);
                 // The failed entry has an error code and message but no success code. The flag
                 // says so; the enum value alone would not.
                 EXPECT_FALSE(r.GetEntries()[1].SuccessCodeHasBeenSet());
                 EXPECT_EQ(r.GetEntries()[1].GetErrorCode(), "Throttled");
                 EXPECT_EQ(r.GetEntries()[1].GetErrorMessage(), "slow down");
             });
         }},
        {"PutRawEvents",
         // {"EventBusKelm": "b",
         //  "Entries": [{"Data": h'00FF00', "Metadata": {"a": "1", "b": "2"}, "SystemMetadata": {"EventGroupId": "g"}},
         //              {"Data": h''}],
         //  "SchemaRegistryConfiguration": {"ConfluentPublicRegistryConfiguration": {}}, "DeduplicationConfiguration": {}}
         "A4  6C 4576656E744275734B656C6D  61 62  67 456E7472696573  82"
         "    A3  64 44617461  43 00FF00  68 4D65746164617461  A2  61 61  61 31  61 62  61 32"
         "        6E 53797374656D4D65746164617461  A1  6C 4576656E7447726F75704964  61 67"
         "    A1  64 44617461  40"
         "    781B 536368656D615265676973747279436F6E66696775726174696F6E  A1"
         "         7824 436F6E666C75656E745075626C69635265676973747279436F6E66696775726174696F6E  A0"
         "    781A 44656475706C69636174696F6E436F6E66696775726174696F6E  A0",
         true, 200,
         R"({_ "FailedEntryCount": 5000000000,
               "Entries": [_ {_ "EventId": "e-1", "SuccessCode": "DEDUPLICATED"}, {"SequenceNumber": (_ "9", "9")}]})",
         [](const CorvaneV2Client& client) {
             // Zero bytes at both ends show that the data is handled by its length and not as a C
             // string, which would end at once. The three bytes are expected raw, as 43 00FF00:
             // major type 2 with length 3, without base64.
             const unsigned char bytes[] = {0x00, 0xFF, 0x00};
             PutRawEventsRequest request;
             // An empty deduplication configuration has been set, so its key is written with the
             // empty map A0 as the value.
             request.SetDeduplicationConfiguration(DeduplicationConfiguration());
             // The empty registry configuration sits inside another one, and both levels must
             // appear: A1 for the outer map with its one key, then A0 for the inner. Leaving out
             // empty members would lose the choice the caller made.
             request.SetSchemaRegistryConfiguration(
                 SchemaRegistryConfiguration().WithConfluentPublicRegistryConfiguration(ConfluentPublicRegistryConfiguration()));
             request.AddEntries(PutRawEventsRequestEntry()
                                    .WithSystemMetadata(PutRawEventsSystemMetadata().WithEventGroupId("g"))
                                    .AddMetadata("b", "2")
                                    .AddMetadata("a", "1")
                                    .WithData(Vexa::Utils::CryptoBuffer(bytes, sizeof(bytes))));
             // The buffer has no bytes but has been set, so the entry is "Data" with 40, a byte
             // string of length 0. The key is not left out.
             request.AddEntries(PutRawEventsRequestEntry().WithData(Vexa::Utils::CryptoBuffer()));
             request.SetEventBusKelm("b");
             return ReadReply(client.PutRawEvents(request), [](const PutRawEventsResult& r) {
                 // The failure count is 64 bits wide as well: 5000000000 would not fit in 32. It
                 // has no relation to the two entries of this answer, and the reader takes it as
                 // given.
                 EXPECT_EQ(r.GetFailedEntryCount(), 5000000000LL);
                 ASSERT_EQ(r.GetEntries().size(), 2u);
                 EXPECT_EQ(r.GetEntries()[0].GetEventId(), "e-1");
                 EXPECT_EQ(r.GetEntries()[0].GetSuccessCode(), SuccessCode::DEDUPLICATED);
                 // The number is a text, sent in the chunks "9" and "9". Joined they make "99";
                 // keeping only the last chunk would give "9".
                 EXPECT_EQ(r.GetEntries()[1].GetSequenceNumber(), "99");
             });
         }},
        {"PutResourcePolicy",
         R"({"ResourceKelm": "kelm:bus", "PolicyDocument": "{}", "PolicyName": "p", "ExpectedRevisionId": "r-0"})", false, 200,
         R"({"ResourceKelm": "kelm:bus", "PolicyName": "p", "RevisionId": "r-1"})",
         [](const CorvaneV2Client& client) {
             PutResourcePolicyRequest request;
             // The revision sent as expected is "r-0" and the one read back is "r-1". They are
             // different members, one a condition in the request and the other the outcome in the
             // answer.
             request.SetExpectedRevisionId("r-0");
             request.SetPolicyName("p");
             request.SetPolicyDocument("{}");
             request.SetResourceKelm("kelm:bus");
             // This answer has no policy document, so the checks cover the three members that it
             // does have.
             return ReadReply(client.PutResourcePolicy(request), [](const PutResourcePolicyResult& r) {
                 EXPECT_EQ(r.GetResourceKelm(), "kelm:bus");
                 EXPECT_EQ(r.GetPolicyName(), "p");
                 EXPECT_EQ(r.GetRevisionId(), "r-1");
             });
         }},
        {"RevokeResource", R"({"Kelm": "kelm:sub"})", false, 200, R"({"Kelm": "kelm:sub"})",
         [](const CorvaneV2Client& client) {
             RevokeResourceRequest request;
             request.SetKelm("kelm:sub");
             return ReadReply(client.RevokeResource(request), [](const RevokeResourceResult& r) { EXPECT_EQ(r.GetKelm(), "kelm:sub"); });
         }},
        {"TagResource", R"({"ResourceKelm": "kelm:bus", "Tags": {"a": "1", "b": "2"}})", false, 200,
         R"({"ResourceKelm": "x", "Tags": {"z": "9"}})",
         [](const CorvaneV2Client& client) {
             TagResourceRequest request;
             request.AddTags("b", "2");
             request.AddTags("a", "1");
             request.SetResourceKelm("kelm:bus");
             // The answer has a tag map of its own, {"z": "9"}, which this result does not take.
             // No result function is passed, as with the other operations that leave the body
             // alone.
             return ReadReply(client.TagResource(request));
         }},
        {"UntagResource", R"({"ResourceKelm": "kelm:bus", "TagKeys": ["b", "a"]})", false, 202, R"({"TagKeys": ["c"]})",
         [](const CorvaneV2Client& client) {
             UntagResourceRequest request;
             // The keys to remove form a list, so they are expected as "b", "a", the order of the
             // calls. The tags of TagResource are a map and are expected in key order.
             request.AddTagKeys("b");
             request.AddTagKeys("a");
             request.SetResourceKelm("kelm:bus");
             return ReadReply(client.UntagResource(request));
         }},
        {"UpdateEventBus",
         // {"EventBusKelm": "b", "Description": "", "EncryptionConfiguration": {"ZolbekKeyIdentifier": "k"},
         //  "StorageConfiguration": {"RetentionPeriodInDays": 5000000000}}: a 64-bit integer in 8 bytes
         "A4  6C 4576656E744275734B656C6D  61 62  6B 4465736372697074696F6E  60"
         "    77 456E6372797074696F6E436F6E66696775726174696F6E  A1  73 5A6F6C62656B4B65794964656E746966696572  61 6B"
         "    74 53746F72616765436F6E66696775726174696F6E  A1  75 526574656E74696F6E506572696F64496E44617973  1B000000012A05F200",
         true, 200,
         R"({"EventBusKelm": "b", "Name": "orders", "Description": "", "EncryptionConfiguration": {"ZolbekKeyIdentifier": "k"},
             "StorageConfiguration": {"RetentionPeriodInDays": 5000000000, "RetentionWindowStartTime": 1(-86400)},
             "State": "UPDATING", "StateReason": "", "LastModifiedTime": 1(1700000090), "CreationTime": 1(1)})",
         [](const CorvaneV2Client& client) {
             UpdateEventBusRequest request;
             // 5000000000 is 12A05F200 in hex. That takes more than four bytes, so CBOR goes to
             // eight: 1B and then 000000012A05F200.
             request.SetStorageConfiguration(StorageConfiguration().WithRetentionPeriodInDays(5000000000LL));
             request.SetEncryptionConfiguration(EncryptionConfiguration().WithZolbekKeyIdentifier("k"));
             // Setting an empty description is not the same as leaving it unset. It must be sent
             // as 60, a text of length 0, so that an update can clear the old text.
             request.SetDescription("");
             request.SetEventBusKelm("b");
             return ReadReply(client.UpdateEventBus(request), [](const UpdateEventBusResult& r) {
                 EXPECT_EQ(r.GetEventBusKelm(), "b");
                 EXPECT_EQ(r.GetName(), "orders");
                 EXPECT_EQ(r.GetEncryptionConfiguration().GetZolbekKeyIdentifier(), "k");
                 EXPECT_EQ(r.GetStorageConfiguration().GetRetentionPeriodInDays(), 5000000000LL);
                 // -86400 is one day before 1970-01-01. Times before the epoch must keep their
                 // sign.
                 EXPECT_EQ(r.GetStorageConfiguration().GetRetentionWindowStartTime().Seconds(), -86400);
                 EXPECT_EQ(r.GetState(), BusState::UPDATING);
                 // The reason in the answer is an empty text, which still counts as present.
                 EXPECT_TRUE(r.StateReasonHasBeenSet());
                 EXPECT_EQ(r.GetLastModifiedTime().Seconds(), kT2);
             });
         }},
        {"UpdateEventSource",
         std::string(R"({"EventSourceKelm": "kelm:src", "Configuration": )") + kBothSources + R"(, "Description": "d2"})", false,
         200,
         std::string(R"({"EventSourceKelm": "kelm:src", "Name": "src", "EventBusKelm": "kelm:bus", "State": "UPDATING",
                        "Configuration": )") +
             kBothSources + R"(, "LastModifiedTime": 1(1700000090)})",
         [](const CorvaneV2Client& client) {
             // As in CreateEventSource, the configuration is written whole, but this body has
             // neither a client token nor tags. The members are again set in the reverse of the
             // expected order.
             UpdateEventSourceRequest request;
             request.SetDescription("d2");
             request.SetConfiguration(BothSources());
             request.SetEventSourceKelm("kelm:src");
             return ReadReply(client.UpdateEventSource(request), [](const UpdateEventSourceResult& r) {
                 EXPECT_EQ(r.GetEventSourceKelm(), "kelm:src");
                 EXPECT_EQ(r.GetName(), "src");
                 EXPECT_EQ(r.GetEventBusKelm(), "kelm:bus");
                 EXPECT_EQ(r.GetState(), EventSourceState::UPDATING);
                 EXPECT_EQ(r.GetLastModifiedTime().Seconds(), kT2);
             });
         }},
        {"UpdateSubscriber",
         std::string(R"({"SubscriberKelm": "kelm:sub/1", "Description": "d", "State": "STOPPED", "ResumePosition": "LAST_PROCESSED",
                         "InvokeConfiguration": {)") +
             kEveryTarget + R"(}, "FilterConfiguration": )" + kFilters +
             R"(, "BatchConfiguration": {"MaxBatchSize": 1}, "Transformer": {"Type": "RAW"}, "RetryPolicy": {"MaxRetryAttempts": 0},
                "OnFailureConfiguration": {}, "LogConfiguration": {"Level": "OFF"}})",
         false, 200, std::string("{_ ") + kSubscriberAnswerHead + R"(, "LastModifiedTime": 1(1700000090), "CreationTime": 1(1)})",
         [](const CorvaneV2Client& client) {
             UpdateSubscriberRequest request;
             // Only the level is set, so the expected text is {"Level": "OFF"} without a key for
             // the payload setting.
             request.SetLogConfiguration(LogConfiguration().WithLevel(LogLevel::OFF));
             // An update can send this configuration empty. The expected text has it as {}, which
             // differs from not mentioning it at all.
             request.SetOnFailureConfiguration(OnFailureConfiguration());
             // Zero attempts must reach the service as 0. If it were left out as a default, the
             // request would no longer say that the caller wants none.
             request.SetRetryPolicy(RetryPolicy().WithMaxRetryAttempts(0));
             request.SetTransformer(Transformer().WithType(TransformerType::RAW));
             request.SetBatchConfiguration(BatchConfiguration().WithMaxBatchSize(1));
             request.SetFilterConfiguration(Filters());
             // The update type goes through the same template as the create type. No target is set
             // on it, so the expected text closes the map right after kEveryTarget.
             request.SetInvokeConfiguration(EveryTarget(UpdateInvokeConfiguration()));
             request.SetResumePosition(ResumePosition::LAST_PROCESSED);
             request.SetState(SubscriberState::STOPPED);
             request.SetDescription("d");
             request.SetSubscriberKelm("kelm:sub/1");
             return ReadReply(client.UpdateSubscriber(request), [](const UpdateSubscriberResult& r) {
                 // The state in this answer equals the one requested, but name, bus, type and
                 // times are not part of the request, so these can only come from the answer.
                 CheckSubscriberHead(r);
                 EXPECT_EQ(r.GetLastModifiedTime().Seconds(), kT2);
             });
         }},
    };
}

}  // namespace

// Sends every row through one client and one server, then compares the recorded spans with the
// rows by index. The calls must therefore run one after another and in table order. RunCborCase
// does the comparison of body and answer; the loop adds the check of the signing name.
TEST_F(CorvaneClientTest, EveryOperationPostsItsBodyWithTheCborHeadersAndReadsItsResult) {
    // The test keeps its own shared pointer to the provider, so that it can read the spans after
    // the client has used it.
    auto telemetry = std::make_shared<trellic::components::tracing::InMemoryTelemetryProvider>();
    auto config = Config();
    // This has to be in the configuration before the client is built, as the client gets its
    // settings from the object passed to its constructor.
    config.telemetryProvider = telemetry;
    const auto client = std::make_unique<CorvaneV2Client>(CorvaneTest::Credentials(), nullptr, config);
    const auto cases = Operations();
    // Guards against a row that is lost or added unnoticed: the number must go up by one with each
    // new operation. It stops the test before the first request is sent.
    ASSERT_EQ(cases.size(), 25u);
    const VexaTest::CborService service{CorvaneTest::kOperationPath, "2025-05-15", CorvaneTest::kAccessKeyId};
    for (const auto& c : cases) {
        // Adds the operation name to each failure message of this pass. Without it a failed check
        // in the shared code would not tell which of the rows it belongs to.
        SCOPED_TRACE(c.operation);
        const auto sent = VexaTest::RunCborCase(signing, *client, c, service);
        // The credential scope of a V4 signature ends with the service name and a closing word.
        // This pins the name used for signing to "events", which is not the name the client uses
        // for its spans.
        EXPECT_NE(sent.Header("authorization").find("/events/vexa_request"), std::string::npos);
    }

    // One span per call, named by the service client name and the operation name.
    const auto spans = telemetry->Spans();
    // Equal sizes mean one span for each call. This must be asserted first, because the loop below
    // uses one index for both containers and would read past the end of a shorter span list.
    ASSERT_EQ(spans.size(), cases.size());
    // Pairs span and row by position: the first must be named "CorvaneV2.CreateEventBus", as that
    // is the first row. A call that recorded its span out of turn would make the names differ.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(spans[i].name, std::string("CorvaneV2.") + cases[i].operation);
}

// Sends five requests with nothing set and looks at the bodies the server received. The body must
// still be a map, just without entries, and not be missing. CreateSubscriber is the exception
// among the five, since it adds a client token by itself.
TEST_F(CorvaneClientTest, RequestsWithoutMembersSendAnEmptyMap) {
    auto client = MakeClient();
    // One answer is set up for all five calls. It is an empty map too, which is enough for each of
    // the results to be a success.
    signing.Answer(Response::Cbor(200, Cbor("{}")));
    // Each call is asserted, so a failure ends the test before the requests are counted and the
    // bodies compared.
    ASSERT_TRUE(client->CreateSubscriber(CreateSubscriberRequest()).IsSuccess());
    ASSERT_TRUE(client->DeleteEventBus(DeleteEventBusRequest()).IsSuccess());
    ASSERT_TRUE(client->PutEvents(PutEventsRequest()).IsSuccess());
    ASSERT_TRUE(client->PutRawEvents(PutRawEventsRequest()).IsSuccess());
    ASSERT_TRUE(client->UpdateSubscriber(UpdateSubscriberRequest()).IsSuccess());
    // Exactly five requests for five calls: one more would point to a repeated attempt, and one
    // fewer to a call that did not reach the server.
    ASSERT_EQ(Server().RequestCount(), 5u);
    for (const auto& sent : Server().Requests()) {
        // A create holds the client token it made up for itself.
        const bool create = sent.target.find("/CreateSubscriber") != std::string::npos;
        // The token changes from run to run, so MaskCborTokens first puts "<token>" in its place,
        // and the body can then be compared as text. For the other four operations the text must
        // be "{}", which also shows that they add no token. The target is printed to name the
        // operation on failure.
        EXPECT_EQ(Diag(MaskCborTokens(sent.body)), create ? Canonical(R"({"ClientToken": "<token>"})") : "{}") << sent.target;
        // The content type is sent for an empty map as well, because the body is not empty: it has
        // the one byte A0.
        EXPECT_EQ(sent.Header("content-type"), "application/cbor");
    }
}

// Takes one operation through three answers that are not a normal result and separates what counts
// as success from what is an error. Each answer is queued right before its call, so the order of
// these pairs matters.
TEST_F(CorvaneClientTest, EmptyForeignAndUndecodableAnswers) {
    auto client = MakeClient();
    // The same request serves all three calls, so a difference between the outcomes can only come
    // from the answer.
    PutEventsRequest request;
    request.SetEventBusKelm("b");

    // No body: a success with nothing read; no request-id header: the id stays unset.
    Server().Enqueue(Response::Empty(200));
    auto empty = client->PutEvents(request);
    ASSERT_TRUE(empty.IsSuccess()) << empty.GetError();
    // The flag is checked and not the count, because a count of zero would look like an answer
    // without failures.
    EXPECT_FALSE(empty.GetResult().FailedEntryCountHasBeenSet());
    EXPECT_FALSE(empty.GetResult().RequestIdHasBeenSet());

    // A body that is CBOR but not a map: a success with its own status, no member read.
    Server().Enqueue(Response::Cbor(202, Cbor("[1, 2]")).WithHeader("x-zelq-requestid", "r-1"));
    auto notMap = client->PutEvents(request);
    ASSERT_TRUE(notMap.IsSuccess()) << notMap.GetError();
    // The status 202 is not the usual 200, so this shows that the result carries the status of the
    // answer that was received.
    EXPECT_EQ(notMap.GetResult().GetHttpResponseCode(), 202);
    // The array [1, 2] is valid CBOR without keys. Its elements must not end up as entries of the
    // result.
    EXPECT_FALSE(notMap.GetResult().EntriesHasBeenSet());
    EXPECT_EQ(notMap.GetResult().GetRequestId(), "r-1");

    // A body that is not well-formed CBOR: the parse error, and a default result.
    Server().Enqueue(Response::Cbor(200, FromHex("A2 70 4661696C6564456E747279436F756E74")));
    // The bytes promise a map of two pairs with A2 and then hold one key, the 16-byte text
    // "FailedEntryCount", and no value. The data ends in the middle of the map, so it cannot be
    // parsed, although the status was 200.
    auto garbled = client->PutEvents(request);
    ASSERT_FALSE(garbled.IsSuccess());
    EXPECT_EQ(garbled.GetError().GetErrorType(), CorvaneV2Errors::INVALID_RESPONSE);
    // The error is marked as not worth a retry: the service has answered with 200, and sending
    // events again could put them on the bus twice.
    EXPECT_FALSE(garbled.GetError().ShouldRetry());
    // The key was readable before the data ran out, yet the result must not show it as set. A
    // failed parse leaves no half-filled result behind.
    EXPECT_FALSE(garbled.GetResult().FailedEntryCountHasBeenSet());
    EXPECT_FALSE(garbled.GetResult().EntriesHasBeenSet());
}
