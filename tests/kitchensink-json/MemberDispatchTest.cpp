// The generated JSON readers take each member of an object once and pick the model member by its
// key. These rows pin what that must keep: the first of duplicated keys wins (null included), only
// an exact key matches (neighbours by length, prefix or case do not; escapes are undone first), a
// value of another kind reads as the kind's default, and lists read into a set member are appended.

#include <gtest/gtest.h>

#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
#include <vexa/kitchensinkjson/model/Colour.h>
#include <vexa/kitchensinkjson/model/Everything.h>
#include <vexa/kitchensinkjson/model/OddKeys.h>
#include <vexa/kitchensinkjson/model/PutEverythingRequest.h>

#include "LocalClient.h"
#include "LocalHttpServer.h"

#include <memory>
#include <set>
#include <string>
#include <vector>
#include "ParsedJson.h"

using namespace Vexa::KitchenSinkJson;
using namespace Vexa::KitchenSinkJson::Model;
using Vexa::Utils::Json::JsonValue;

namespace {

using VexaTest::Parse;

template <typename Shape = Everything>
std::string Read(const std::string& text) {
    return Shape(Parse(text).View()).Jsonize().View().WriteCompact();
}

std::string Quoted(const std::string& key) {
    std::string text = "\"";
    for (char c : key) text += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return text + "\"";
}

// Every key reads its own member, and nothing else does: keys one byte off (each ASCII letter's case
// flipped), one byte longer or shorter, or with a NUL before or after.
template <typename Shape>
void ExpectOnlyExactKeysMatch(const std::vector<std::string>& keys) {
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        SCOPED_TRACE(Quoted(key));
        // Any value that is not null sets the member (a value of another kind reads as its default).
        const std::string written = Read<Shape>("{" + Quoted(key) + ":0}");
        const JsonValue back = Parse(written);
        ASSERT_EQ(back.View().Members().size(), 1u) << written;
        EXPECT_EQ(std::string(back.View().Members().begin()->key), key);

        std::vector<std::string> misses{key + "s", key + std::string(1, '\0'), std::string(1, '\0') + key};
        if (!key.empty()) misses.push_back(key.substr(0, key.size() - 1));
        for (std::size_t i = 0; i < key.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(key[i]);
            if ((c | 0x20) < 'a' || (c | 0x20) > 'z') continue;
            std::string flipped = key;
            flipped[i] = static_cast<char>(c ^ 0x20);
            misses.push_back(flipped);
        }
        for (const std::string& miss : misses) {
            if (known.count(miss) == 0) {
                EXPECT_EQ(Read<Shape>("{" + Quoted(miss) + ":0}"), "{}") << Quoted(miss);
            }
        }
    }
}

// Every key of Everything, in declaration order.
const std::vector<std::string> kEverythingKeys{
    "text",     "count",       "big",        "ratio",      "flag",        "when",     "whenEpoch", "whenHttp",
    "payload",  "secret",      "password",   "colour",     "ints",        "doubles",  "longs",     "listOfLists",
    "listOfMaps", "mapOfLists", "mapToDouble", "leaves",    "leafGrid",    "leafMap",  "colourLeaves",
    "mapOfListOfMaps", "stamps", "colours",  "blobs",      "tree",        "ping",     "doc",       "docs",
    "docMap",   "marker"};

}  // namespace

TEST(KitchenSinkJsonDispatch, EveryKeyReadsItsOwnMemberAndNearMissesReadNothing) {
    ExpectOnlyExactKeysMatch<Everything>(kEverythingKeys);
    // Keys of one length a byte apart, apart by case alone, not ASCII, and the empty key.
    ExpectOnlyExactKeysMatch<OddKeys>(
        {"a-b", "a_b", "a.b", "b-a", "id", "ID", "Id", "gr\xc3\xb6\xc3\x9f" "e", "grosse", ""});
}

