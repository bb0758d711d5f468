// Readers and writers of the event-bus model where they do more than the shared shape codec: the
// "Data" byte string, 64-bit and negative integers, enumerations read from one definite text,
// nested structures replaced whole, maps of structures, result lists, and damaged input.

#include "CorvaneFixture.h"

#include <vexa/core/utils/ByteBuffer.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/corvanev2/model/ConfluentPublicRegistryConfiguration.h>
#include <vexa/corvanev2/model/DeduplicationConfiguration.h>
#include <vexa/corvanev2/model/DescribeEventSourceResult.h>
#include <vexa/corvanev2/model/EventSourceConfiguration.h>
#include <vexa/corvanev2/model/InvokeConfiguration.h>
#include <vexa/corvanev2/model/MorvoParameters.h>
#include <vexa/corvanev2/model/PutEventsRequestEntry.h>
#include <vexa/corvanev2/model/PutEventsResult.h>
#include <vexa/corvanev2/model/PutRawEventsRequestEntry.h>
#include <vexa/corvanev2/model/PutRawEventsResult.h>
#include <vexa/corvanev2/model/PutRawEventsResultEntry.h>
#include <vexa/corvanev2/model/StorageConfiguration.h>
#include <vexa/corvanev2/model/StorageConfigurationOutput.h>
#include <vexa/corvanev2/model/UpdateInvokeConfiguration.h>
#include <vexa/runtime/StreliaWebServiceResult.h>

#include <string>

using namespace Vexa::CorvaneV2::Model;
using CorvaneTest::Cbor;
using CorvaneTest::DecoderOn;
using CorvaneTest::Diag;
using CorvaneTest::Encoded;
using CorvaneTest::FromHex;
using CorvaneTest::Hex;

namespace {

using Protocol = Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>;

std::string Bytes(const Vexa::Utils::CryptoBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.GetUnderlyingData()), buffer.GetLength());
}

template <typename R>
R ResultOf(const std::string& body) {
    return R(Protocol(Vexa::Utils::Cbor::CborValue(body), {}, 200));
}

}  // namespace

TEST(CorvaneCodec, DataIsOneDefiniteByteStringOutAndDefiniteOrChunkedIn) {
    const unsigned char stored[] = {0x00, 0xFF, 0x00};
    EXPECT_EQ(Hex(Encoded(PutRawEventsRequestEntry().WithData(Vexa::Utils::CryptoBuffer(stored, 3)))),
              "A1 64 44 61 74 61 43 00 FF 00");
    EXPECT_EQ(Hex(Encoded(PutRawEventsRequestEntry().WithData(Vexa::Utils::CryptoBuffer()))), "A1 64 44 61 74 61 40");

    struct Case {
        const char* notation;
        std::string bytes;
    };
    for (const auto& c : {Case{R"({"Data": h'010203', "Metadata": {"k": "v"}})", "\x01\x02\x03"},
                          // Chunks are gathered and the break consumed: the key after it is read.
                          Case{R"({"Data": r'5F 42 0102 41 03 FF', "Metadata": {"k": "v"}})", "\x01\x02\x03"},
                          Case{R"({_ "Data": (_ h'00', h'', h'FF00'), "Metadata": {"k": "v"}})", std::string("\x00\xFF\x00", 3)},
                          Case{R"({"Data": h'', "Metadata": {"k": "v"}})", ""}}) {
        SCOPED_TRACE(c.notation);
        PutRawEventsRequestEntry entry;
        const unsigned char old[] = {9, 9, 9, 9};
        entry.SetData(Vexa::Utils::CryptoBuffer(old, 4));
        entry = DecoderOn(Cbor(c.notation));
        EXPECT_TRUE(entry.DataHasBeenSet());
        EXPECT_EQ(Hex(Bytes(entry.GetData())), Hex(c.bytes));
        EXPECT_EQ(entry.GetData().HasStorage(), !c.bytes.empty());
        EXPECT_EQ(entry.GetMetadata().at("k"), "v");
    }

    // An item of another kind under "Data" is passed over whole: the member keeps its bytes and the
    // rest of the map is read.
    PutRawEventsRequestEntry entry;
    const unsigned char old[] = {7};
    entry.SetData(Vexa::Utils::CryptoBuffer(old, 1));
    entry = DecoderOn(Cbor(R"({"Data": {"x": [1, 2]}, "Metadata": {"k": "v"}})"));
    EXPECT_EQ(Hex(Bytes(entry.GetData())), "07");
    EXPECT_EQ(entry.GetMetadata().at("k"), "v");
}

TEST(CorvaneCodec, ABufferWithoutBytesHasNoLengthAndASelfMoveKeepsTheBytes) {
    const Vexa::Utils::CryptoBuffer none(nullptr, 5);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_FALSE(none.HasStorage());
    EXPECT_EQ(Hex(Encoded(PutRawEventsRequestEntry().WithData(Vexa::Utils::CryptoBuffer(nullptr, 5)))),
              "A1 64 44 61 74 61 40");

    const unsigned char bytes[] = {1, 2, 3};
    Vexa::Utils::CryptoBuffer buffer(bytes, 3);
    Vexa::Utils::CryptoBuffer& alias = buffer;
    buffer = std::move(alias);
    EXPECT_EQ(Hex(Bytes(buffer)), "01 02 03");
}

