// The REST-JSON kitchen-sink library: every type, location and option of the model format,
// generated from generator/tests/models/kitchensink-json.json. Model round trips first, then one
// call per feature through libcurl to a local server.

#include <gtest/gtest.h>

#include <vexa/core/Globals.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/Document.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonPaginationBase.h>
#include <vexa/kitchensinkjson/model/CreateThingRequest.h>
#include <vexa/kitchensinkjson/model/EchoHeadersRequest.h>
#include <vexa/kitchensinkjson/model/Everything.h>
#include <vexa/kitchensinkjson/model/ForgetRequest.h>
#include <vexa/kitchensinkjson/model/GetTreeRequest.h>
#include <vexa/kitchensinkjson/model/NotFoundException.h>
#include <vexa/kitchensinkjson/model/PutEverythingRequest.h>
#include <vexa/kitchensinkjson/model/SearchRequest.h>
#include <vexa/kitchensinkjson/model/TouchRequest.h>

#include "GeneratedTokens.h"
#include "LocalHttpServer.h"
#include "LostAnswers.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#include "ParsedJson.h"

using namespace Vexa::KitchenSinkJson;
using namespace Vexa::KitchenSinkJson::Model;
using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;
using VexaTest::Response;

namespace {

using VexaTest::Parse;

// The tests compare whole structures through this text, so a difference in any written member
// shows up as a difference between two strings.
std::string Compact(const Everything& e) { return e.Jsonize().View().WriteCompact(); }

Leaf MakeLeaf(const std::string& name, int size) { return Leaf().WithName(name).WithSize(size).WithTags({"t1", "t2"}); }

// Every member set, with values that a careless codec gets wrong: 64-bit and negative numbers,
// NUL bytes in blobs, a time before 1970, a name that is not an identifier.
Everything Full() {
    // The leading zero would end a C string, and 0xfe and 0xff are not valid UTF-8, so the blobs
    // only survive if they are handled by length and as encoded bytes.
    const unsigned char bytes[] = {0, 1, 0xfe, 0xff};
    Everything e;
    e.SetText("text with \"quotes\" and ünïcode");
    // The smallest int. It is built by a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    e.SetCount(-2147483647 - 1);
    // 2^53 + 1, the first integer a double cannot hold: a codec that goes through double would
    // give back 9007199254740992.
    e.SetBig(9007199254740993LL);
    e.SetRatio(0.1);
    e.SetFlag(false);
    e.SetWhen(DateTime("2024-05-06T07:08:09.120Z", DateFormat::ISO_8601));
    // One day and half a second before 1970, so both the sign and the fraction have to survive.
    e.SetWhenEpoch(DateTime(-86400.5));
    e.SetWhenHttp(DateTime("1994-11-06T08:49:37Z", DateFormat::ISO_8601));
    e.SetPayload(Vexa::Utils::ByteBuffer(bytes, sizeof bytes));
    e.SetSecret(Vexa::Utils::CryptoBuffer(bytes, sizeof bytes));
    e.SetColour(Colour::dark_blue);
    e.SetInts({-1, 0, 2147483647});
    e.SetDoubles({1.5, -0.25, 1e300});
    // Both ends of the 64-bit range; the smallest is built by a subtraction for the same reason as
    // the smallest int above.
    e.SetLongs({-9223372036854775807LL - 1, 9223372036854775807LL});
    e.SetListOfLists({{"a", "b"}, {}, {"c"}});
    e.SetListOfMaps({{{"k", "v"}}, {}});
    e.SetMapOfLists({{"x", {"1", "2"}}, {"empty", {}}});
    e.SetMapToDouble({{"half", 0.5}, {"neg", -3.0}});
    e.SetLeaves({MakeLeaf("l1", 1), Leaf()});
    e.SetLeafGrid({{MakeLeaf("g1", 1)}, {}, {MakeLeaf("g2", 2), MakeLeaf("g3", 3)}});
    e.SetLeafMap({{"a", MakeLeaf("a", 1)}, {"b", Leaf()}});
    // GREEN is listed first on purpose: the order of the written keys must come from the map, not
    // from this list.
    e.SetColourLeaves({{Colour::GREEN, MakeLeaf("green", 2)}, {Colour::RED, MakeLeaf("red", 1)}});
    e.SetMapOfListOfMaps({{"m", {{{"a", "1"}}, {{"b", "2"}, {"c", "3"}}}}});
    e.SetStamps({DateTime("1969-12-31T23:59:59Z", DateFormat::ISO_8601)});
    e.SetColours({Colour::RED, Colour::dark_blue});
    e.SetBlobs({Vexa::Utils::ByteBuffer(bytes, 2)});
    e.SetTree(Tree().WithValue("root").WithChildren({Tree().WithValue("kid")}).WithNext(Tree().WithValue("next")));
    e.SetPing(Ping().WithLabel("p").WithPong(Pong().WithLabel("q").WithPing(Ping().WithLabel("pp"))));
    e.SetDoc(Vexa::Utils::Document(R"({"any":[1,"two",{"three":null}]})"));
    e.SetMarker("remove-me");
    return e;
}

}  // namespace

