/*
 * Exercises JsonValue, which owns a JSON document, and JsonView, which reads one in place:
 * getters, number conversion, writing, setters, copies and moves, and the limits on parsing. Tests
 * usually parse or build a value and then compare getter results or its compact text. Parse serves
 * input that is expected to be valid, while tests of refused input construct JsonValue directly
 * and ask WasParseSuccessful. Comparing text relies on members being written in the order in which
 * they were set.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/json/JsonSerializer.h>

#include <pthread.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "ParsedJson.h"

using Vexa::Utils::Array;
using Vexa::Utils::Json::JsonValue;
using Vexa::Utils::Json::JsonView;
using Vexa::Utils::Json::MaxNestingDepth;

namespace {

using VexaTest::Parse;

// ---- Reading ----

const char* const kMixed = R"({"s":"text","t":true,"i":42,"big":9223372036854775807,"d":2.5,)"
                           R"("o":{"k":"v"},"a":[1,"x",null],"n":null,"f":false})";

// One row per key of kMixed, with what each getter must give for it. Since every getter is run on
// every key, a row has a non-default entry just where the getter fits the kind of the value.
struct GetterCase {
    const char* key;
    std::string string;
    bool boolean;
    int integer;
    std::int64_t int64;
    double number;
    std::size_t arrayLength;
    std::size_t memberCount;
};

TEST(JsonView, GettersGiveTheKindsDefaultForMissingKeysAndOtherKinds) {
    // Numbers convert between kinds: "big" does not fit an int and stops at INT_MAX, and 2.5 is
    // cut to 2. Other kinds do not convert, so the string "text" gives 0 and true gives no integer
    // 1.
    const GetterCase cases[] = {
        {"s", "text", false, 0, 0, 0.0, 0, 0},
        {"t", "", true, 0, 0, 0.0, 0, 0},
        {"f", "", false, 0, 0, 0.0, 0, 0},
        {"i", "", false, 42, 42, 42.0, 0, 0},
        {"big", "", false, INT_MAX, INT64_MAX, 9223372036854775807.0, 0, 0},
        {"d", "", false, 2, 2, 2.5, 0, 0},
        {"o", "", false, 0, 0, 0.0, 0, 1},
        {"a", "", false, 0, 0, 0.0, 3, 0},
        {"n", "", false, 0, 0, 0.0, 0, 0},
        {"missing", "", false, 0, 0, 0.0, 0, 0},
        {"S", "", false, 0, 0, 0.0, 0, 0},  // keys are case sensitive
    };
    JsonValue value = Parse(kMixed);
    // The view reads from value and owns nothing, so value has to stay alive for as long as the
    // view is used.
    JsonView view = value.View();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(view.GetString(c.key), c.string);
        EXPECT_EQ(view.GetBool(c.key), c.boolean);
        EXPECT_EQ(view.GetInteger(c.key), c.integer);
        EXPECT_EQ(view.GetInt64(c.key), c.int64);
        EXPECT_EQ(view.GetDouble(c.key), c.number);
        EXPECT_EQ(view.GetArray(c.key).GetLength(), c.arrayLength);
        // GetObject returns a value of whatever kind, so for "a" this is a view of the array; the
        // count is 0 because an array has no members.
        EXPECT_EQ(view.GetObject(c.key).GetAllObjects().size(), c.memberCount);
    }
}

TEST(JsonView, LookupsOnValuesThatAreNotObjectsFindNothing) {
    for (const char* text : {"[1,2]", "\"s\"", "12", "true", "null"}) {
        SCOPED_TRACE(text);
        JsonValue value = Parse(text);
        JsonView view = value.View();
        // An array position is not a key: "0" finds nothing in [1,2].
        EXPECT_FALSE(view.KeyExists("0"));
        EXPECT_EQ(view.GetString("s"), "");
        EXPECT_TRUE(view.GetAllObjects().empty());
        // A failed lookup gives a null view, not an error, so lookups can be chained without a
        // check at each step.
        EXPECT_TRUE(view.GetObject("x").IsNull());
    }
    JsonView nullView;
    EXPECT_TRUE(nullView.IsNull());
    EXPECT_EQ(nullView.AsArray().GetLength(), 0u);
    EXPECT_EQ(nullView.AsString(), "");
}

TEST(JsonView, ValueExistsIgnoresNullWhileKeyExistsDoesNot) {
    JsonValue value = Parse(kMixed);
    JsonView view = value.View();
    EXPECT_TRUE(view.ValueExists("s"));
    EXPECT_TRUE(view.ValueExists("f"));  // false is a value
    EXPECT_FALSE(view.ValueExists("n"));
    EXPECT_TRUE(view.KeyExists("n"));
    EXPECT_FALSE(view.KeyExists("missing"));
    // GetObject gives a null view for a null member and for an absent one. KeyExists tells the two
    // apart.
    EXPECT_TRUE(view.GetObject("n").IsNull());
}

TEST(JsonView, TypePredicatesAndWholeValueReaders) {
    JsonValue value = Parse(kMixed);
    JsonView view = value.View();
    EXPECT_TRUE(view.GetObject("s").IsString());
    EXPECT_TRUE(view.GetObject("t").IsBool());
    EXPECT_TRUE(view.GetObject("i").IsIntegerType());
    EXPECT_FALSE(view.GetObject("i").IsFloatingPointType());
    EXPECT_TRUE(view.GetObject("d").IsFloatingPointType());
    EXPECT_FALSE(view.GetObject("d").IsIntegerType());
    EXPECT_TRUE(view.GetObject("o").IsObject());
    EXPECT_TRUE(view.GetObject("a").IsListType());
    EXPECT_TRUE(view.IsObject());

    Array<JsonView> elements = view.GetArray("a");
    // A fatal check, because the lines below index up to 2 and must not run on a shorter array.
    ASSERT_EQ(elements.GetLength(), 3u);
    EXPECT_EQ(elements[0].AsInteger(), 1);
    EXPECT_EQ(elements[1].AsString(), "x");
    EXPECT_TRUE(elements[2].IsNull());
    // GetObject and AsObject give the value whatever its kind, so a free-form value can be kept.
    EXPECT_EQ(view.GetObject("a").WriteCompact(), R"([1,"x",null])");
    // On a string, AsObject hands back the same value, which is why AsString still finds "x".
    EXPECT_EQ(elements[1].AsObject().AsString(), "x");
    EXPECT_EQ(view.GetObject("o").AsObject().GetString("k"), "v");
}

TEST(JsonView, GetAllObjectsOrdersByKeyAndKeepsTheFirstOfDuplicates) {
    // "a" appears with 2 and then with 4. The map holds it once, with the 2, and sorts the keys
    // although "b" comes first in the text.
    JsonValue value = Parse(R"({"b":1,"a":2,"c":3,"a":4})");
    auto members = value.View().GetAllObjects();
    ASSERT_EQ(members.size(), 3u);
    auto it = members.begin();
    EXPECT_EQ(it->first, "a");
    EXPECT_EQ(it->second.AsInteger(), 2);
    EXPECT_EQ((++it)->first, "b");
    EXPECT_EQ((++it)->first, "c");
    // A direct lookup has to choose the same duplicate as the map does.
    EXPECT_EQ(value.View().GetInteger("a"), 2);
}

// ---- Numbers ----

struct NumberCase {
    const char* text;
    int integer;
    std::int64_t int64;
    double number;
    // Whether the parsed number counts as an integer. The spelling and the size decide this, not
    // whether the value is whole.
    bool isInteger;
};

TEST(JsonView, NumbersConvertBetweenKindsWithTruncationAndSaturation) {
    // "1E2" is floating point although it equals 100. 18446744073709551615 is the largest unsigned
    // 64-bit number and still an integer, but AsInt64 stops at INT64_MAX; the 30-digit number is
    // beyond that range and becomes a double. Fractions are cut towards zero, so -3.9 gives -3 and
    // not -4.
    const NumberCase cases[] = {
        {"0", 0, 0, 0.0, true},
        {"-1", -1, -1, -1.0, true},
        {"3.9", 3, 3, 3.9, false},
        {"-3.9", -3, -3, -3.9, false},
        {"1E2", 100, 100, 100.0, false},
        {"1.5e-3", 0, 0, 0.0015, false},
        {"2147483647", INT_MAX, INT_MAX, 2147483647.0, true},
        {"2147483648", INT_MAX, 2147483648LL, 2147483648.0, true},
        {"-2147483649", INT_MIN, -2147483649LL, -2147483649.0, true},
        {"9223372036854775807", INT_MAX, INT64_MAX, 9223372036854775807.0, true},
        {"-9223372036854775808", INT_MIN, INT64_MIN, -9223372036854775808.0, true},
        {"18446744073709551615", INT_MAX, INT64_MAX, 18446744073709551615.0, true},
        {"1e20", INT_MAX, INT64_MAX, 1e20, false},
        {"-1e20", INT_MIN, INT64_MIN, -1e20, false},
        {"9223372036854775808.0", INT_MAX, INT64_MAX, 9223372036854775808.0, false},
        {"-9223372036854775808.0", INT_MIN, INT64_MIN, -9223372036854775808.0, false},
        {"123456789012345678901234567890", INT_MAX, INT64_MAX, 1.2345678901234568e29, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonValue value = Parse(c.text);
        JsonView view = value.View();
        EXPECT_EQ(view.AsInteger(), c.integer);
        EXPECT_EQ(view.AsInt64(), c.int64);
        // Allows a few units in the last place, whereas the integer readings above must match
        // exactly.
        EXPECT_DOUBLE_EQ(view.AsDouble(), c.number);
        EXPECT_EQ(view.IsIntegerType(), c.isInteger);
        // The two kinds exclude each other: a number is one or the other.
        EXPECT_EQ(view.IsFloatingPointType(), !c.isInteger);
    }
}

TEST(JsonValue, NumbersAreWrittenExactlyAndKeepTheirKind) {
    JsonValue value;
    // Each setter returns the value, so calls can be chained, and members are written in the order
    // of the calls. The doubles include the smallest positive one (5e-324), a negative zero, and
    // two values for which JSON has no notation.
    value.WithInt64("max", INT64_MAX)
        .WithInt64("min", INT64_MIN)
        .WithInteger("int", INT_MIN)
        .WithDouble("tenth", 0.1)
        .WithDouble("whole", 90.0)
        .WithDouble("quarter", 1.25)
        .WithDouble("huge", 1e300)
        .WithDouble("tiny", 5e-324)
        .WithDouble("negZero", -0.0)
        .WithDouble("nan", std::nan(""))
        .WithDouble("inf", std::numeric_limits<double>::infinity());
    // A whole double keeps its ".0"; written as 90 it would be read back as an integer. NaN and
    // infinity become null.
    EXPECT_EQ(value.WriteCompact(),
              R"({"max":9223372036854775807,"min":-9223372036854775808,"int":-2147483648,"tenth":0.1,)"
              R"("whole":90.0,"quarter":1.25,"huge":1e300,"tiny":5e-324,"negZero":-0.0,"nan":null,"inf":null})");

    JsonValue back = Parse(value.WriteCompact());
    JsonView view = back.View();
    EXPECT_EQ(view.GetInt64("max"), INT64_MAX);
    EXPECT_EQ(view.GetInt64("min"), INT64_MIN);
    // Exact equality is intended: the short text 0.1 has to lead back to the very same double.
    EXPECT_EQ(view.GetDouble("tenth"), 0.1);
    EXPECT_EQ(view.GetDouble("huge"), 1e300);
    EXPECT_EQ(view.GetDouble("tiny"), 5e-324);
    EXPECT_TRUE(view.GetObject("whole").IsFloatingPointType());
    // -0.0 compares equal to 0.0, so the sign bit has to be examined to see that the minus
    // survived.
    EXPECT_TRUE(std::signbit(view.GetDouble("negZero")));
    // The NaN member is still present but null, so ValueExists denies it while KeyExists would
    // find it.
    EXPECT_FALSE(view.ValueExists("nan"));
    EXPECT_TRUE(view.KeyExists("inf"));
}

// ---- Writing and round trips ----

JsonValue BuildSample() {
    // Builds a document that mixes the hard cases for the writers: NUL bytes in a key and at the
    // end of a string, multi-byte UTF-8, control characters, an empty array, an empty object and
    // nested containers. A change here also needs the expected text of the compact test to be
    // changed.
    Array<JsonValue> tags(3);
    tags[0].AsString("alpha");
    tags[1].AsInteger(7);
    tags[2].AsObject(JsonValue().WithBool("on", true));
    JsonValue nested;
    nested.WithString("name", "n\"e\\s/t\ted\n").WithArray("empty", Array<JsonValue>());
    JsonValue value;
    value.WithString("id", "0123456789abcdef0123456789")
        .WithString(std::string("k\0y", 3), std::string("v\0al\0", 5))
        .WithString("unicode", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")
        .WithString("control", std::string("\x01\x1F\x7F", 3))
        .WithBool("flag", false)
        .WithInt64("count", -42)
        .WithDouble("ratio", 0.5)
        .WithArray("tags", tags)
        .WithObject("nested", nested)
        .WithObject("emptyObject", JsonValue());
    return value;
}

TEST(JsonValue, CompactTextEscapesWhatJsonRequires) {
    // Quotes, backslashes and bytes below 0x20 are escaped, with short forms where JSON has them
    // and upper-case hex digits otherwise. The slash, 0x7F and UTF-8 bytes go out unchanged.
    // "\x7F" stands in a literal of its own because a raw string would not interpret the escape.
    EXPECT_EQ(BuildSample().WriteCompact(),
              R"({"id":"0123456789abcdef0123456789","k\u0000y":"v\u0000al\u0000",)"
              "\"unicode\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\","
              R"("control":"\u0001\u001F)" "\x7F" R"(","flag":false,"count":-42,"ratio":0.5,)"
              R"("tags":["alpha",7,{"on":true}],"nested":{"name":"n\"e\\s/t\ted\n","empty":[]},"emptyObject":{}})");
}

TEST(JsonValue, ReadableTextIsIndentedByTwoSpaces) {
    JsonValue value;
    Array<JsonValue> list(2);
    list[0].AsBool(true);
    // Needed because a default element is an empty object, not null.
    list[1].AsNull();
    value.WithInteger("a", 1).WithArray("b", list).WithObject("c", JsonValue());
    // Empty containers stay on one line, and there is no line break after the last brace.
    EXPECT_EQ(value.WriteReadable(), "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ],\n  \"c\": {}\n}");
    EXPECT_EQ(JsonValue().WriteReadable(), "{}");
}

TEST(JsonValue, TreatAsObjectWritesNullAsAnEmptyObject) {
    JsonValue null = JsonValue().AsNull();
    // Without an argument the writers treat a null document as an object. This concerns the
    // outermost value: a null inside a document is still written as null.
    EXPECT_EQ(null.WriteCompact(), "{}");
    EXPECT_EQ(null.WriteReadable(), "{}");
    EXPECT_EQ(null.WriteCompact(false), "null");
    EXPECT_EQ(JsonView().WriteReadable(false), "null");
    EXPECT_EQ(JsonValue().AsString("s").WriteCompact(), "\"s\"");  // only null is affected
}

TEST(JsonValue, RoundTripsThroughCompactAndReadableText) {
    const JsonValue sample = BuildSample();
    const std::string compact = sample.WriteCompact();
    // Both layouts of the same document have to lead to the same value, so the loop body does not
    // know which of the two it has.
    for (const std::string& text : {compact, sample.WriteReadable()}) {
        JsonValue back = Parse(text);
        EXPECT_EQ(back.WriteCompact(), compact);
        JsonView view = back.View();
        EXPECT_EQ(view.GetString(std::string("k\0y", 3)), std::string("v\0al\0", 5));
        // If the key were cut at its NUL, it would be found as "k".
        EXPECT_FALSE(view.KeyExists("k"));
        EXPECT_EQ(view.GetString("unicode"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
        EXPECT_EQ(view.GetObject("nested").GetString("name"), "n\"e\\s/t\ted\n");
        EXPECT_EQ(view.GetArray("tags")[2].GetBool("on"), true);
    }
}

TEST(JsonValue, ParsesEscapesAndSurrogatePairsToUtf8) {
    JsonValue value = Parse(R"(["\u00e9\u20AC\ud83d\ude00", "\/\b\f\n\r\t\"\\", "\u0000x"])");
    Array<JsonView> strings = value.View().AsArray();
    ASSERT_EQ(strings.GetLength(), 3u);
    EXPECT_EQ(strings[0].AsString(), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(strings[1].AsString(), "/\b\f\n\r\t\"\\");
    // The length of 2 keeps the leading NUL in the expected string, which would otherwise be
    // empty.
    EXPECT_EQ(strings[2].AsString(), std::string("\0x", 2));
}

// ---- Setters ----

TEST(JsonValue, SettingAPresentKeyReplacesItsValueInPlace) {
    JsonValue value = Parse(R"({"a":1,"b":2,"a":3})");
    // "a" and "b" are present and keep their places, while "c" is new and goes to the end. With
    // duplicates the first one is replaced, the one that lookups find, and the later "a":3 remains
    // in the text.
    value.WithString("a", "first").WithString("c", "new").WithInteger("b", 20);
    EXPECT_EQ(value.WriteCompact(), R"({"a":"first","b":20,"a":3,"c":"new"})");
}

TEST(JsonValue, ObjectSettersTurnOtherValuesIntoObjects) {
    JsonValue value;
    // Setting a member needs an object, so the 5 is discarded and an object takes its place.
    value.AsInteger(5).WithBool("k", true);
    EXPECT_EQ(value.WriteCompact(), R"({"k":true})");
    JsonValue parsed = Parse("[1,2]");
    // The array elements are dropped as well; they do not become members.
    parsed.WithString("x", "y");
    EXPECT_EQ(parsed.WriteCompact(), R"({"x":"y"})");
}

TEST(JsonValue, WholeValueSettersReplaceTheValue) {
    JsonValue value;
    // One value is reused throughout, so each step also shows that nothing of the previous kind is
    // left over.
    EXPECT_EQ(value.AsString("s").WriteCompact(), "\"s\"");
    EXPECT_EQ(value.AsBool(true).WriteCompact(), "true");
    EXPECT_EQ(value.AsInteger(-3).WriteCompact(), "-3");
    EXPECT_EQ(value.AsInt64(INT64_MIN).WriteCompact(), "-9223372036854775808");
    EXPECT_EQ(value.AsDouble(2.5).WriteCompact(), "2.5");
    Array<JsonValue> list(1);
    list[0].AsString("e");
    EXPECT_EQ(value.AsArray(list).WriteCompact(), R"(["e"])");
    EXPECT_EQ(value.AsObject(Parse(R"({"o":1})")).WriteCompact(), R"({"o":1})");
    // The argument false makes the null visible; by default it would be written as "{}".
    EXPECT_EQ(value.AsNull().WriteCompact(false), "null");
    EXPECT_TRUE(value.View().IsNull());
}

TEST(JsonValue, SettersTakingOverValuesKeepThemAliveAfterTheSourcesAreGone) {
    // Declared outside the block so that it outlives inner, list and middle, from which its
    // contents were taken.
    JsonValue outer;
    {
        JsonValue inner;
        inner.WithString("long key beyond the inline size", std::string(3000, 'x'));
        Array<JsonValue> list(2);
        list[0].AsString(std::string(2000, 'y'));
        list[1].AsObject(JsonValue().WithString("deeper", std::string(1500, 'z')));
        JsonValue middle;
        // Moving into the members hands over the nested contents, here two levels of them before
        // middle itself is moved into outer.
        middle.WithObject("inner", std::move(inner)).WithArray("list", std::move(list));
        // Another member is set after the move, so contents taken over must also survive a later
        // change to the object that holds them.
        outer.WithObject("middle", std::move(middle)).WithString("after", "set later");
        EXPECT_TRUE(inner.View().IsNull());  // taken over
    }
    JsonValue copy = outer;
    // With the sources gone and outer replaced, the copy alone keeps the strings alive for the
    // checks below.
    outer = JsonValue();
    JsonView view = copy.View().GetObject("middle");
    EXPECT_EQ(view.GetObject("inner").GetString("long key beyond the inline size"), std::string(3000, 'x'));
    EXPECT_EQ(view.GetArray("list")[0].AsString(), std::string(2000, 'y'));
    EXPECT_EQ(view.GetArray("list")[1].GetString("deeper"), std::string(1500, 'z'));
    EXPECT_EQ(copy.View().GetString("after"), "set later");
}

TEST(JsonValue, CopiesAreIndependentAndMovesLeaveNull) {
    JsonValue original = Parse(R"({"a":{"b":[1,2,3]}})");
    JsonValue copy(original);
    // Changes the original after copying. If the two shared storage that is modified in place, the
    // copy would show "changed".
    original.WithString("a", "changed");
    EXPECT_EQ(copy.WriteCompact(), R"({"a":{"b":[1,2,3]}})");

    JsonValue moved(std::move(copy));
    // Reading a moved-from value is part of the contract here: it is null, not merely unspecified.
    EXPECT_TRUE(copy.View().IsNull());
    EXPECT_EQ(moved.View().GetObject("a").GetArray("b").GetLength(), 3u);

    // Materialize makes a value that owns its contents, so it remains valid when moved is replaced
    // on the next line; a view would not.
    JsonValue materialized = moved.View().GetObject("a").Materialize();
    moved = JsonValue();
    EXPECT_EQ(materialized.WriteCompact(), R"({"b":[1,2,3]})");
    EXPECT_TRUE(JsonView().Materialize().View().IsNull());

    JsonValue self = Parse(R"({"k":1})");
    // The argument is the object being changed. It has to be copied before the member is added, so
    // the inner object holds "k" but no "me" of its own.
    self.WithObject("me", self);
    EXPECT_EQ(self.WriteCompact(), R"({"k":1,"me":{"k":1}})");
}

// A default value is an empty object through every way it can be read, copied, moved, taken over
// or written into, and a value moved from one is null.
TEST(JsonValue, ADefaultValueIsAnEmptyObjectWhateverIsDoneWithIt) {
    // Each entry produces a text that is looked up by label in the table below. Where a value is
    // moved from, " null" or " not-null" is appended to show the state of the source. The
    // self-move is the exception to that rule: source and target are one value, which has to stay
    // an empty object.
    const std::vector<std::pair<const char*, std::function<std::string()>>> cases{
        {"written", [] { return JsonValue().WriteCompact(false); }},
        {"viewed", [] { return std::string(JsonValue().View().IsObject() ? "object" : "other"); }},
        {"materialized", [] { JsonValue v; return v.View().Materialize().WriteCompact(false); }},
        {"copied", [] { JsonValue v; JsonValue c(v); return c.WriteCompact(false); }},
        {"copy-assigned", [] { JsonValue v; JsonValue c = Parse("[1]"); c = v; return c.WriteCompact(false); }},
        {"moved", [] { JsonValue v; JsonValue m(std::move(v)); return m.WriteCompact(false) + (v.View().IsNull() ? " null" : " not-null"); }},
        {"move-assigned", [] { JsonValue v; JsonValue m = Parse("[1]"); m = std::move(v); return m.WriteCompact(false) + (v.View().IsNull() ? " null" : " not-null"); }},
        {"self-moved", [] { JsonValue v; JsonValue& same = v; v = std::move(same); return v.WriteCompact(false); }},
        {"member by copy", [] { JsonValue v; return JsonValue().WithObject("k", v).WriteCompact(false); }},
        {"member by move", [] { JsonValue v; JsonValue o; o.WithObject("k", std::move(v)); return o.WriteCompact(false) + (v.View().IsNull() ? " null" : " not-null"); }},
        {"list element", [] { Array<JsonValue> list(2); return JsonValue().WithArray("l", std::move(list)).WriteCompact(false); }},
        {"written into", [] { JsonValue v; v.WithInteger("n", 1); return v.WriteCompact(false); }},
        {"made null", [] { JsonValue v; v.AsNull(); return v.WriteCompact(false); }},
        {"replaced", [] { JsonValue v; v.AsObject(JsonValue()); return v.WriteCompact(false); }},
        {"self member", [] { JsonValue v; v.WithObject("me", v); return v.WriteCompact(false); }},
        {"parse state", [] { JsonValue v; return std::string(v.WasParseSuccessful() && v.GetErrorMessage().empty() ? "ok" : "error"); }},
    };
    const std::map<std::string, std::string> expected{
        {"written", "{}"}, {"viewed", "object"}, {"materialized", "{}"}, {"copied", "{}"}, {"copy-assigned", "{}"},
        {"moved", "{} null"}, {"move-assigned", "{} null"}, {"self-moved", "{}"}, {"member by copy", R"({"k":{}})"},
        {"member by move", R"({"k":{}} null)"}, {"list element", R"({"l":[{},{}]})"}, {"written into", R"({"n":1})"},
        {"made null", "null"}, {"replaced", "{}"}, {"self member", R"({"me":{}})"}, {"parse state", "ok"}};
    for (const auto& c : cases) {
        // at throws for a label that has no expected entry, so a new case needs a line in both
        // tables. An expected entry without a case would go unnoticed.
        EXPECT_EQ(c.second(), expected.at(c.first)) << c.first;
    }
}

// ---- Parsing ----

TEST(JsonValue, ParsesFromAStream) {
    // White space before and after the document is accepted.
    std::istringstream good(R"(  {"k": [true, {"n": null}]}  )");
    JsonValue value(good);
    ASSERT_TRUE(value.WasParseSuccessful()) << value.GetErrorMessage();
    EXPECT_EQ(value.WriteCompact(), R"({"k":[true,{"n":null}]})");

    // 100000 characters between the quotes, so the text cannot be handled correctly by reading
    // just the beginning of the stream.
    std::string big = "[\"" + std::string(100000, 'q') + "\"]";
    std::istringstream large(big);
    JsonValue bigValue(large);
    EXPECT_EQ(bigValue.View().AsArray()[0].AsString().size(), 100000u);
}

TEST(JsonValue, RejectsMalformedInputWithAMessageAndANullValue) {
    // Covers empty input, unclosed and surplus brackets, and notation that JSON lacks. 1e400
    // exceeds the range of a double and is refused, not turned into infinity. The cases with a NUL
    // carry their lengths so that the byte reaches the parser: after a complete "{}" it counts as
    // further content, not as the end of the text.
    const std::string cases[] = {
        "",
        "   ",
        "{\"a\":1",
        "{\"a\":1}}",
        "[1,]",
        "{'a':1}",
        "NaN",
        "1e400",
        std::string("{}\0", 3),
        std::string("{}\0{}", 5),
        std::string("[1\0]", 4),
        std::string("[\"a\0\"]", 6),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        JsonValue value(text);
        EXPECT_FALSE(value.WasParseSuccessful());
        EXPECT_FALSE(value.GetErrorMessage().empty());
        EXPECT_TRUE(value.View().IsNull());
        std::istringstream stream(text);
        // The stream constructor has to refuse the same texts as the string constructor.
        EXPECT_FALSE(JsonValue(stream).WasParseSuccessful());
    }
    // A default value was never parsed, yet it reports success and has no message.
    EXPECT_TRUE(JsonValue().WasParseSuccessful());
    EXPECT_TRUE(JsonValue().GetErrorMessage().empty());
}

TEST(JsonValue, ValueLimitCountsEveryValueButNotMemberNames) {
    const struct {
        const char* text;
        // The count includes the outermost value. In the third case that is the object, the 1, the
        // array and its four elements, which makes 7; the names "a" and "b" add nothing.
        std::uint64_t values;
    } cases[] = {
        {"[{}]", 2},
        {"[{},{},{}]", 4},
        {R"({"a":1,"b":[null,"s",true,2.5]})", 7},
        {R"({"long member name":{"x":{}}})", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each parse gets a stream of its own, since the first one consumes its input.
        std::istringstream atLimit(c.text);
        JsonValue fits(atLimit, c.values);
        EXPECT_TRUE(fits.WasParseSuccessful()) << fits.GetErrorMessage();
        EXPECT_FALSE(fits.ExceededValueLimit());
        // A limit that is just met must not alter the result, so it is compared with a parse that
        // has no limit.
        EXPECT_EQ(fits.WriteCompact(), JsonValue(std::string(c.text)).WriteCompact());

        std::istringstream overLimit(c.text);
        // One below the count must already be refused. A case with a single value could not be
        // listed here, because its limit would come out as 0, which means no limit.
        JsonValue refused(overLimit, c.values - 1);
        EXPECT_FALSE(refused.WasParseSuccessful());
        EXPECT_TRUE(refused.ExceededValueLimit());
        EXPECT_TRUE(refused.View().IsNull());
        // The message has to name the limit that was in force, for example "more than 6 values"
        // for the case with 7.
        EXPECT_NE(refused.GetErrorMessage().find("more than " + std::to_string(c.values - 1) + " values"),
                  std::string::npos)
            << refused.GetErrorMessage();
    }
    // 0 is no limit; a malformed document is not refused for its values.
    std::string list = "[0";
    // Together with the first 0 this gives 10000 elements, so 10001 values with the array itself.
    for (int i = 0; i < 9999; ++i) list += ",0";
    list += "]";
    std::istringstream unlimited(list);
    EXPECT_TRUE(JsonValue(unlimited, 0).WasParseSuccessful());
    std::istringstream malformed("[1,");
    JsonValue broken(malformed, 1000);
    EXPECT_FALSE(broken.WasParseSuccessful());
    // Callers can tell a document that is too large from one that is malformed: both fail, but
    // this flag is set for the first alone.
    EXPECT_FALSE(broken.ExceededValueLimit());
}

// Gives nothing but arrays: a depth of 2 is "[[]]", so the depth of the text equals the argument.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonValue, NestingIsBoundedAndDeepInputFailsCleanly) {
    EXPECT_TRUE(JsonValue(Nested(MaxNestingDepth)).WasParseSuccessful());
    // Exactly one level past the limit, and otherwise well formed, so depth is the one reason to
    // refuse it.
    JsonValue tooDeep(Nested(MaxNestingDepth + 1));
    EXPECT_FALSE(tooDeep.WasParseSuccessful());
    // The number is written out here, so a change to MaxNestingDepth has to be made in this text
    // too.
    EXPECT_NE(tooDeep.GetErrorMessage().find("deeper than 512"), std::string::npos) << tooDeep.GetErrorMessage();

    std::string objects;
    // These texts are never closed and would be refused in any case. The point is that 200000 open
    // objects, or a million open arrays below, end in an error and do not exhaust the stack.
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(JsonValue(objects).WasParseSuccessful());
    EXPECT_FALSE(JsonValue(std::string(1000000, '[')).WasParseSuccessful());
}

// Runs `body` on a thread with a small stack, so that code recursing once per level would overflow.
void RunOnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // pthread_create wants a plain function pointer, which a lambda without captures converts to.
    // The callable therefore travels through the void pointer, and the const removed for the call
    // is put back here.
    auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body)), 0);
    // Waiting here keeps body alive while the thread uses it and lets the checks made in it finish
    // before the test does.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(JsonValue, DeepBuiltValuesAreCopiedWrittenAndDroppedWithoutRecursion) {
    constexpr int depth = 20000;
    RunOnSmallStack([] {
        // The innermost value is the single character 1, which the length check further down
        // counts on.
        JsonValue value = JsonValue().AsInteger(1);
        for (int i = 0; i < depth; ++i) {
            JsonValue level;
            // Even steps wrap in an object and odd steps in an array. The last step, 19999, is
            // odd, so the outermost level is an array.
            if (i % 2 == 0) {
                // Moving keeps each step cheap; copying would duplicate all the levels built so
                // far at every one of the 20000 steps.
                level.WithObject("a", std::move(value));
            } else {
                Array<JsonValue> one(1);
                one[0] = std::move(value);
                level.AsArray(std::move(one));
            }
            value = std::move(level);
        }
        // Copying has to work through all 20000 levels on the small stack, and so does dropping
        // both values when the lambda ends.
        JsonValue copy(value);
        // Deeper than the parsers accept: refused by both writers (counted, nothing written).
        const std::uint64_t refused = Vexa::Utils::Json::RefusedWriteCount();
        EXPECT_EQ(copy.WriteCompact(), "");
        EXPECT_EQ(copy.WriteReadable(), "");
        // The count is compared with its value from before, since earlier writes may have raised
        // it. Each of the two writers adds one.
        EXPECT_EQ(Vexa::Utils::Json::RefusedWriteCount(), refused + 2);
        // The innermost levels are still written, as the reader would read them back.
        JsonView inner = copy.View();
        // Each step goes down two levels, an array and the object in it. 9950 steps pass 19900
        // levels and leave 100, again with an array outermost.
        for (int i = 0; i < depth - 100; i += 2) inner = inner.AsArray()[0].GetObject("a");
        const std::string text = inner.WriteCompact();
        // An object level adds six characters and an array level two, so 50 of each make 400, plus
        // one for the innermost 1.
        EXPECT_EQ(text.size(), 100u * 4 + 1);  // {"a":X} and [X] alternate
        EXPECT_TRUE(JsonValue(text).WasParseSuccessful());
    });
}

}  // namespace
