// JsonWriter: values written as events give JsonValue's text; the writer gives up as JsonValue's
// writers do (too deep: "" and a refused write), and maps written by name keep one member per name.

#include <gtest/gtest.h>

#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/json/JsonWriter.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonWriter;
using Vexa::Utils::Json::MaxNestingDepth;
using Vexa::Utils::Json::OutOfMemoryWriteCount;
using Vexa::Utils::Json::RefusedWriteCount;

namespace {

// Runs one view through a fresh writer, so no state carries over from an earlier case, and hands
// back the finished text for comparison with what the value writes itself.
std::string WriteView(const JsonValue& value, JsonWriter::Layout layout) {
    JsonWriter writer(layout);
    writer.Value(value.View());
    return writer.Text();
}

}  // namespace

TEST(JsonWriter, AViewIsWrittenAsTheValueWritesItself) {
    // The raw strings keep their backslashes, so it is the parser that decodes the escapes. The
    // numbers sit at the edges: 2^64-1, the lowest int64, the smallest positive double and a zero
    // with a sign. The repeated "a" and the empty name must come through as well.
    const char* const texts[] = {
        "null", "true", "-0.0", "1e300", "18446744073709551615", "-9223372036854775808", R"("\u0000\u2028\"")",
        "[]", "{}", R"([[],{},[{}]])", R"({"a":1,"a":2,"":{"b":[null,false,"\u00fc"]}})", "5e-324",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const JsonValue value(text);
        // Stops here on a failed parse, as comparing two writes of an unparsed value would prove
        // nothing about the text.
        ASSERT_TRUE(value.WasParseSuccessful());
        EXPECT_EQ(WriteView(value, JsonWriter::Layout::Readable), value.View().WriteReadable(false));
        EXPECT_EQ(WriteView(value, JsonWriter::Layout::Compact), value.View().WriteCompact(false));
    }
    // A null view, and a document's view.
    EXPECT_EQ(WriteView(JsonValue(Vexa::Utils::DocumentView()), JsonWriter::Layout::Compact), "null");
    const Vexa::Utils::Document document(R"({"k":[1,2]})");
    JsonWriter writer(JsonWriter::Layout::Readable);
    writer.Value(document.View());
    EXPECT_EQ(writer.Text(), document.WriteReadable());
}

TEST(JsonWriter, EventsGiveTheTextOfTheSameTree) {
    JsonValue tree;
    // The explicit length 3 keeps the zero byte and the "b"; built from the literal alone, the
    // string would end at "a".
    tree.WithString("s", std::string("a\0b", 3)).WithInteger("i", -5).WithInt64("l", INT64_MAX);
    tree.WithDouble("nan", std::numeric_limits<double>::quiet_NaN()).WithBool("b", true).WithObject("o", JsonValue());
    tree.WithArray("a", Vexa::Utils::Array<JsonValue>(0));

    // The events below follow the order in which the tree's members were added, because the texts
    // are compared as whole strings.
    for (const auto layout : {JsonWriter::Layout::Readable, JsonWriter::Layout::Compact}) {
        JsonWriter writer(layout);
        writer.StartObject();
        writer.Key("s");
        writer.String(std::string("a\0b", 3));
        writer.Key("i");
        writer.Int(-5);
        writer.Key("l");
        writer.Int64(INT64_MAX);
        writer.Key("nan");
        writer.Double(std::numeric_limits<double>::quiet_NaN());
        writer.Key("b");
        writer.Bool(true);
        writer.Key("o");
        writer.StartObject();
        writer.EndObject();
        writer.Key("a");
        writer.StartArray();
        writer.EndArray();
        writer.EndObject();
        EXPECT_EQ(writer.Text(), layout == JsonWriter::Layout::Readable ? tree.View().WriteReadable()
                                                                        : tree.View().WriteCompact());
    }
}