TEST(KitchenSinkJsonModel, EveryMemberSurvivesAWriteAndARead) {
    const Everything original = Full();
    const std::string text = Compact(original);
    const Everything read(Parse(text).View());
    // Writing what was read must give the same text again. This finds members that are lost or
    // changed on the way, but not a mistake that the writer and the reader share.
    EXPECT_EQ(Compact(read), text);

    // Spot checks on the values a symmetric mistake would hide.
    EXPECT_EQ(read.GetBig(), 9007199254740993LL);
    EXPECT_EQ(read.GetLongs().front(), -9223372036854775807LL - 1);
    EXPECT_EQ(read.GetCount(), -2147483647 - 1);
    EXPECT_EQ(read.GetWhenEpoch().SecondsWithMSPrecision(), -86400.5);
    EXPECT_EQ(read.GetWhen().ToGmtString(DateFormat::ISO_8601), "2024-05-06T07:08:09.120Z");
    // Looks at the written text itself, since the member uses the HTTP date form and a reader that
    // accepts several forms could hide a wrong one.
    EXPECT_EQ(Parse(text).View().GetString("whenHttp"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(read.GetWhenHttp(), DateTime("1994-11-06T08:49:37Z", DateFormat::ISO_8601));
    ASSERT_EQ(read.GetSecret().GetLength(), 4u);
    // The first byte is NUL and the last 0xff, so the secret was neither cut short at the zero nor
    // changed by sign extension.
    EXPECT_EQ(read.GetSecret()[0], 0);
    EXPECT_EQ(read.GetSecret()[3], 0xff);
    EXPECT_EQ(read.GetColour(), Colour::dark_blue);
    EXPECT_EQ(read.GetListOfLists().size(), 3u);
    EXPECT_TRUE(read.GetMapOfLists().at("empty").empty());
    EXPECT_EQ(read.GetLeafGrid().at(2).at(1).GetName(), "g3");
    EXPECT_EQ(read.GetMapOfListOfMaps().at("m").at(1).at("c"), "3");
    EXPECT_EQ(read.GetPing().GetPong().GetPing().GetLabel(), "pp");
    EXPECT_EQ(read.GetTree().GetNext().GetValue(), "next");
    EXPECT_EQ(read.GetDoc().View().WriteCompact(), R"({"any":[1,"two",{"three":null}]})");

    // The enumeration-keyed map is written in ascending enumeration value, keys as names.
    const std::string colours = Parse(text).View().GetObject("colourLeaves").WriteCompact();
    EXPECT_LT(colours.find("\"RED\""), colours.find("\"GREEN\"")) << colours;
}

TEST(KitchenSinkJsonModel, UnsetMembersAndNullDocumentsAreNotWritten) {
    EXPECT_EQ(Everything().Jsonize().View().WriteCompact(), "{}");
    Everything e;
    // Setting the member to a null document is not the same as leaving it unset, yet neither of
    // them puts a key in the text.
    e.SetDoc(Vexa::Utils::Document());
    e.SetLeaves({});
    e.SetLeafMap({});
    // A null document is left out; empty containers are written because they are set.
    EXPECT_EQ(e.Jsonize().View().WriteCompact(), R"({"leaves":[],"leafMap":{}})");
}

TEST(KitchenSinkJsonModel, MapsOfStructuresAreReadInPlace) {
    Everything e;
    e.SetLeafMap({{"a", MakeLeaf("kept", 1)}, {"z", MakeLeaf("untouched", 9)}});
    e.SetColourLeaves({{Colour::RED, MakeLeaf("kept", 1)}});
    // The assignment reads into the existing object, and keys that the text does not have leave
    // their members alone. Here "a" only gets a new size, "b" is added, and "z" is not mentioned.
    e = Parse(R"({"leafMap":{"a":{"size":2},"b":{}},
                  "colourLeaves":{"RED":{"size":5},"purple":{"name":"p"}}})")
            .View();

    const auto& map = e.GetLeafMap();
    // "a" and "z" from before and "b" from the text: reading a map adds to it and does not clear
    // it first.
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("a").GetName(), "kept");  // read over, not replaced
    EXPECT_EQ(map.at("a").GetSize(), 2);
    EXPECT_FALSE(map.at("b").NameHasBeenSet());
    EXPECT_EQ(map.at("z").GetName(), "untouched");

    const auto& colours = e.GetColourLeaves();
    // RED and the unknown "purple", which gets an entry of its own instead of being dropped.
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours.at(Colour::RED).GetName(), "kept");
    EXPECT_EQ(colours.at(Colour::RED).GetSize(), 5);
    // A name outside the enumeration goes through the overflow container and is written back.
    EXPECT_NE(Vexa::GetEnumOverflowContainer(), nullptr);
    // Checks the name together with its leaf, so the entry must come back under "purple" and not
    // under an empty or numeric key.
    EXPECT_NE(e.Jsonize().View().GetObject("colourLeaves").WriteCompact().find("\"purple\":{\"name\":\"p\"}"),
              std::string::npos);

    // An empty object still sets the flag.
    Everything empty(Parse(R"({"leafMap":{}})").View());
    // A map can be present and empty, so the flag follows the key in the text and not the number
    // of entries.
    EXPECT_TRUE(empty.LeafMapHasBeenSet());
}

