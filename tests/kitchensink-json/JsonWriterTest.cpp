// Generated writers write straight into one JsonWriter (JsonizeInto, SerializePayload); the text
// must be, byte for byte, the one a value tree gives (Jsonize() and JsonValue's writers), for every
// kind of member and for the values a writer gets wrong: escapes, numbers without a JSON form,
// 64-bit extremes, times before 1970, empty containers, documents, repeated names, nesting limits.

#include <gtest/gtest.h>

#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/json/JsonWriter.h>
#include <vexa/kitchensinkjson/model/Everything.h>
#include <vexa/kitchensinkjson/model/PutEverythingRequest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Vexa::KitchenSinkJson::Model;
using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;
using Vexa::Utils::Document;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonWriter;
using Vexa::Utils::Json::RefusedWriteCount;

namespace {

// JSON has no form for NaN or the infinities, so these values reach the writers' special cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A text and the refused writes it cost.
struct Written {
    std::string text;
    std::uint64_t refused;
};

// Runs `write` once and pairs its text with the growth of the refusal counter. Only the difference
// counts, so refusals from earlier writes do not matter, but another thread writing meanwhile
// could disturb it.
Written Measure(const std::function<std::string()>& write) {
    const std::uint64_t before = RefusedWriteCount();
    // Kept in a variable so that the write is over before the counter is read again for the
    // subtraction.
    std::string text = write();
    return {std::move(text), RefusedWriteCount() - before};
}

template <typename Shape>
std::string Streamed(const Shape& shape, JsonWriter::Layout layout) {
    // A new writer for each call, so no text or nesting is carried over from an earlier shape.
    JsonWriter writer(layout);
    shape.JsonizeInto(writer);
    return writer.Text();
}

// The writer's text against the tree's, in both layouts and as a request payload.
template <typename Shape>
void ExpectSameText(const Shape& shape) {
    // The tree's text is the reference. Refusals are compared as well as texts, since two empty
    // texts would otherwise match whatever the reason for each.
    const Written treeReadable = Measure([&] { return shape.Jsonize().View().WriteReadable(); });
    const Written streamReadable = Measure([&] { return Streamed(shape, JsonWriter::Layout::Readable); });
    EXPECT_EQ(streamReadable.text, treeReadable.text);
    EXPECT_EQ(streamReadable.refused, treeReadable.refused);

    const Written treeCompact = Measure([&] { return shape.Jsonize().View().WriteCompact(); });
    const Written streamCompact = Measure([&] { return Streamed(shape, JsonWriter::Layout::Compact); });
    EXPECT_EQ(streamCompact.text, treeCompact.text);
    EXPECT_EQ(streamCompact.refused, treeCompact.refused);
}

// The tree is wrapped by hand in an object with the single key "everything", which is the body the
// request has to produce. The wrapping also puts each member one level deeper than in
// ExpectSameText.
void ExpectSamePayload(const Everything& everything) {
    const Written tree = Measure([&] {
        JsonValue payload;
        payload.WithObject("everything", everything.Jsonize());
        return payload.View().WriteReadable();
    });
    const Written request = Measure([&] { return PutEverythingRequest().WithEverything(everything).SerializePayload(); });
    EXPECT_EQ(request.text, tree.text);
    EXPECT_EQ(request.refused, tree.refused);
}

// The second tag is empty, so each named leaf also covers an empty string inside a list.
Leaf MakeLeaf(const std::string& name) { return Leaf().WithName(name).WithSize(-7).WithTags({"a", ""}); }

// Every member set, each with awkward values.
Everything Awkward() {
    const unsigned char bytes[] = {0, 1, 0x7f, 0x80, 0xfe, 0xff};
    Everything e;
    // The literal is split before "code" because a hex escape takes every hex digit that follows:
    // "\xafc" would be read as one escape. The text also holds a NUL, so its length comes from the
    // array's size, less the terminator, and not from a search for the end.
    const char text[] = "nul\0, controls \x01\x1f\x7f, escapes \"\\/\b\f\n\r\t, line separator \xe2\x80\xa8, "
                        "\xc3\xbcn\xc3\xaf" "code \xf0\x9f\x98\x80, broken \xff\xfe";
    e.SetText(std::string(text, sizeof text - 1));
    e.SetCount(std::numeric_limits<int>::min());
    e.SetBig(std::numeric_limits<std::int64_t>::min());
    e.SetRatio(kNaN);
    e.SetFlag(false);
    e.SetWhen(DateTime("1901-02-03T04:05:06.789Z", DateFormat::ISO_8601));
    // One millisecond before 1970, where a sign is easily lost because the whole seconds are zero.
    e.SetWhenEpoch(DateTime(-0.001));
    e.SetWhenHttp(DateTime("1969-07-20T20:17:40Z", DateFormat::ISO_8601));
    e.SetPayload(Vexa::Utils::ByteBuffer(bytes, sizeof bytes));
    // Only the first byte is taken, so the secret is a single NUL.
    e.SetSecret(Vexa::Utils::CryptoBuffer(bytes, 1));
    e.SetPassword("p\"w\n");
    e.SetColour(Colour::dark_blue);
    e.SetInts({std::numeric_limits<int>::min(), -1, 0, std::numeric_limits<int>::max()});
    // Beside the values without a JSON form stand both zeros, the smallest subnormal (5e-324) and
    // the smallest normal double (2.2250738585072014e-308). The last one, 2^53 + 1, has no double
    // of its own and is stored as 9007199254740992.
    e.SetDoubles({kNaN, kInfinity, -kInfinity, -0.0, 0.0, 5e-324, 2.2250738585072014e-308, 1e300, 0.1, 1.0 / 3,
                  123456789012345678.0, -1.5e-7, 9007199254740993.0});
    e.SetLongs({std::numeric_limits<std::int64_t>::min(), -1, std::numeric_limits<std::int64_t>::max()});
    e.SetListOfLists({{"a", "b"}, {}, {""}});
    e.SetListOfMaps({{{"k", "v"}, {"", "empty key"}}, {}});
    // The last key needs an escape as well as its value, so names and values both go through the
    // escaping.
    e.SetMapOfLists({{"x", {"1", "2"}}, {"empty", {}}, {"\xc3\xa9\n", {"\x01"}}});
    e.SetMapToDouble({{"nan", kNaN}, {"neg", -3.0}, {"tiny", 1e-320}});
    e.SetLeaves({MakeLeaf("l1"), Leaf()});
    e.SetLeafGrid({{MakeLeaf("g1")}, {}, {Leaf(), MakeLeaf("g3")}});
    e.SetLeafMap({{"a", MakeLeaf("a")}, {"", Leaf()}});
    e.SetColourLeaves({{Colour::GREEN, MakeLeaf("green")}, {Colour::RED, MakeLeaf("red")}});
    e.SetMapOfListOfMaps({{"m", {{{"a", "1"}}, {}, {{"b", "2"}, {"c", "3"}}}}, {"none", {}}});
    // The epoch itself, a time more than three centuries before it (-1e10 seconds), and the last
    // millisecond of a leap day.
    e.SetStamps({DateTime(0.0), DateTime(-1e10), DateTime("2024-02-29T23:59:59.999Z", DateFormat::ISO_8601)});
    e.SetColours({Colour::RED, Colour::NOT_SET, Colour::dark_blue});
    e.SetBlobs({Vexa::Utils::ByteBuffer(bytes, 2), Vexa::Utils::ByteBuffer()});
    e.SetTree(Tree().WithValue("root").WithChildren({Tree().WithValue("kid"), Tree()}).WithNext(Tree()));
    e.SetPing(Ping().WithLabel("p").WithPong(Pong().WithLabel("q").WithPings({{"k", Ping().WithLabel("in-map")}}))
                  .WithPongs({Pong(), Pong().WithPing(Ping())}));
    // Holds the largest unsigned and the smallest signed 64-bit integer, a negative zero, and the
    // key "a" twice, so number forms and repeated names inside a document are compared too.
    e.SetDoc(Document(R"({"a":[1,-0.0,1.5e300,18446744073709551615,-9223372036854775808,"t\u2028\u0001"],)"
                      R"("b":{},"c":[],"d":{"e":[[{}]]},"f":null,"g":true,"a":"repeated key"})"));
    // A null document is placed both as the default object and as parsed text. Inside a list it
    // takes up a position, so both writers have to agree on what stands there.
    e.SetDocs({Document(), Document("null"), Document(R"("text")"), Document("0.1"), Document("[[],{}]"),
               Document(R"({"x":{"y":[false]}})")});
    e.SetDocMap({{"null", Document()}, {"number", Document("-12")}, {"object", Document(R"({"k":["v"]})")}});
    e.SetMarker("");
    return e;
}

}  // namespace

