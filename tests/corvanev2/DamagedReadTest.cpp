// A host reading an event-bus structure from its own bytes: a value whose reading ends at a decoder
// error keeps what was read, is stored under its name or appended to its list, and the reading of
// the enclosing structures ends there with one log line per definite map.

#include "CorvaneFixture.h"

#include <vexa/corvanev2/model/FilterConfiguration.h>
#include <vexa/corvanev2/model/MorvoParameters.h>
#include <vexa/corvanev2/model/PlintuParameters.h>

#include <string>
#include <vector>

using namespace Vexa::CorvaneV2::Model;
using CorvaneTest::Cbor;
using CorvaneTest::DecoderOn;

namespace {

// r'78 FF 61': a text that announces 255 bytes and has one, which fails the decoder.
constexpr char kDamagedAttributes[] =
    R"({"MessageGroupId": "g", "MessageAttributes": {"a": {"DataType": "Number"},
        "b": {"DataType": "String", "StringValue": r'78 FF 61', "BinaryValue": "x"}}, "MessageDeduplicationId": "d"})";

template <typename PARAMETERS>
void ExpectDamagedAttributeKept(const char* parametersTag, const char* valueTag) {
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
    const PARAMETERS parameters(DecoderOn(Cbor(kDamagedAttributes)));
    const auto& attributes = parameters.GetMessageAttributes();
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes.at("a").GetDataType(), "Number");
    const auto& damaged = attributes.at("b");  // the members read before the error
    EXPECT_EQ(damaged.GetDataType(), "String");
    EXPECT_TRUE(damaged.StringValueHasBeenSet());
    EXPECT_FALSE(damaged.BinaryValueHasBeenSet());
    EXPECT_EQ(parameters.GetMessageGroupId(), "g");
    EXPECT_FALSE(parameters.MessageDeduplicationIdHasBeenSet());  // the reading ended at the error
    EXPECT_EQ(log->TaggedLines(),
              (std::vector<std::string>{std::string(valueTag) + ": Invalid data received for StringValue",
                                        std::string(parametersTag) + ": Invalid data received for MessageAttributes"}));
}

}  // namespace

TEST(CorvaneDamagedRead, AnAttributeValueCutByAnErrorIsStoredWithWhatWasRead) {
    ExpectDamagedAttributeKept<MorvoParameters>("MorvoParameters", "MorvoMessageAttributeValue");
    ExpectDamagedAttributeKept<PlintuParameters>("PlintuParameters", "PlintuMessageAttributeValue");
}

TEST(CorvaneDamagedRead, AFilterCutByAnErrorIsAppended) {
    for (const char* filters : {R"([{"Pattern": "p"}, {"Pattern": "q", "Scope": r'78 FF 61'}, {"Pattern": "r"}])",
                                R"([_ {"Pattern": "p"}, {_ "Pattern": "q", "Scope": r'78 FF 61'}, {"Pattern": "r"}])"}) {
        SCOPED_TRACE(filters);
        VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
        FilterConfiguration configuration;
        configuration.AddFilters(Filter().WithPattern("held"));
        configuration = DecoderOn(Cbor(std::string(R"({"Filters": )") + filters + R"(, "Language": "CORVANE_PATTERN"})"));
        const auto& read = configuration.GetFilters();
        ASSERT_EQ(read.size(), 3u);
        EXPECT_EQ(read[1].GetPattern(), "p");
        EXPECT_EQ(read[2].GetPattern(), "q");
        EXPECT_TRUE(read[2].ScopeHasBeenSet());
        EXPECT_FALSE(configuration.LanguageHasBeenSet());
        EXPECT_TRUE(log->Contains("Invalid data received for Filters"));
    }
}