TEST(KitchenSinkJsonModel, PresenceMarkersWorkByTheKeyAlone) {
    const Everything marked(Parse(R"({"marker":null,"text":null})").View());
    EXPECT_TRUE(marked.MarkerHasBeenSet());  // a presence marker: set by its key, even holding null
    EXPECT_FALSE(marked.TextHasBeenSet());   // an ordinary member: null is no value
    EXPECT_FALSE(Everything(Parse("{}").View()).MarkerHasBeenSet());
}

TEST(KitchenSinkJsonModel, RecursiveMembersAreFreshAndNeverNull) {
    Tree unset;
    EXPECT_FALSE(unset.NextHasBeenSet());
    // Reading through an unset recursive member is allowed, so callers can chain getters without
    // testing for presence first.
    EXPECT_FALSE(unset.GetNext().ValueHasBeenSet());  // an empty object, not a null dereference

    Tree tree;
    tree.SetNext(Tree().WithValue("old"));
    // The copy is taken before the read, so it can show whether the read changed the sub-tree in
    // place or put a new one there.
    const Tree copy = tree;
    tree = Parse(R"({"next":{"children":[]}})").View();
    // The read built a new sub-tree: the old value is gone from it, and the copy still sees it.
    EXPECT_FALSE(tree.GetNext().ValueHasBeenSet());
    // Shows that the text was really read, and that "value" is unset because it was absent from
    // it, unlike the leaf maps, where old values are kept.
    EXPECT_TRUE(tree.GetNext().ChildrenHasBeenSet());
    EXPECT_EQ(copy.GetNext().GetValue(), "old");

    // Mutual recursion through held members, lists and maps.
    Pong pong;
    // The label "deep" lies behind a held member, a map and a list in turn, so each way in which
    // the two types contain one another is written and read once.
    pong.SetPings({{"k", Ping().WithLabel("in-map").WithPongs({Pong().WithLabel("deep")})}});
    const Ping ping = Ping().WithPong(pong);
    const Ping back(Parse(ping.Jsonize().View().WriteCompact()).View());
    EXPECT_EQ(back.GetPong().GetPings().at("k").GetPongs().at(0).GetLabel(), "deep");
}

// A caller may nest far deeper than any reader or writer accepts (here a million levels, through
// the list and the recursive member in turn): copying and destroying must not exhaust the stack.
TEST(KitchenSinkJsonModel, MillionLevelNestingsAreCopiedAndDestroyedWithoutRecursion) {
    // Far more levels than a call stack has room for if each level took a frame of its own.
    constexpr int kLevels = 1000000;
    // Held by pointer so that the test can choose the moment at which each tree is destroyed.
    auto original = std::make_unique<Tree>(Tree().WithValue("bottom"));
    for (int level = 1; level < kLevels; ++level) {
        Tree up;
        // Odd levels hold the tree below in a list, even ones through the recursive member. The
        // last level is 999999, which is odd, so the top has a child list and that child has a
        // next tree; the address checks further down depend on this.
        if (level % 2 == 1) {
            std::vector<Tree> children;
            // The tree built so far is moved, not copied, into the new level. A copy would walk
            // all the levels below on each pass and make the loop quadratic.
            children.push_back(std::move(*original));
            up.SetChildren(std::move(children));
        } else {
            up.SetNext(std::move(*original));
        }
        *original = std::move(up);
    }
    original->SetValue("top");

    auto copy = std::make_unique<Tree>(*original);
    // Walks down in a loop with a pointer, because a recursive count would itself run out of stack
    // at this depth. It starts at one for the top and adds one for each step down.
    const auto depth = [](const Tree& top) {
        int levels = 1;
        for (const Tree* at = &top; at->ChildrenHasBeenSet() || at->NextHasBeenSet(); ++levels)
            at = at->ChildrenHasBeenSet() ? &at->GetChildren().front() : &at->GetNext();
        return levels;
    };
    EXPECT_EQ(depth(*copy), kLevels);
    EXPECT_EQ(copy->GetValue(), "top");
    // Lists are copied, the recursive member's object is shared.
    EXPECT_NE(&copy->GetChildren().front(), &original->GetChildren().front());
    EXPECT_EQ(&copy->GetChildren().front().GetNext(), &original->GetChildren().front().GetNext());

    // The original goes first (every object reached through the recursive member is still held
    // by the copy), then the copy, which frees it all; then a copy assigned over another.
    original.reset();
    // The copy must keep its full depth without the original, so releasing the original may only
    // give up its share of the common objects.
    EXPECT_EQ(depth(*copy), kLevels);
    // Starts with a child of its own, so the assignment has old contents to release and not just
    // empty members to fill.
    Tree assigned = Tree().WithChildren({Tree()});
    assigned = *copy;
    copy.reset();
    // Only the assigned tree is left by now, and it is destroyed at the end of the test, which
    // takes down the full depth once more.
    EXPECT_EQ(depth(assigned), kLevels);
}

namespace {

// Gives each test its own server and a client that talks to it. Answers are queued on the server
// before the call that uses them, and what was sent is read back from the server afterwards.
class KitchenSinkJsonClientTest : public ::testing::Test {
protected:
    KitchenSinkJsonClientTest() {
        Vexa::Client::GenericClientConfiguration config;
        config.region = "west-2";
        config.endpointOverride = server.BaseUrl();
        // With retries off a failing call is sent once, so error answers are not repeated and the
        // request counts stay exact.
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        // A call that gets no answer ends after ten seconds instead of hanging the whole run.
        config.requestTimeoutMs = 10000;
        client = std::make_unique<KitchenSinkJsonClient>(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr,
                                                         config);
    }