TEST(KitchenSinkJsonDispatch, TheFirstOfDuplicatedKeysWinsEvenWhenItIsNull) {
    struct Row {
        const char* input;
        const char* read;
    };
    const std::vector<Row> rows{
        {R"({"text":"first","count":1,"text":"second"})", R"({"text":"first","count":1})"},
        {R"({"text":null,"text":"late"})", "{}"},
        {R"({"ints":[1],"ints":[2,3]})", R"({"ints":[1]})"},
        {R"({"tree":{"value":"a"},"tree":{"value":"b","next":{}}})", R"({"tree":{"value":"a"}})"},
        {R"({"leafMap":{"k":{"name":"a"},"k":{"name":"b"}}})", R"({"leafMap":{"k":{"name":"a"}}})"},
        // A presence marker is set by its first key even when that one holds null.
        {R"({"marker":null,"marker":"x"})", R"({"marker":""})"},
        {R"({"marker":"x","marker":null})", R"({"marker":"x"})"},
        // Escapes are undone before keys are compared; the unescaped duplicate still comes second.
        {R"({"\u0074ext":"escaped","text":"plain"})", R"({"text":"escaped"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Read(row.input), row.read) << row.input;
    }
}

TEST(KitchenSinkJsonDispatch, ValuesOfAnotherKindReadAsTheKindsDefault) {
    const Everything e(Parse(R"({"count":"12","text":5,"flag":"true","ints":{"a":1},"leaves":"x",
                                 "when":7,"colour":[],"tree":[1],"doc":"d","unknown":{"text":"no"}})")
                           .View());
    EXPECT_TRUE(e.CountHasBeenSet());
    EXPECT_EQ(e.GetCount(), 0);
    EXPECT_EQ(e.GetText(), "");
    EXPECT_FALSE(e.GetFlag());
    EXPECT_TRUE(e.IntsHasBeenSet());
    EXPECT_TRUE(e.GetInts().empty());
    EXPECT_TRUE(e.LeavesHasBeenSet());
    EXPECT_TRUE(e.GetLeaves().empty());
    EXPECT_TRUE(e.WhenHasBeenSet());
    EXPECT_FALSE(e.GetWhen().WasParseSuccessful());
    EXPECT_TRUE(e.TreeHasBeenSet());
    EXPECT_FALSE(e.GetTree().ValueHasBeenSet());
    EXPECT_EQ(e.GetDoc().View().AsString(), "d");
    EXPECT_FALSE(e.MarkerHasBeenSet());

    // A value that is not an object reads nothing at all.
    for (const char* text : {"[1,2]", R"("text")", "null", "3"}) {
        EXPECT_EQ(Read(text), "{}") << text;
    }
}

TEST(KitchenSinkJsonDispatch, ListsAreAppendedToWhatAMemberHolds) {
    Everything e;
    e.SetInts({1});
    e.SetLeaves({Leaf().WithName("kept")});
    e = Parse(R"({"ints":[2,3],"leaves":[{"name":"new"}],"listOfLists":[["a"],[],["b","c"]]})").View();
    EXPECT_EQ(e.GetInts(), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(e.GetLeaves().size(), 2u);
    EXPECT_EQ(e.GetLeaves()[0].GetName(), "kept");
    EXPECT_EQ(e.GetLeaves()[1].GetName(), "new");
    EXPECT_EQ(e.GetListOfLists(), (std::vector<std::vector<std::string>>{{"a"}, {}, {"b", "c"}}));
}

TEST(KitchenSinkJsonDispatch, EnumerationNamesReadInPlaceMatchTheTextLookup) {
    const std::vector<std::string> names{"RED", "GREEN", "dark-blue", "", "purple", std::string("RED\0", 4)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Colour byText = ColourMapper::GetColourForName(name);
        EXPECT_EQ(ColourMapper::GetColourForName(name.data(), name.size()), byText);
        EXPECT_EQ(ColourMapper::GetNameForColour(byText), name);
    }
    EXPECT_EQ(ColourMapper::GetColourForName("dark-blue-ish", 9), Colour::dark_blue);
}

TEST(KitchenSinkJsonDispatch, AnAnswerWithDuplicatedKeysReadsTheFirstThroughTheClient) {
    VexaTest::LocalHttpServer server;
    const auto client = KitchenSinkJsonTest::LocalClient(KitchenSinkJsonTest::LocalConfig(server));

    server.Enqueue(VexaTest::Response::Json(
        200, R"({"total":1,"extra":{"total":3},"everything":{"colour":"GREEN","colour":"RED"},"total":2})"));
    const auto outcome = client->PutEverything(PutEverythingRequest().WithId("id"));
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    EXPECT_EQ(outcome.GetResult().GetTotal(), 1);
    EXPECT_EQ(outcome.GetResult().GetEverything().GetColour(), Colour::GREEN);
}