TEST(KitchenSinkJsonWriter, EveryMemberKindWritesTheTreesText) {
    const std::vector<std::pair<const char*, Everything>> cases = {
        {"nothing set", Everything()},
        {"every member, awkward values", Awkward()},
        {"empty containers and structures",
         Everything()
             .WithInts({})
             .WithListOfLists({{}})
             .WithListOfMaps({{}})
             .WithMapOfLists({{"", {}}})
             .WithMapToDouble({})
             .WithLeaves({Leaf()})
             .WithLeafMap({})
             .WithColourLeaves({})
             .WithMapOfListOfMaps({})
             .WithDocs({})
             .WithDocMap({})
             .WithTree(Tree())
             .WithPing(Ping())},
        {"null and scalar documents",
         Everything().WithDoc(Document("null")).WithDocs({Document("1")}).WithDocMap({{"k", Document("\"s\"")}})},
        {"a scalar document member", Everything().WithDoc(Document("-0.5"))},
        {"infinities",
         Everything().WithRatio(-kInfinity).WithWhenEpoch(DateTime(1e300)).WithMapToDouble({{"inf", kInfinity}})},
    };
    for (const auto& [name, everything] : cases) {
        SCOPED_TRACE(name);
        ExpectSameText(everything);
        ExpectSamePayload(everything);
    }
    // With no member set the payload is still an object, not an empty text.
    EXPECT_EQ(PutEverythingRequest().SerializePayload(), "{}");
}