    // Declared before the client: it is already running when the constructor body asks for its
    // address, and it is destroyed after the client, which may still hold connections to it.
    VexaTest::LocalHttpServer server;
    std::unique_ptr<KitchenSinkJsonClient> client;
};

// Builds the text of `depth` objects around an empty one. Nested("next", 1) gives
// {"value":"v","next":{}}. It is put together as a string, so its depth is not bound by the limits
// of a JSON writer.
std::string Nested(const std::string& key, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"value\":\"v\",\"" + key + "\":";
    text += "{}";
    for (int i = 0; i < depth; ++i) text += "}";
    return text;
}

}  // namespace

TEST_F(KitchenSinkJsonClientTest, BodyMembersTravelBothWays) {
    const Everything full = Full();
    // The total is beyond what a double holds exactly, so the answer also checks that 64-bit
    // numbers are read as integers.
    server.Enqueue(Response::Json(200, "{\"everything\":" + Compact(full) + ",\"total\":-9007199254740993}")
                       .WithHeader("x-zelq-requestid", "rid-1"));
    const auto outcome = client->PutEverything(PutEverythingRequest().WithId("id/1 x").WithEverything(full));
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();

    const auto sent = server.LastRequest();
    EXPECT_EQ(sent.method, "PUT");
    // The label is a single path segment, so its slash becomes %2F and its space %20; a bare slash
    // would address another resource.
    EXPECT_EQ(sent.path, "/everything/id%2F1%20x");
    // The body holds only "everything": a member that travels in the path is not repeated there.
    EXPECT_EQ(Parse(sent.body).View().WriteCompact(), "{\"everything\":" + Compact(full) + "}");
    const auto& result = outcome.GetResult();
    EXPECT_EQ(Compact(result.GetEverything()), Compact(full));
    EXPECT_EQ(result.GetTotal(), -9007199254740993LL);
    // The request id comes from the answer's header, not from its body.
    EXPECT_EQ(result.GetRequestId(), "rid-1");
    EXPECT_EQ(result.GetHttpResponseCode(), 200);
}