TEST(CorvaneCodec, AMebibyteOfOneByteChunksIsGatheredWhole) {
    // A hostile or careless peer may split "Data" into many tiny chunks; gathering them must not
    // copy what was gathered again for every chunk.
    constexpr std::size_t kChunks = 1 << 20;
    std::string body = FromHex("A1 64 44617461 5F");
    body.reserve(body.size() + 2 * kChunks + 1);
    for (std::size_t i = 0; i < kChunks; ++i) {
        body += '\x41';
        body += static_cast<char>(i & 0xFF);
    }
    body += '\xFF';
    const PutRawEventsRequestEntry entry(DecoderOn(body));
    ASSERT_EQ(entry.GetData().GetLength(), kChunks);
    EXPECT_EQ(entry.GetData()[kChunks - 1], 0xFF);
    EXPECT_EQ(entry.GetData()[256], 0x00);
}

TEST(CorvaneCodec, SixtyFourBitAndNegativeIntegers) {
    EXPECT_EQ(Hex(Encoded(StorageConfiguration().WithRetentionPeriodInDays(-1))), Hex(Cbor(R"({"RetentionPeriodInDays": -1})")));
    EXPECT_EQ(Hex(Encoded(StorageConfiguration().WithRetentionPeriodInDays(0))), Hex(Cbor(R"({"RetentionPeriodInDays": 0})")));
    EXPECT_EQ(Diag(Encoded(StorageConfigurationOutput()
                               .WithRetentionPeriodInDays(-9223372036854775807LL - 1)
                               .WithRetentionWindowStartTime(Vexa::Utils::DateTime::FromEpochSeconds(-1)))),
              R"({"RetentionPeriodInDays": -9223372036854775808, "RetentionWindowStartTime": 1(-1)})");

    struct Case {
        const char* notation;
        long long count;
        bool set;
    };
    for (const auto& c : {Case{R"({"FailedEntryCount": -3})", -3, true}, Case{R"({"FailedEntryCount": 4294967296})", 4294967296LL, true},
                          Case{R"({"FailedEntryCount": -9223372036854775808})", -9223372036854775807LL - 1, true},
                          // Beyond the signed 64-bit range, or not an integer: the member keeps its value.
                          Case{R"({"FailedEntryCount": 18446744073709551615})", 0, true},
                          Case{R"({"FailedEntryCount": "12"})", 0, true}}) {
        SCOPED_TRACE(c.notation);
        const auto result = ResultOf<PutEventsResult>(Cbor(c.notation));
        EXPECT_EQ(result.GetFailedEntryCount(), c.count);
        EXPECT_EQ(result.FailedEntryCountHasBeenSet(), c.set);
    }
}

TEST(CorvaneCodec, TextsKeepTheirNulsAndEnumerationsAreReadFromOneDefiniteText) {
    // A name in chunks is not assembled: the member keeps its value, its flag is set, and the item is
    // passed over whole so the next key is still read.
    const auto chunked = ResultOf<DescribeEventSourceResult>(
        Cbor(R"({"State": (_ "ACT", "IVE"), "Name": "n", "Revoked": 1, "Description": "d"})"));
    EXPECT_TRUE(chunked.StateHasBeenSet());
    EXPECT_EQ(chunked.GetState(), EventSourceState::NOT_SET);
    EXPECT_EQ(chunked.GetName(), "n");
    EXPECT_TRUE(chunked.RevokedHasBeenSet());  // an integer is no boolean: flagged, kept false
    EXPECT_FALSE(chunked.GetRevoked());
    EXPECT_EQ(chunked.GetDescription(), "d");

    // Texts are written with their full length: a NUL is data, not an end.
    const std::string withNul("kelm:a\0b", 8);
    EXPECT_EQ(Hex(Encoded(ConfluentPublicRegistryConfiguration().WithConnectionKelm(withNul))),
              Hex(FromHex("A1 6E 436F6E6E656374696F6E4B656C6D 68 6B656C6D3A61 00 62")));
    EXPECT_EQ(ConfluentPublicRegistryConfiguration(DecoderOn(Encoded(ConfluentPublicRegistryConfiguration().WithConnectionKelm(withNul))))
                  .GetConnectionKelm(),
              withNul);

    // A value set to 0 is written as the empty text; a name outside the model is written back as read.
    EXPECT_EQ(Diag(Encoded(DeduplicationConfiguration().WithDeduplicationType(DeduplicationType::NOT_SET))),
              R"({"DeduplicationType": ""})");
    const DeduplicationConfiguration future(DecoderOn(Cbor(R"({"DeduplicationType": "BY_ID"})")));
    EXPECT_EQ(Diag(Encoded(future)), R"({"DeduplicationType": "BY_ID"})");
}

