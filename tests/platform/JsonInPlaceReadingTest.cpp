// Reading a parsed value in place, as the generated readers do: members and elements walked without
// copies, string bytes viewed where they lie, and the name-hash and time parsers that take those
// bytes with their length.

#include <gtest/gtest.h>

#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "ParsedJson.h"

using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;
using Vexa::Utils::Json::JsonMember;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonView;
using namespace std::string_view_literals;

namespace {

using VexaTest::Parse;

// Copies the walked members into owned pairs so that a whole object can be compared at once.
// Values are kept as compact text, and passing false keeps a null as "null"; the default would
// turn it into "{}".
std::vector<std::pair<std::string, std::string>> MembersOf(JsonView view) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const JsonMember& member : view.Members())
        members.emplace_back(std::string(member.key), member.value.WriteCompact(false));
    return members;
}

}  // namespace

TEST(JsonInPlaceReading, MembersComeInTextOrderWithDuplicatesAndUnescapedKeys) {
    const JsonValue value = Parse(R"({"b":1,"a":{"x":[true]},"b":null,"\u0061\n":"s","k\u0000ey":2,"":3})");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"b", "1"},      {"a", R"({"x":[true]})"},          {"b", "null"},
        {"a\n", R"("s")"}, {std::string("k\0ey", 4), "2"}, {"", "3"}};
    EXPECT_EQ(MembersOf(value.View()), expected);
    // Duplicates count: the two "b" members are both included in the six.
    EXPECT_EQ(value.View().Members().size(), 6u);

    // A member's value is a view like any other: nested lookups work on it.
    auto second = ++value.View().Members().begin();
    // The second member in text order is "a", whose value is {"x":[true]}.
    EXPECT_EQ(second->value.GetArray("x").GetLength(), 1u);
}

TEST(JsonInPlaceReading, OnlyObjectsHaveMembersAndOnlyArraysHaveElements) {
    const JsonValue value = Parse(R"({"o":{},"a":[],"s":"text","n":null,"i":7,"list":[{"k":1}]})");
    const JsonView view = value.View();
    // Covers an empty container of each kind, scalars, a null and an absent key. Each must give an
    // empty range, so a reader can loop without testing the kind first.
    for (const char* key : {"o", "a", "s", "n", "i", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(view.GetObject(key).Members().empty());
        // A range-based for loop compares these iterators, so they have to be equal even where
        // there is no container behind the view.
        EXPECT_EQ(view.GetObject(key).Members().begin(), view.GetObject(key).Members().end());
        EXPECT_TRUE(view.GetObject(key).Elements().empty());
        EXPECT_EQ(view.GetObject(key).Elements().begin(), view.GetObject(key).Elements().end());
    }
    // The list holds an object, but the list itself has elements and no members.
    EXPECT_TRUE(view.GetObject("list").Members().empty());
    EXPECT_TRUE(JsonView().Members().empty());
    EXPECT_TRUE(JsonView().Elements().empty());
}

TEST(JsonInPlaceReading, ElementsComeInOrderAsViews) {
    const JsonValue value = Parse(R"([1,"two",null,{"k":[3]},[4,5]])");
    std::vector<std::string> texts;
    // The element is a view taken by value; the text it refers to stays in value, which outlives
    // the loop.
    for (const JsonView element : value.View().Elements()) texts.push_back(element.WriteCompact(false));
    EXPECT_EQ(texts, (std::vector<std::string>{"1", R"("two")", "null", R"({"k":[3]})", "[4,5]"}));
    EXPECT_EQ(value.View().Elements().size(), 5u);
    EXPECT_EQ((*value.View().Elements().begin()).AsInteger(), 1);
}

TEST(JsonInPlaceReading, StringViewsHoldEveryByteAndOtherKindsGiveNothing) {
    const JsonValue value = Parse(R"({"s":"a\u0000b\"c","e":"","i":12,"n":null,"o":{"s":"x"}})");
    const JsonView view = value.View();
    // The sv literal keeps its full length of five bytes. A comparison with a plain C string would
    // stop after the 'a'.
    EXPECT_EQ(view.GetObject("s").AsStringView(), "a\0b\"c"sv);
    EXPECT_EQ(view.GetObject("s").AsStringView(), view.GetString("s"));
    // The view points into the value itself: no copy is made.
    EXPECT_EQ(view.GetObject("s").AsStringView().data(), view.GetObject("s").AsStringView().data());
    // An empty string and a value of another kind look the same here. The object "o" has a string
    // member, which must not be taken for its own text.
    for (const char* key : {"e", "i", "n", "o", "missing"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(view.GetObject(key).AsStringView().empty());
        EXPECT_EQ(std::string(view.GetObject(key).AsStringView()), view.GetString(key));
    }
}

TEST(JsonInPlaceReading, NameHashAndTimeParsingTakeExactlyTheBytesGiven) {
    namespace HashingUtils = Vexa::Utils::HashingUtils;
    // Five bytes with a NUL in the fourth place, so a hash that stopped at the NUL would differ
    // from one that uses the length.
    const std::string withNul("RED\0X", 5);
    EXPECT_EQ(HashingUtils::HashString(withNul.data(), withNul.size()), HashingUtils::HashString(withNul));
    // A length of 3 ends the name before the NUL, which gives the hash of plain "RED".
    EXPECT_EQ(HashingUtils::HashString(withNul.data(), 3), HashingUtils::HashString("RED"));
    EXPECT_EQ(HashingUtils::HashString(nullptr, 0), HashingUtils::HashString(""));

    // The timestamp is 20 characters long and runs straight on into more text. A parser that
    // looked for a terminator instead of using the length would read " trailing" too.
    const char text[] = "2024-05-06T07:08:09Z trailing";
    const DateTime expected("2024-05-06T07:08:09Z", DateFormat::ISO_8601);
    EXPECT_EQ(DateTime(text, 20, DateFormat::ISO_8601), expected);
    EXPECT_EQ(DateTime(text, 20, DateFormat::AutoDetect), expected);
    // sizeof counts the terminating NUL, so one is taken off. With all 29 characters the extra
    // text makes the parse fail; it is not ignored.
    EXPECT_FALSE(DateTime(text, sizeof text - 1, DateFormat::ISO_8601).WasParseSuccessful());
    // A NUL inside the bytes is part of the text, so the text does not parse.
    const std::string nul("2024-05-06T07:08:09Z\0", 21);
    EXPECT_FALSE(DateTime(nul.data(), nul.size(), DateFormat::AutoDetect).WasParseSuccessful());
    EXPECT_FALSE(DateTime(nullptr, 0, DateFormat::AutoDetect).WasParseSuccessful());
    // Two failed parses compare equal, so null with length 0 behaves as the empty text does.
    EXPECT_EQ(DateTime(nullptr, 0, DateFormat::AutoDetect), DateTime("", DateFormat::AutoDetect));
}