TEST_F(KitchenSinkJsonClientTest, HeaderMembersOfEveryTypeTravelBothWays) {
    const DateTime when("1994-11-06T08:49:37Z", DateFormat::ISO_8601);
    struct Row {
        const char* header;
        const char* text;
    };
    // One table serves both directions: it gives the headers the server answers with and those the
    // request must carry. The same moment appears in three forms, and 784111777 is the epoch
    // seconds of the two dates above it.
    const std::vector<Row> rows{{"x-text", "hello"},
                                {"x-count", "-5"},
                                {"x-big", "9007199254740993"},
                                {"x-ratio", "0.1"},
                                {"x-flag", "true"},
                                {"x-when", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                {"x-when-iso", "1994-11-06T08:49:37Z"},
                                {"x-when-epoch", "784111777"},
                                {"x-colour", "dark-blue"}};
    Response answer = Response::Json(200, R"({"note":"n"})");
    for (const auto& row : rows) answer = std::move(answer).WithHeader(row.header, row.text);
    server.Enqueue(std::move(answer));

    const auto outcome = client->EchoHeaders(EchoHeadersRequest()
                                                 .WithHText("hello")
                                                 .WithHCount(-5)
                                                 .WithHBig(9007199254740993LL)
                                                 .WithHRatio(0.1)
                                                 .WithHFlag(true)
                                                 .WithHWhen(when)
                                                 .WithHWhenIso(when)
                                                 .WithHWhenEpoch(when)
                                                 .WithHColour(Colour::dark_blue));
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    const auto sent = server.LastRequest();
    // The header texts are compared exactly, so a value in another form that would still parse,
    // such as "1" for "true", fails here.
    for (const auto& row : rows) EXPECT_EQ(sent.Header(row.header), row.text) << row.header;

    const auto& r = outcome.GetResult();
    EXPECT_EQ(r.GetHText(), "hello");
    EXPECT_EQ(r.GetHCount(), -5);
    EXPECT_EQ(r.GetHBig(), 9007199254740993LL);
    EXPECT_EQ(r.GetHRatio(), 0.1);
    EXPECT_TRUE(r.GetHFlag());
    EXPECT_EQ(r.GetHWhen(), when);
    EXPECT_EQ(r.GetHWhenIso(), when);
    // The three time members must give the same moment although each was sent in a different form.
    EXPECT_EQ(r.GetHWhenEpoch(), when);
    EXPECT_EQ(r.GetHColour(), Colour::dark_blue);
    EXPECT_EQ(r.GetNote(), "n");

    // Texts that do not convert leave their members unset; nothing else is lost.
    server.Enqueue(Response::Json(200, "{}")
                       .WithHeader("x-count", "12abc")
                       .WithHeader("x-big", "99999999999999999999")
                       .WithHeader("x-ratio", "")
                       .WithHeader("x-flag", "yes")
                       .WithHeader("x-when", "yesterday")
                       .WithHeader("x-when-epoch", "soon")
                       .WithHeader("x-text", "still read"));
    const auto bad = client->EchoHeaders(EchoHeadersRequest());
    // Headers that cannot be converted do not fail the call, since the answer itself was a
    // success.
    ASSERT_TRUE(bad.IsSuccess());
    const auto& b = bad.GetResult();
    // "12abc" starts with a number but is refused as a whole, so a leading part that converts is
    // not enough.
    EXPECT_FALSE(b.HCountHasBeenSet());
    // 99999999999999999999 is beyond the 64-bit range (about 9.2e18) and leaves the member unset
    // instead of being clamped to the largest value.
    EXPECT_FALSE(b.HBigHasBeenSet());
    EXPECT_FALSE(b.HRatioHasBeenSet());
    // "yes" is not taken for a boolean and is not read as false either: the member counts as
    // absent.
    EXPECT_FALSE(b.HFlagHasBeenSet());
    EXPECT_FALSE(b.HWhenHasBeenSet());
    EXPECT_FALSE(b.HWhenEpochHasBeenSet());
    EXPECT_EQ(b.GetHText(), "still read");
    // An unset request header member is not sent.
    EXPECT_FALSE(server.LastRequest().HasHeader("x-count"));
}

TEST_F(KitchenSinkJsonClientTest, PathLabelsAndQueryMembers) {
    // No answer is queued here, so the server's default one is used; only what was sent matters.
    // The colour is set to a value without a name and the sizes to an empty list, to tell "set but
    // empty" from "unset".
    const auto outcome = client->Search(SearchRequest()
                                            .WithScope("s 1")
                                            .WithQuery("a&b=c")
                                            .WithKey("dir/sub dir/")
                                            .WithLimit(-3)
                                            .WithBig(-9007199254740993LL)
                                            .WithRatio(2.5)
                                            .WithExact(false)
                                            .WithSince(DateTime("2024-01-02T03:04:05Z", DateFormat::ISO_8601))
                                            .WithColour(Colour::NOT_SET)
                                            .WithColours({Colour::GREEN, Colour::dark_blue})
                                            .WithTags({"t1", "t1", "t 2"})
                                            .WithSizes({}));
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    const auto sent = server.LastRequest();
    EXPECT_EQ(sent.method, "GET");
    // The greedy label keeps its slashes (and its trailing one); the other is one segment.
    EXPECT_EQ(sent.path, "/search/s%201/items/dir/sub%20dir/");
    // A list gives one pair per element, in order and with duplicates kept, so "t1" appears twice.
    // A colour that is set but has no name still sends its key, with an empty value. The false
    // flag is sent too.
    const std::vector<std::pair<std::string, std::string>> query{
        {"q", "a&b=c"},       {"limit", "-3"},   {"big", "-9007199254740993"},
        {"ratio", "2.5"},     {"exact", "false"}, {"since", "2024-01-02T03:04:05Z"},
        {"colour", ""},       {"colours", "GREEN"}, {"colours", "dark-blue"},
        {"tag", "t1"},        {"tag", "t1"},     {"tag", "t 2"}};
    EXPECT_EQ(sent.query, query);  // the empty "sizes" list adds nothing
}

TEST_F(KitchenSinkJsonClientTest, RequestsThatCannotBeSentAreRefused) {
    // The empty tag list counts as set, which is enough for a required member. The cases start
    // from this request and spoil one label each.
    const auto good = [] { return SearchRequest().WithScope("s").WithQuery("q").WithKey("k").WithTags({}); };
    struct Case {
        const char* label;
        SearchRequest request;
        Vexa::KitchenSinkJson::KitchenSinkJsonErrors type;
        // Null where only the kind of error matters; the text is then not compared.
        const char* message;
    };
    using E = Vexa::KitchenSinkJson::KitchenSinkJsonErrors;
    // The first cases leave out a required member, and the later ones set a label that cannot form
    // a path. "/" and "///" count as empty because nothing but separators is left, and ".." could
    // lead to a different path.
    const std::vector<Case> cases{
        {"no scope", SearchRequest().WithQuery("q").WithKey("k").WithTags({}), E::MISSING_PARAMETER,
         "Missing required field [Scope]"},
        // Declaration order: the query member Query comes before the label Key.
        {"no query, no key", SearchRequest().WithScope("s").WithTags({}), E::MISSING_PARAMETER,
         "Missing required field [Query]"},
        {"no tags", SearchRequest().WithScope("s").WithQuery("q").WithKey("k"), E::MISSING_PARAMETER,
         "Missing required field [Tags]"},
        {"empty scope", good().WithScope(""), E::INVALID_PARAMETER_VALUE,
         "Invalid value for field [Scope]: a path label may not be empty"},
        {"slash scope", good().WithScope("/"), E::INVALID_PARAMETER_VALUE,
         "Invalid value for field [Scope]: a path label may not be empty"},
        {"slashes key", good().WithKey("///"), E::INVALID_PARAMETER_VALUE,
         "Invalid value for field [Key]: a path label may not be empty"},
        {"dot-dot key", good().WithKey("a/../b"), E::INVALID_PARAMETER_VALUE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto outcome = client->Search(c.request);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
        if (c.message) {
            EXPECT_EQ(outcome.GetError().GetMessage(), c.message);
        }
        // The same request would be refused again, so a retry could not help.
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
    }
    // The checks run before anything is sent: after all the cases the server has not seen a single
    // request.
    EXPECT_EQ(server.RequestCount(), 0u);
    // Forget's only label, empty: refused as well.
    EXPECT_FALSE(client->Forget(ForgetRequest().WithName("")).IsSuccess());
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(KitchenSinkJsonClientTest, ResultsWithoutBodyAndOperationsWithoutResult) {
    server.Enqueue(Response::Json(202, R"({"note":"ignored"})").WithHeader("x-zelq-requestid", "rid-touch"));
    // The middle byte is NUL, so the secret has to be encoded by its length. The bytes 6B 00 79
    // are "awB5" in base64, the text expected in the body.
    const unsigned char secret[] = {'k', 0, 'y'};
    const auto touched = client->Touch(TouchRequest().WithNote("n").WithAttachment(Vexa::Utils::CryptoBuffer(secret, 3)));
    ASSERT_TRUE(touched.IsSuccess());
    EXPECT_EQ(Parse(server.LastRequest().body).View().WriteCompact(), R"({"note":"n","attachment":"awB5"})");
    EXPECT_EQ(server.LastRequest().method, "PATCH");
    // The result has no member for the body, so "note" in the answer is skipped, while the status
    // and the request id are still filled in.
    EXPECT_EQ(touched.GetResult().GetHttpResponseCode(), 202);
    EXPECT_EQ(touched.GetResult().GetRequestId(), "rid-touch");

    server.Enqueue(Response::Empty(204));
    const auto forgotten = client->Forget(ForgetRequest().WithName("n/1"));
    ASSERT_TRUE(forgotten.IsSuccess());
    // Checked while compiling. The decay removes the const and the reference from the getter's
    // type so that the bare class is compared.
    static_assert(std::is_same<std::decay_t<decltype(forgotten.GetResult())>, Vexa::NoResult>::value,
                  "an operation without a result class returns the empty result");
    EXPECT_EQ(server.LastRequest().method, "DELETE");
    EXPECT_EQ(server.LastRequest().path, "/things/n%2F1");
}

TEST_F(KitchenSinkJsonClientTest, DeepRecursiveResponsesAreReadOrRefusedWithoutCrashing) {
    server.Enqueue(Response::Json(200, "{\"tree\":" + Nested("next", 200) + "}"));
    const auto deep = client->GetTree(GetTreeRequest());
    ASSERT_TRUE(deep.IsSuccess()) << deep.GetError().GetMessage();
    int depth = 0;
    // Counts the steps down: each of the 200 wrapping objects has a next tree and the empty
    // innermost one has none, so the count ends at 200.
    for (const Tree* t = &deep.GetResult().GetTree(); t->NextHasBeenSet(); t = &t->GetNext()) ++depth;
    EXPECT_EQ(depth, 200);

    // Deeper than the parser's nesting bound: a parse error, not a stack overflow.
    server.Enqueue(Response::Json(200, "{\"tree\":" + Nested("next", 100000) + "}"));
    const auto tooDeep = client->GetTree(GetTreeRequest());
    ASSERT_FALSE(tooDeep.IsSuccess());
    // The server answered 200, so the failure is reported as a response that cannot be read and
    // not as an error of the service.
    EXPECT_EQ(tooDeep.GetError().GetErrorType(), KitchenSinkJsonErrors::INVALID_RESPONSE);
}

TEST_F(KitchenSinkJsonClientTest, ErrorsCarryTheirRetryWordAndModelledBody) {
    struct Case {
        const char* name;
        KitchenSinkJsonErrors type;
        Vexa::Client::RetryableType retry;
    };
    using R = Vexa::Client::RetryableType;
    const std::vector<Case> cases{{"ConflictException", KitchenSinkJsonErrors::CONFLICT, R::NOT_RETRYABLE},
                                  {"BrokenException", KitchenSinkJsonErrors::BROKEN, R::RETRYABLE},
                                  {"SlowDownException", KitchenSinkJsonErrors::SLOWED_DOWN, R::RETRYABLE_THROTTLING},
                                  {"GoneException", KitchenSinkJsonErrors::GONE, R::NOT_RETRYABLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each error is sent with status 400, so the different types and retry words can only come
        // from the name in "__type".
        server.Enqueue(Response::Json(400, std::string(R"({"__type":")") + c.name + R"(","message":"m"})"));
        const auto outcome = client->Touch(TouchRequest());
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
        EXPECT_EQ(outcome.GetError().GetRetryableType(), c.retry);
    }

    // A modelled error structure without a row in the error table still decodes.
    server.Enqueue(Response::Json(404, R"({"__type":"NotFoundException","message":"gone","resource":"r-1"})"));
    const auto missing = client->Touch(TouchRequest());
    ASSERT_FALSE(missing.IsSuccess());
    // The extra member "resource" is not part of the general error, so it is read by decoding the
    // error's body as the modelled type.
    const auto modelled = missing.GetError().GetModeledError<NotFoundException>();
    EXPECT_EQ(modelled.GetMessage(), "gone");
    EXPECT_EQ(modelled.GetResource(), "r-1");
}

TEST_F(KitchenSinkJsonClientTest, TheClientCanBeDestroyedThroughItsPaginationBase) {
    // Deleting a derived object through a base without a virtual destructor is undefined, so this
    // is settled before the deletion below is tried.
    static_assert(std::has_virtual_destructor<KitchenSinkJsonPaginationBase<KitchenSinkJsonClient>>::value,
                  "the model asks for a polymorphic pagination base");
    // The fixture gives up its ownership here. Had it kept the pointer, the client would be
    // deleted a second time when the fixture ends.
    std::unique_ptr<KitchenSinkJsonPaginationBase<KitchenSinkJsonClient>> base(client.release());
    base.reset();  // runs the whole client's destructor (checked by the sanitizers)
}

TEST(KitchenSinkJsonClient, TheExecutorFactoryRunsAsOftenAsTheModelSays) {
    int calls = 0;
    // Weak pointers watch the executors without keeping them alive, so expiry shows exactly when
    // the client has let go of one.
    std::vector<std::weak_ptr<Vexa::Utils::Threading::Executor>> made;
    Vexa::Client::GenericClientConfiguration config;
    config.region = "west-2";
    config.configFactories.executorCreateFn = [&] {
        ++calls;
        auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
        made.push_back(executor);
        return executor;
    };
    {
        KitchenSinkJsonClient client(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
        EXPECT_EQ(calls, 2);  // the model says two calls
        // Safe to index without a size check only because the factory adds one entry for each
        // call, and two calls were expected just above.
        EXPECT_TRUE(made[0].expired());  // the first executor was released, the second kept
        EXPECT_FALSE(made[1].expired());
    }

    // A factory whose second call yields nothing fails the init: calls are refused.
    calls = 0;
    // The first call gives an executor and the second gives null. The counter is captured by
    // reference and was set back to zero, so the choice starts afresh with this factory.
    config.configFactories.executorCreateFn = [&]() -> std::shared_ptr<Vexa::Utils::Threading::Executor> {
        return ++calls == 1 ? std::make_shared<Vexa::Utils::Threading::DefaultExecutor>() : nullptr;
    };
    KitchenSinkJsonClient failed(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
    // The second call is still made, so it is its null result that counts and not the executor
    // from the first.
    EXPECT_EQ(calls, 2);
    const auto outcome = failed.Touch(TouchRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    // The constructor cannot return an error, so the failed set-up shows in the outcome of the
    // first call.
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NOT_INITIALIZED");

    // A configuration that holds an executor never calls the factory.
    calls = 0;
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    KitchenSinkJsonClient given(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
    // The failing factory is still in the configuration, so a call to it would be counted here.
    EXPECT_EQ(calls, 0);
}

// A create whose answer is lost (the server reads it, then drops the connection) is sent three
// times; only its token lets the server recognise the repeats.
TEST(KitchenSinkJsonClient, RetriesAndRepeatedCallsOfOneRequestCarryOneToken) {
    VexaTest::LocalHttpServer server;
    Vexa::Client::GenericClientConfiguration config;
    // Sets up both sides: the server drops its connections after reading a request, and the
    // configuration lets the client retry.
    VexaTest::LoseEveryAnswer(server, config);
    KitchenSinkJsonClient client(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
    const auto tokenOf = [](const VexaTest::RecordedRequest& sent) {
        return Parse(sent.body).View().GetString("clientToken");
    };
    const auto compact = [](const VexaTest::RecordedRequest& sent) { return Parse(sent.body).View().WriteCompact(); };

    // The token is fixed when the request is built, not when it is sent, so every attempt and
    // every copy can carry the same one.
    const CreateThingRequest request = CreateThingRequest().WithName("n");
    EXPECT_FALSE(client.CreateThing(request).IsSuccess());
    const auto attempts = server.Requests();
    ASSERT_EQ(attempts.size(), 3u);
    const std::string token = tokenOf(attempts[0]);
    // A UUID in text form has 36 characters in groups of 8, 4, 4, 4 and 12. Index 14 is the first
    // character of the third group (8 + 1 + 4 + 1), the version digit, which is 4 for a random
    // UUID.
    ASSERT_EQ(token.size(), 36u) << token;
    EXPECT_EQ(token[14], '4') << token;
    for (const auto& sent : attempts) {
        // The whole body is compared, since a server can only treat a repeat as the same create if
        // nothing else in it has changed.
        EXPECT_EQ(sent.body, attempts[0].body);
        EXPECT_EQ(compact(sent), R"({"name":"n","clientToken":")" + token + R"("})");
    }

    // The same request, or a copy of it, sent again is the same create; a new request is another.
    server.SetDefaultResponse(Response::Json(200, R"({"id":"t-1"})"));
    const CreateThingRequest copy = request;
    const auto created = client.CreateThing(copy);
    ASSERT_TRUE(created.IsSuccess()) << created.GetError().GetMessage();
    EXPECT_EQ(created.GetResult().GetId(), "t-1");
    // Carried over from the lost attempts: the copy was made after the first call and still sends
    // the original token.
    EXPECT_EQ(tokenOf(server.LastRequest()), token);
    ASSERT_TRUE(client.CreateThing(CreateThingRequest()).IsSuccess());
    const std::string other = tokenOf(server.LastRequest());
    // The name was not set on this request, so the token is the only member, and it is there
    // without the caller asking for it.
    EXPECT_EQ(compact(server.LastRequest()), R"({"clientToken":")" + other + R"("})");
    EXPECT_NE(other, token);

    // A token the caller sets is the one every attempt carries.
    server.SetDefaultResponse(Response::Drop());
    // The server's list of requests keeps growing over the test, so this marks where the next
    // call's attempts begin.
    const std::size_t before = server.RequestCount();
    EXPECT_FALSE(client.CreateThing(CreateThingRequest().WithClientToken("mine").WithName("n")).IsSuccess());
    const auto mine = server.Requests();
    // At least three: libcurl itself sends once more when a kept-alive connection dies unanswered.
    ASSERT_GE(mine.size(), before + 3);
    for (std::size_t i = before; i < mine.size(); ++i) EXPECT_EQ(compact(mine[i]), R"({"name":"n","clientToken":"mine"})");
}

// A create is never sent without a token, nor under two. A request built while no random source
// gave bytes holds none: every call with it or a copy ends with a clear error, not retried and with
// nothing sent. A token the caller set is sent as it is, whatever the sources do.
TEST(KitchenSinkJsonClient, ACreateIsNeverSentWithoutItsToken) {
    using VexaTest::CountingBytes;
    using VexaTest::NoRandomBytes;
    VexaTest::LocalHttpServer server;
    Vexa::Client::GenericClientConfiguration config;
    VexaTest::LoseEveryAnswer(server, config);  // retries on: a refused call must still not be sent
    server.SetDefaultResponse(Response::Json(200, R"({"id":"t-1"})"));
    KitchenSinkJsonClient client(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);

    using Source = Vexa::Utils::UUID::RandomSource;
    // Each row gives one pair of random sources for building the request and another for the call,
    // so it can tell at which of the two moments a token may be drawn.
    struct Case {
        const char* name;
        Source builtPrimary, builtFallback;  // while the request is built
        Source callPrimary, callFallback;    // while the call runs
        const char* callerToken;             // null: none set
        const char* sentToken;               // null: nothing may be sent
    };
    // CountingBytes gives predictable bytes, so a token drawn from it can be compared with a fixed
    // text. An empty token set by the caller differs from none at all: it is sent as it is.
    const Case cases[] = {
        {"the primary fails, the fallback gives the token", NoRandomBytes, CountingBytes, NoRandomBytes, NoRandomBytes,
         nullptr, VexaTest::kCountingUuid},
        // A token drawn for the call alone would not be the next call's: refused, every time.
        {"no source while built, one while the call runs", NoRandomBytes, NoRandomBytes, NoRandomBytes, CountingBytes,
         nullptr, nullptr},
        {"no source at all", NoRandomBytes, NoRandomBytes, NoRandomBytes, NoRandomBytes, nullptr, nullptr},
        {"the caller's token without any source", NoRandomBytes, NoRandomBytes, NoRandomBytes, NoRandomBytes, "mine",
         "mine"},
        {"the caller's empty token", CountingBytes, CountingBytes, CountingBytes, CountingBytes, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda is called at once so that the building sources end with it. They are gone
        // before the sources for the call are put in place, and the request keeps only what it
        // drew while it was built.
        const CreateThingRequest request = [&] {
            const VexaTest::ScopedRandomSources building(c.builtPrimary, c.builtFallback);
            CreateThingRequest made;
            made.SetName("n");
            // Null means that the setter is not called at all; an empty text does call it, which
            // marks the token as set by the caller.
            if (c.callerToken != nullptr) made.SetClientToken(std::string(c.callerToken));
            return made;
        }();
        // Lives until the end of this pass, so it covers the repeated calls below as well as the
        // first.
        const VexaTest::ScopedRandomSources running(c.callPrimary, c.callFallback);
        const std::size_t before = server.RequestCount();

        const auto outcome = client.CreateThing(request);

        if (c.sentToken == nullptr) {
            // The first outcome, a second call with the same request and a call with a copy are
            // checked alike, so a refusal leaves nothing behind that would let a later call
            // through.
            for (const auto& refused : {outcome, client.CreateThing(request), client.CreateThing(CreateThingRequest(request))}) {
                ASSERT_FALSE(refused.IsSuccess());
                EXPECT_EQ(refused.GetError().GetErrorType(), KitchenSinkJsonErrors::MISSING_PARAMETER);
                EXPECT_EQ(refused.GetError().GetMessage(),
                          "The request has no client token (no cryptographic random source was available when it "
                          "was built): set a client token or build the request again");
                EXPECT_FALSE(refused.GetError().ShouldRetry());
            }
            // Unchanged after all three calls: the refusal comes before sending, even though
            // retries are on and the server would have answered with success.
            EXPECT_EQ(server.RequestCount(), before);
            continue;
        }
        ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
        // Exactly one request, since the first attempt was answered and there was nothing to
        // retry.
        ASSERT_EQ(server.RequestCount(), before + 1);
        // For the empty token the expected body still has the key, with "" as its value.
        EXPECT_EQ(Parse(server.LastRequest().body).View().WriteCompact(),
                  std::string(R"({"name":"n","clientToken":")") + c.sentToken + R"("})");
    }
}