TEST(KitchenSinkJsonWriter, EnumerationKeysOfOneNameMakeOneMember) {
    // An unset and an unknown value have no name: both are written under "", where the first stood,
    // with the value of the last, as the tree's repeated member is.
    Everything e;
    // 987654 is cast straight to the enumeration, so no name was ever registered for it, unlike a
    // value that came from reading a text.
    e.SetColourLeaves({{Colour::NOT_SET, MakeLeaf("unset")},
                       {Colour::RED, MakeLeaf("red")},
                       {static_cast<Colour>(987654), MakeLeaf("unknown")},
                       {Colour::dark_blue, MakeLeaf("blue")}});
    ExpectSameText(e);
    ExpectSamePayload(e);
    const std::string text = Streamed(e, JsonWriter::Layout::Compact);
    // The first leaf's value is replaced by that of the later key with the same empty name, so its
    // text is gone altogether.
    EXPECT_EQ(text.find("unset"), std::string::npos) << text;
    EXPECT_LT(text.find("\"\":"), text.find("\"RED\"")) << text;
    EXPECT_LT(text.find("unknown"), text.find("\"RED\"")) << text;
}

TEST(KitchenSinkJsonWriter, NestingBeyondTheLimitIsRefusedAsTheTreeRefusesIt) {
    // A chain of `levels` objects through the held member.
    const auto chain = [](int levels) {
        Tree tree = Tree().WithValue("last");
        // The starting tree is level one, so the loop wraps it `levels` - 1 times; chain(3) is two
        // "v" objects around "last".
        for (int i = 1; i < levels; ++i) tree = Tree().WithValue("v").WithNext(std::move(tree));
        return tree;
    };
    const int limit = static_cast<int>(Vexa::Utils::Json::MaxNestingDepth);
    // One below the limit, the limit itself and one beyond it, so a bound that is off by one shows
    // up in either direction.
    for (int levels : {limit - 1, limit, limit + 1}) {
        SCOPED_TRACE(levels);
        const Tree tree = chain(levels);
        ExpectSameText(tree);
        ExpectSamePayload(Everything().WithTree(tree));  // two levels more
        // A refused text is empty as a whole, not cut off at the limit: chain(limit) still gives
        // text, chain(limit + 1) gives none.
        EXPECT_EQ(Streamed(tree, JsonWriter::Layout::Compact).empty(), levels > limit);
    }

    // A document nested to the limit fits alone, and not one level down.
    const std::string deep = std::string(limit, '[') + std::string(limit, ']');
    // Makes sure the parser accepts this depth; otherwise the empty text expected below could come
    // from a failed parse instead of the writer's limit.
    ASSERT_TRUE(Document(deep).WasParseSuccessful());
    const Everything holder = Everything().WithDoc(Document(deep));
    ExpectSameText(holder);
    ExpectSamePayload(holder);
    EXPECT_TRUE(Streamed(holder, JsonWriter::Layout::Readable).empty());
    // Without its outer pair of brackets the document is limit - 1 deep, and the object holding
    // "doc" brings it to exactly the limit, so it is written in full.
    EXPECT_EQ(Streamed(Everything().WithDoc(Document(deep.substr(1, deep.size() - 2))), JsonWriter::Layout::Compact),
              "{\"doc\":" + deep.substr(1, deep.size() - 2) + "}");
}