TEST(JsonWriter, TooDeepIsRefusedLoggedAndCounted) {
    // Earlier tests in the same process may have raised these counters, so the checks below use
    // differences from these readings.
    const std::uint64_t before = RefusedWriteCount();
    const std::uint64_t outOfMemoryBefore = OutOfMemoryWriteCount();
    {
        JsonWriter writer;
        for (std::size_t i = 0; i < MaxNestingDepth; ++i) ASSERT_TRUE(writer.StartArray());
        EXPECT_FALSE(writer.StartArray());  // one level too many
        EXPECT_FALSE(writer.StartObject());
        writer.String("ignored");
        for (std::size_t i = 0; i < MaxNestingDepth; ++i) writer.EndArray();
        EXPECT_EQ(writer.Text(), "");
        // Two starts were refused, yet the count rises by one: it counts the abandoned write, not
        // each refused call.
        EXPECT_EQ(RefusedWriteCount(), before + 1);
    }
    {
        // A view that would go past the limit where it is written.
        const JsonValue deep("[[[1]]]");
        JsonWriter writer(JsonWriter::Layout::Compact);
        // Adding 3 to the index, rather than subtracting it from the unsigned limit, cannot wrap.
        // The loop opens MaxNestingDepth - 3 arrays.
        for (std::size_t i = 0; i + 3 < MaxNestingDepth; ++i) writer.StartArray();
        writer.Value(deep.View());  // three levels: fits exactly
        for (std::size_t i = 0; i + 3 < MaxNestingDepth; ++i) writer.EndArray();
        // The outer arrays give 2 * (MaxNestingDepth - 3) brackets and "[[[1]]]" adds 7
        // characters, which makes 2 * MaxNestingDepth + 1.
        EXPECT_EQ(writer.Text().size(), 2 * MaxNestingDepth + 1);

        JsonWriter deeper(JsonWriter::Layout::Compact);
        // One array more than before, so the view's three levels reach MaxNestingDepth + 1.
        for (std::size_t i = 0; i + 2 < MaxNestingDepth; ++i) deeper.StartArray();
        deeper.Value(deep.View());
        for (std::size_t i = 0; i + 2 < MaxNestingDepth; ++i) deeper.EndArray();
        EXPECT_EQ(deeper.Text(), "");
        EXPECT_EQ(RefusedWriteCount(), before + 2);
    }
    // Too deep is not out of memory (that one fails the call as such).
    EXPECT_EQ(OutOfMemoryWriteCount(), outOfMemoryBefore);
    // A fresh writer is not affected.
    JsonWriter writer;
    writer.StartArray();
    writer.EndArray();
    EXPECT_EQ(writer.Text(), "[]");
}

TEST(JsonWriter, NamedEntriesKeepOnePlacePerName) {
    // Map keys are unique, so clashes have to come from the naming: 1, 11 and 21 all give "n1",
    // and every negative key gives the empty name.
    const auto name = [](int key) { return key < 0 ? std::string() : "n" + std::to_string(key % 10); };
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::map<int, std::string>, Entries>> cases = {
        {{}, {}},
        {{{1, "a"}, {2, "b"}}, {{"n1", "a"}, {"n2", "b"}}},
        // Same name: the first place, the last value.
        {{{-2, "x"}, {1, "a"}, {-1, "y"}, {11, "c"}, {2, "b"}, {21, "d"}}, {{"", "y"}, {"n1", "d"}, {"n2", "b"}}},
    };
    // The map is walked in ascending key order, whatever the order in the braces. In the last case
    // that is -2, -1, 1, 2, 11, 21: "" gets "x" then "y", and "n1" gets "a", "c", then "d" while
    // staying ahead of "n2".
    for (const auto& [map, expected] : cases) {
        Entries got;
        for (const auto& entry : JsonWriter::NamedEntries(map, name)) got.emplace_back(entry.first, *entry.second);
        EXPECT_EQ(got, expected);
    }
}