TEST(CorvaneCodec, NestedStructuresAreReplacedWholeAndTimestampsNeedTagOne) {
    PutEventsRequestEntry entry;
    entry.SetSystemMetadata(PutEventsSystemMetadata().WithEventGroupId("g").WithDeduplicationId("d"));
    entry.SetTime(Vexa::Utils::DateTime::FromEpochSeconds(5));
    entry = DecoderOn(Cbor(R"({"SystemMetadata": {"DeduplicationId": "x"}, "Time": 2(h'01'), "Source": "s",
                               "Time": 1(1.5), "Resources": ["a"], "Resources": [_ "b"]})"));
    EXPECT_FALSE(entry.GetSystemMetadata().EventGroupIdHasBeenSet());
    EXPECT_EQ(entry.GetSystemMetadata().GetDeduplicationId(), "x");
    EXPECT_EQ(entry.GetSource(), "s");  // a tag other than 1 is passed over whole
    EXPECT_EQ(entry.GetTime().Millis(), 1500);
    EXPECT_EQ(entry.GetResources(), (std::vector<std::string>{"a", "b"}));

    // A configuration read over a held one replaces both variants; a variant that is not a map
    // becomes a value with nothing set.
    DescribeEventSourceResult result = ResultOf<DescribeEventSourceResult>(Cbor(
        R"({"Configuration": {"VexaServiceEventsConfiguration": {"VexaService": "a", "OnFailureConfiguration": {"Kelm": "k"}}}})"));
    result = Protocol(Vexa::Utils::Cbor::CborValue(Cbor(R"({"Configuration": {"PartnerEventsConfiguration": 5}})")), {}, 200);
    EXPECT_FALSE(result.GetConfiguration().VexaServiceEventsConfigurationHasBeenSet());
    EXPECT_TRUE(result.GetConfiguration().PartnerEventsConfigurationHasBeenSet());
    EXPECT_FALSE(result.GetConfiguration().GetPartnerEventsConfiguration().PatternHasBeenSet());
}

TEST(CorvaneCodec, MapsOfStructuresAreWrittenInKeyOrderAndMergedWhenRead) {
    MorvoParameters parameters;
    parameters.AddMessageAttributes("b", MorvoMessageAttributeValue().WithStringValue("2"));
    parameters.AddMessageAttributes("B", MorvoMessageAttributeValue().WithStringValue("1"));
    parameters.AddMessageAttributes("a", MorvoMessageAttributeValue());
    EXPECT_EQ(Diag(Encoded(parameters)),
              R"({"MessageAttributes": {"B": {"StringValue": "1"}, "a": {}, "b": {"StringValue": "2"}}})");

    parameters = DecoderOn(Cbor(R"({"MessageAttributes": {_ "b": {"DataType": "String"}, "c": {}, "b": {"BinaryValue": "AQ=="},
                                                           "d": 7}})"));
    const auto& attributes = parameters.GetMessageAttributes();
    EXPECT_EQ(attributes.size(), 4u);  // "B", "a" kept; "b" replaced by its later value; "c" added
    EXPECT_EQ(attributes.at("B").GetStringValue(), "1");
    EXPECT_FALSE(attributes.at("b").DataTypeHasBeenSet());
    EXPECT_EQ(attributes.at("b").GetBinaryValue(), "AQ==");
    EXPECT_EQ(attributes.count("d"), 0u);  // a value that is not a map stores no entry

    // The update variant has no target: its key is skipped there.
    const UpdateInvokeConfiguration update(DecoderOn(Cbor(R"({"TargetKelm": "t", "RoleKelm": "r", "RoleKelm": "r2"})")));
    EXPECT_EQ(update.GetRoleKelm(), "r2");
    EXPECT_EQ(Diag(Encoded(update)), R"({"RoleKelm": "r2"})");
}

TEST(CorvaneCodec, ResultListsPassOverElementsThatAreNotMaps) {
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
    const auto result = ResultOf<PutRawEventsResult>(
        Cbor(R"({"Entries": [_ 1, "x", {"EventId": "e"}, [{"EventId": "inner"}]], "FailedEntryCount": 2})"));
    ASSERT_EQ(result.GetEntries().size(), 1u);
    EXPECT_EQ(result.GetEntries()[0].GetEventId(), "e");
    EXPECT_EQ(result.GetFailedEntryCount(), 2);

    // Damage inside a definite map: what was read stays, the key met is flagged, and the key where
    // reading stopped is logged.
    const PutRawEventsResultEntry damaged(
        DecoderOn(FromHex("A3 67 4576656E744964 61 65 6E 53657175656E63654E756D626572 78 FF 61 6B 45 72726F72")));
    EXPECT_EQ(damaged.GetEventId(), "e");
    EXPECT_TRUE(damaged.SequenceNumberHasBeenSet());
    EXPECT_FALSE(damaged.ErrorCodeHasBeenSet());
    EXPECT_TRUE(log->Contains("Invalid data received for SequenceNumber"));
}
