// The RPC-v2 CBOR kitchen-sink library: every type and option of the model format that CBOR
// carries, generated from generator/tests/models/kitchensink-cbor.json. Round trips in both CBOR
// encodings (definite, and indefinite with chunked strings), hand-made inputs for the reading
// rules, then one call per feature through libcurl to a local server.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/StreliaWebServiceResult.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kitchensinkcbor/KitchenSinkCborClient.h>
#include <vexa/kitchensinkcbor/KitchenSinkCborClientConfiguration.h>
#include <vexa/kitchensinkcbor/model/CreateThingRequest.h>
#include <vexa/kitchensinkcbor/model/Everything.h>
#include <vexa/kitchensinkcbor/model/ForgetRequest.h>
#include <vexa/kitchensinkcbor/model/GetTreeRequest.h>
#include <vexa/kitchensinkcbor/model/NotFoundException.h>
#include <vexa/kitchensinkcbor/model/PutEverythingRequest.h>
#include <vexa/kitchensinkcbor/model/PutEverythingResult.h>
#include <vexa/kitchensinkcbor/model/TouchRequest.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/runtime/SensitiveString.h>

#include "CborNotation.h"
#include "GeneratedTokens.h"
#include "LocalHttpServer.h"
#include "LostAnswers.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Vexa::KitchenSinkCbor;
using namespace Vexa::KitchenSinkCbor::Model;
using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;
using VexaTest::Hex;
using VexaTest::Response;

namespace {

// ---- Raw CBOR building and re-encoding ---------------------------------------------------------

std::string Head(int major, std::uint64_t argument) {
    std::string out;
    const auto m = static_cast<char>(major << 5);
    if (argument < 24) return std::string(1, static_cast<char>(m | argument));
    int bytes = argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffffULL ? 4 : 8;
    out += static_cast<char>(m | (bytes == 1 ? 24 : bytes == 2 ? 25 : bytes == 4 ? 26 : 27));
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((argument >> (8 * i)) & 0xff);
    return out;
}
std::string UInt(std::uint64_t v) { return Head(0, v); }
std::string Neg(long long v) { return Head(1, static_cast<std::uint64_t>(-(v + 1))); }
std::string Text(const std::string& s) { return Head(3, s.size()) + s; }
std::string Bytes(const std::string& s) { return Head(2, s.size()) + s; }
std::string Float(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    std::string out = "\xfb";
    for (int i = 7; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
    return out;
}
std::string Map(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = Head(5, entries.size());
    for (const auto& e : entries) out += Text(e.first) + e.second;
    return out;
}
std::string Array(const std::vector<std::string>& items) {
    std::string out = Head(4, items.size());
    for (const auto& i : items) out += i;
    return out;
}

// Rewrites definite CBOR as indefinite: every map and array becomes indefinite, every text and
// byte string value becomes two chunks (map keys and enumeration names stay definite texts, as
// readers require); other items are copied.
class Indefinite {
public:
    // Texts in `keep` stay definite too (enumeration names are read from definite texts only).
    explicit Indefinite(const std::string& in, std::set<std::string> keep = {"RED", "GREEN", "dark-blue"})
        : m_in(in), m_keep(std::move(keep)) {}
    std::string All() {
        std::string out;
        while (m_pos < m_in.size()) out += Item();
        return out;
    }

private:
    std::uint64_t Argument(int info) {
        if (info < 24) return static_cast<std::uint64_t>(info);
        const int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : 8;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(m_in[m_pos++]);
        return v;
    }
    std::string Item(bool key = false) {
        const std::size_t start = m_pos;
        const auto initial = static_cast<unsigned char>(m_in[m_pos++]);
        const int major = initial >> 5, info = initial & 31;
        const std::uint64_t arg = Argument(info);
        switch (major) {
            case 2:
            case 3: {
                const std::string body = m_in.substr(m_pos, arg);
                if (key || (major == 3 && m_keep.count(body))) {
                    m_pos += arg;
                    return m_in.substr(start, m_pos - start);
                }
                m_pos += arg;
                const std::size_t half = body.size() / 2;
                return std::string(1, static_cast<char>((major << 5) | 31)) + Head(major, half) + body.substr(0, half) +
                       Head(major, body.size() - half) + body.substr(half) + "\xff";
            }
            case 4:
            case 5: {
                std::string out(1, static_cast<char>((major << 5) | 31));
                for (std::uint64_t i = 0; i < arg * (major == 5 ? 2 : 1); ++i) out += Item(major == 5 && i % 2 == 0);
                return out + "\xff";
            }
            case 6: {
                const std::string head = m_in.substr(start, m_pos - start);
                return head + Item();
            }
            default:
                return m_in.substr(start, m_pos - start);
        }
    }
    const std::string& m_in;
    const std::set<std::string> m_keep;
    std::size_t m_pos = 0;
};

std::shared_ptr<Vexa::Kivo::Cbor::CborDecoder> Decoder(const std::string& bytes) {
    return std::make_shared<Vexa::Kivo::Cbor::CborDecoder>(bytes);
}

template <typename T>
std::string Encode(const T& value) {
    Vexa::Kivo::Cbor::CborEncoder encoder(Vexa::Kivo::ApiAllocator());
    value.CborEncode(encoder);
    const auto data = encoder.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(data.ptr), data.len);
}

Leaf MakeLeaf(const std::string& name, int size) { return Leaf().WithName(name).WithSize(size).WithTags({"t"}); }

Everything Full() {
    const unsigned char bytes[] = {0, 1, 0xfe, 0xff};
    Everything e;
    e.SetText(std::string("nul\0inside", 10));
    e.SetCount(-2147483647 - 1);
    e.SetBig(-9223372036854775807LL - 1);
    e.SetRatio(-0.1);
    e.SetFlag(true);
    e.SetWhen(DateTime::FromEpochSeconds(-86401));  // before 1970
    e.SetWhenEpoch(DateTime::FromEpochSeconds(4102444800LL));
    e.SetPayload(Vexa::Utils::ByteBuffer(bytes, sizeof bytes));
    e.SetSecret(Vexa::Utils::CryptoBuffer(bytes, sizeof bytes));
    e.SetPassword("p4ssw0rd-long-enough-to-live-outside-the-inline-buffer");
    e.SetColour(Colour::dark_blue);
    e.SetInts({-1, 0, 2147483647});
    e.SetDoubles({1.5, -2.0});
    e.SetLongs({9223372036854775807LL, -1});
    e.SetListOfLists({{"a"}, {}});
    e.SetListOfMaps({{{"k", "v"}, {"a", "b"}}});
    e.SetMapOfLists({{"z", {"1"}}, {"a", {}}});
    e.SetMapToDouble({{"x", 0.25}});
    e.SetLeaves({MakeLeaf("l", 1)});
    e.SetLeafGrid({{MakeLeaf("g", 2)}, {}});
    e.SetLeafMap({{"b", MakeLeaf("b", 2)}, {"a", Leaf()}});
    e.SetColourLeaves({{Colour::GREEN, MakeLeaf("green", 3)}});
    e.SetMapOfListOfMaps({{"m", {{{"x", "y"}}}}});
    e.SetStamps({DateTime::FromEpochSeconds(0)});
    e.SetColours({Colour::RED});
    e.SetBlobs({Vexa::Utils::ByteBuffer(bytes, 1)});
    e.SetTree(Tree().WithValue("root").WithChildren({Tree().WithValue("kid").WithNext(Tree().WithValue("n"))}));
    e.SetPing(Ping().WithLabel("p").WithPong(Pong().WithPings({{"k", Ping().WithLabel("deep")}})));
    return e;
}

}  // namespace

TEST(KitchenSinkCborModel, EveryMemberSurvivesBothEncodings) {
    const std::string definite = Encode(Full());
    const std::string indefinite = Indefinite(definite).All();
    ASSERT_NE(definite, indefinite);
    for (const std::string* bytes : {&definite, &indefinite}) {
        SCOPED_TRACE(bytes == &definite ? "definite" : "indefinite");
        const auto decoder = Decoder(*bytes);
        const Everything read(decoder);
        EXPECT_EQ(Hex(Encode(read)), Hex(definite));
        EXPECT_EQ(read.GetText(), std::string("nul\0inside", 10));
        EXPECT_EQ(read.GetBig(), -9223372036854775807LL - 1);
        EXPECT_EQ(read.GetWhen().Seconds(), -86401);
        EXPECT_EQ(read.GetPassword(), "p4ssw0rd-long-enough-to-live-outside-the-inline-buffer");
        ASSERT_EQ(read.GetSecret().GetLength(), 4u);
        EXPECT_EQ(read.GetSecret()[3], 0xff);
        EXPECT_EQ(read.GetLeafGrid().at(0).at(0).GetName(), "g");
        EXPECT_EQ(read.GetPing().GetPong().GetPings().at("k").GetLabel(), "deep");
        EXPECT_EQ(read.GetTree().GetChildren().at(0).GetNext().GetValue(), "n");
    }
    // Maps are written in ascending key order; timestamps are tag 1 and whole seconds.
    EXPECT_NE(definite.find(Text("leafMap") + Head(5, 2) + Text("a")), std::string::npos);
    EXPECT_NE(definite.find(Text("when") + "\xc1" + Neg(-86401)), std::string::npos);
}

TEST(KitchenSinkCborModel, ReadingRules) {
    // Integer items for doubles, numbers out of range and items of the wrong kind: each member
    // takes what it can and the rest of the map is still read.
    const std::string input = Map({{"ratio", UInt(12)},
                                   {"doubles", Array({Neg(-3), Float(0.5), Text("x"), UInt(7)})},
                                   {"count", UInt(1ULL << 40)},
                                   {"ints", Array({UInt(1), Neg(-2147483649LL), Neg(-2)})},
                                   {"flag", Map({{"nested", Array({UInt(1)})}})},
                                   {"text", Text("after")}});
    const Everything e(Decoder(input));
    EXPECT_EQ(e.GetRatio(), 12.0);
    EXPECT_EQ(e.GetDoubles(), (std::vector<double>{-3.0, 0.5, 7.0}));
    EXPECT_EQ(e.GetCount(), 0);  // out of the 32-bit range: left as it was
    EXPECT_EQ(e.GetInts(), (std::vector<int>{1, -2}));
    EXPECT_EQ(e.GetText(), "after");

    // Lists are appended to; per map key a fresh value replaces the held one.
    Everything held;
    held.SetLeaves({MakeLeaf("old", 1)});
    held.SetMapOfListOfMaps({{"k", {{{"old", "1"}}, {{"old", "2"}}}}, {"other", {}}});
    held.SetLeafMap({{"a", MakeLeaf("old", 1)}});
    held = Decoder(Map({{"leaves", Array({Map({{"name", Text("new")}})})},
                        {"mapOfListOfMaps", Map({{"k", Array({Map({{"new", Text("3")}})})}})},
                        {"leafMap", Map({{"a", Map({{"size", UInt(5)}})}})}}));
    ASSERT_EQ(held.GetLeaves().size(), 2u);
    EXPECT_EQ(held.GetLeaves()[1].GetName(), "new");
    ASSERT_EQ(held.GetMapOfListOfMaps().at("k").size(), 1u);
    EXPECT_EQ(held.GetMapOfListOfMaps().at("k")[0].at("new"), "3");
    EXPECT_EQ(held.GetMapOfListOfMaps().count("other"), 1u);
    EXPECT_FALSE(held.GetLeafMap().at("a").NameHasBeenSet());
    EXPECT_EQ(held.GetLeafMap().at("a").GetSize(), 5);

    // A secret in chunks, a chunk of the wrong kind ending it, and an empty secret.
    const Everything chunked(Decoder(Map({{"secret", "\x5f" + Bytes("ab") + Bytes("") + Bytes("c") + "\xff"},
                                          {"payload", "\x5f" + Bytes("x") + Text("y") + "\xff"},
                                          {"text", Text("still")}})));
    ASSERT_EQ(chunked.GetSecret().GetLength(), 3u);
    EXPECT_EQ(chunked.GetSecret()[2], 'c');
    const Everything empty(Decoder(Map({{"secret", Bytes("")}})));
    EXPECT_EQ(empty.GetSecret().GetLength(), 0u);
    EXPECT_EQ(empty.GetSecret().GetUnderlyingData(), nullptr);
    // Many small chunks are gathered in linear time (a hostile body cannot stall the reader).
    std::string many = "\x5f";
    for (int i = 0; i < 200000; ++i) many += Bytes(std::string(1, static_cast<char>(i)));
    const Everything gatheredMany(Decoder(Map({{"secret", many + "\xff"}})));
    ASSERT_EQ(gatheredMany.GetSecret().GetLength(), 200000u);
    EXPECT_EQ(gatheredMany.GetSecret()[199999], static_cast<unsigned char>(199999 & 0xff));
    // A buffer built from no storage is empty and written as the empty byte string.
    Everything claims;
    claims.SetSecret(Vexa::Utils::CryptoBuffer(nullptr, 8));
    EXPECT_EQ(Hex(Encode(claims)), Hex(Map({{"secret", Bytes("")}})));
}

TEST(KitchenSinkCborModel, ValuesCutByAnErrorKeepWhatWasRead) {
    // A list element, map value or recursive member whose reading ends at a decoder error is kept
    // with what was read before it; the reading of the enclosing map ends there ("big" is not read).
    const std::string damagedText = Head(3, 255) + "a";  // announces 255 bytes, has one
    const std::string cutLeaf = Map({{"name", Text("cut")}, {"size", damagedText}});
    const struct {
        const char* key;
        std::string value;
        std::function<void(const Everything&)> check;
    } cases[] = {
        {"leaves", Array({Map({{"name", Text("whole")}}), cutLeaf}),
         [](const Everything& e) {
             ASSERT_EQ(e.GetLeaves().size(), 2u);
             EXPECT_EQ(e.GetLeaves()[1].GetName(), "cut");
             EXPECT_TRUE(e.GetLeaves()[1].SizeHasBeenSet());
         }},
        {"leafGrid", Array({Array({cutLeaf})}),
         [](const Everything& e) {
             ASSERT_EQ(e.GetLeafGrid().size(), 1u);
             ASSERT_EQ(e.GetLeafGrid()[0].size(), 1u);
             EXPECT_EQ(e.GetLeafGrid()[0][0].GetName(), "cut");
         }},
        {"leafMap", Map({{"a", Map({})}, {"b", cutLeaf}}),
         [](const Everything& e) {
             ASSERT_EQ(e.GetLeafMap().count("b"), 1u);
             EXPECT_EQ(e.GetLeafMap().at("b").GetName(), "cut");
         }},
        {"colourLeaves", Map({{"RED", cutLeaf}}),
         [](const Everything& e) {
             ASSERT_EQ(e.GetColourLeaves().count(Colour::RED), 1u);
             EXPECT_EQ(e.GetColourLeaves().at(Colour::RED).GetName(), "cut");
         }},
        {"tree", Map({{"value", Text("root")}, {"next", Map({{"value", Text("n")}, {"children", damagedText}})}}),
         [](const Everything& e) {
             ASSERT_TRUE(e.GetTree().NextHasBeenSet());
             EXPECT_EQ(e.GetTree().GetNext().GetValue(), "n");
             EXPECT_TRUE(e.GetTree().GetNext().ChildrenHasBeenSet());
         }},
        {"listOfLists", Array({Array({Text("t"), "\x7f" + Text("u") + damagedText})}),
         [](const Everything& e) { EXPECT_EQ(e.GetListOfLists(), (std::vector<std::vector<std::string>>{{"t", "u"}})); }},
        {"blobs", Array({"\x5f" + Bytes("x") + Head(2, 255) + "a"}),
         [](const Everything& e) {
             ASSERT_EQ(e.GetBlobs().size(), 1u);
             EXPECT_EQ(e.GetBlobs()[0], Vexa::Utils::ByteBuffer(reinterpret_cast<const unsigned char*>("x"), 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Everything e(Decoder(Map({{c.key, c.value}, {"big", UInt(3)}})));
        c.check(e);
        EXPECT_FALSE(e.BigHasBeenSet());
    }
    // An element that the reader refuses before taking anything (nesting past the bound) is not
    // appended, and the decoder is left failed.
    std::string deep = Head(5, 0);
    for (int i = 0; i < Vexa::Cbor::kMaxModelDepth + 1; ++i) deep = Map({{"children", Array({deep})}});
    const Tree tree(Decoder(deep));
    const Tree* level = &tree;
    int depth = 1;
    while (!level->GetChildren().empty()) {
        level = &level->GetChildren()[0];
        ++depth;
    }
    EXPECT_EQ(depth, Vexa::Cbor::kMaxModelDepth);
    EXPECT_TRUE(level->ChildrenHasBeenSet());
}

TEST(KitchenSinkCborModel, DeepInputIsRefusedWithoutCrashing) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += Head(5, 1) + Text("next");
    deep += Head(5, 0);
    const Tree tree(Decoder(deep));  // bounded: no stack overflow
    int depth = 0;
    for (const Tree* t = &tree; t->NextHasBeenSet(); t = &t->GetNext()) ++depth;
    EXPECT_LT(depth, 100);
}

TEST(KitchenSinkCborModel, KeysSelectMembersByEveryByte) {
    // Keys are compared where they stand in the input: one of a member's length with other bytes,
    // a prefix, a longer key, a NUL inside or after, and a key in chunks all miss, and their values
    // are skipped whole; the members around them are still read.
    const std::string chunkedKey = "\x7f" + Text("te") + Text("xt") + "\xff";
    const std::string pairs = Map({{"texT", Text("wrong case")},
                                   {"tex", Text("prefix")},
                                   {"texts", Text("longer")},
                                   {std::string("text\0", 5), Text("nul after")},
                                   {std::string("te\0t", 4), Text("nul inside")},
                                   {"flag", Head(7, 21)},  // true: a member of the same length
                                   {"ping", Map({{"label", Text("p")}})}})
                                  .substr(1) +
                              chunkedKey + Text("chunked") + Text("text") + Text("right");
    // Nine pairs, in a definite map and in an indefinite one.
    for (const std::string& input : {Head(5, 9) + pairs, "\xbf" + pairs + "\xff"}) {
        SCOPED_TRACE(Hex(input.substr(0, 1)));
        const Everything e(Decoder(input));
        EXPECT_EQ(e.GetText(), "right");
        EXPECT_TRUE(e.GetFlag());
        EXPECT_EQ(e.GetPing().GetLabel(), "p");
        EXPECT_FALSE(e.CountHasBeenSet());
    }
}

TEST(KitchenSinkCborModel, EnumerationNamesReadInPlaceMapAsTheirTexts) {
    // The mapper over bytes answers what the mapper over a string answers, for known names, near
    // misses and unknown names alike (the latter go to the overflow container).
    const std::string names[] = {"RED", "GREEN", "dark-blue", "", "RE", "REDD", "dark-bluE", std::string("RED\0", 4),
                                 "BLUE"};
    for (const std::string& name : names) {
        SCOPED_TRACE(Hex(name));
        EXPECT_EQ(ColourMapper::GetColourForName(name.data(), name.size()), ColourMapper::GetColourForName(name));
    }
    const Everything e(Decoder(Map({{"colours", Array({Text("GREEN"), Text(std::string("RED\0", 4)), UInt(1),
                                                       Text("dark-blue")})},
                                    {"colour", Text("RED")},
                                    {"colourLeaves", Map({{"GREEN", Map({{"name", Text("g")}})}})}})));
    ASSERT_EQ(e.GetColours().size(), 3u);  // the integer is no name
    EXPECT_EQ(e.GetColours()[0], Colour::GREEN);
    EXPECT_NE(e.GetColours()[1], Colour::RED);
    EXPECT_EQ(e.GetColours()[2], Colour::dark_blue);
    EXPECT_EQ(e.GetColour(), Colour::RED);
    EXPECT_EQ(e.GetColourLeaves().at(Colour::GREEN).GetName(), "g");
}

TEST(KitchenSinkCborModel, CountsBeyondTheInputAreRefusedBeforeAnythingIsReserved) {
    const struct {
        const char* what;
        std::string value;
    } cases[] = {
        {"list of integers", Head(4, 0xFFFFFFFFULL) + UInt(1)},
        {"list of structures", Head(4, 1ULL << 40) + Head(5, 0)},
        {"list of lists", Array({Head(4, 0xFFFFFFFFFFFFFFFFULL)}) + Head(5, 0)},
        {"map", Head(5, 1ULL << 33) + Text("k")},
    };
    const char* const keys[] = {"ints", "leaves", "leafGrid", "mapOfLists"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto decoder = Decoder(Map({{"text", Text("before")}, {keys[i], cases[i].value}, {"big", UInt(3)}}));
        const Everything e(decoder);  // the decoder refuses the count before any room is reserved
        EXPECT_EQ(e.GetText(), "before");
        EXPECT_TRUE(e.GetInts().empty() && e.GetLeaves().empty() && e.GetMapOfLists().empty());
        EXPECT_EQ(e.GetBig(), 0);  // the reading ended at the refused count
        EXPECT_EQ(decoder->LastError(), Vexa::Kivo::Cbor::CborErrorCode::Truncated);
    }
    // A count the input can hold, of elements that are not structures: each is skipped whole and
    // the list stays empty; the map reads on.
    std::string skipped = Head(4, 300);
    for (int i = 0; i < 300; ++i) skipped += UInt(static_cast<std::uint64_t>(i % 24));
    const Everything e(Decoder(Map({{"leaves", skipped}, {"big", UInt(3)}})));
    EXPECT_TRUE(e.GetLeaves().empty());
    EXPECT_TRUE(e.LeavesHasBeenSet());
    EXPECT_EQ(e.GetBig(), 3);
}

TEST(KitchenSinkCborModel, BodiesThatAreNotOneItemAreNotRead) {
    // A result reads only a body that is exactly one well-formed item: trailing bytes, a truncated
    // item or a malformed one leave every member unset.
    const std::string good = Map({{"total", UInt(7)}});
    const std::string bodies[] = {good + std::string(1, '\0'), good + Text("x"), good.substr(0, good.size() - 1),
                                  Head(5, 1) + Text("total") + "\x1c"};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(Hex(body));
        const Vexa::Utils::Cbor::CborValue value(body);
        EXPECT_FALSE(value.WasParseSuccessful());
        const PutEverythingResult result(
            Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>(value, {}, 200));
        EXPECT_FALSE(result.TotalHasBeenSet());
    }
    const PutEverythingResult read(Vexa::StreliaWebServiceResult<Vexa::Utils::Cbor::CborValue>(
        Vexa::Utils::Cbor::CborValue(good), {}, 200));
    EXPECT_EQ(read.GetTotal(), 7);
}

TEST(KitchenSinkCborModel, SensitiveStringsWipeWhatTheyLeave) {
    using Vexa::Utils::SensitiveString;
    std::string text(40, 's');
    SensitiveString a(std::move(text));
    EXPECT_EQ(a, std::string(40, 's'));
    SensitiveString b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.Value(), std::string(40, 's'));
    std::string source(3, 'q');
    b = std::move(source);
    EXPECT_EQ(b.Value(), "qqq");
    EXPECT_TRUE(source.empty());
    // The wipe zeros the whole capacity, inline buffer included.
    std::string shortText("abc");
    const char* data = shortText.data();
    SensitiveString::Wipe(shortText);
    EXPECT_TRUE(shortText.empty());
    EXPECT_EQ(std::string(data, 3), std::string(3, '\0'));
}

namespace {

class KitchenSinkCborClientTest : public ::testing::Test {
protected:
    KitchenSinkCborClientTest() {
        KitchenSinkCborClientConfiguration config;
        config.accountId = "123456789012";  // a built-in endpoint parameter of this service
        config.region = "west-2";
        config.endpointOverride = server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.requestTimeoutMs = 10000;
        client = std::make_unique<KitchenSinkCborClient>(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr,
                                                         config);
    }

    VexaTest::LocalHttpServer server;
    std::unique_ptr<KitchenSinkCborClient> client;
};

}  // namespace

TEST_F(KitchenSinkCborClientTest, BodiesTravelBothWaysInEitherEncoding) {
    const Everything full = Full();
    const std::string answer = Map({{"everything", Encode(full)}, {"total", Neg(-5)}});
    for (const std::string& body : {answer, Indefinite(answer).All()}) {
        server.Enqueue(Response::Cbor(200, body).WithHeader("x-zelq-requestid", "rid"));
        const auto outcome = client->PutEverything(PutEverythingRequest().WithId("i").WithEverything(full));
        ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
        const auto sent = server.LastRequest();
        EXPECT_EQ(sent.path, "/service/KitchenSink/operation/PutEverything");
        EXPECT_EQ(Hex(sent.body), Hex(Map({{"id", Text("i")}, {"everything", Encode(full)}})));
        EXPECT_EQ(Hex(Encode(outcome.GetResult().GetEverything())), Hex(Encode(full)));
        EXPECT_EQ(outcome.GetResult().GetTotal(), -5);
        EXPECT_EQ(outcome.GetResult().GetRequestId(), "rid");
    }
}

TEST_F(KitchenSinkCborClientTest, ResultsWithoutBodyAndOperationsWithoutResult) {
    server.Enqueue(Response::Cbor(200, Map({{"ignored", UInt(1)}})).WithHeader("x-zelq-requestid", "rid-touch"));
    const auto touched = client->Touch(TouchRequest().WithAttachment(Vexa::Utils::CryptoBuffer(
        reinterpret_cast<const unsigned char*>("k\0y"), 3)));
    ASSERT_TRUE(touched.IsSuccess());
    EXPECT_EQ(touched.GetResult().GetHttpResponseCode(), 200);
    EXPECT_EQ(touched.GetResult().GetRequestId(), "rid-touch");
    EXPECT_EQ(Hex(server.LastRequest().body), Hex(Map({{"attachment", Bytes(std::string("k\0y", 3))}})));
    client->Touch(TouchRequest());
    EXPECT_EQ(Hex(server.LastRequest().body), Hex(Head(5, 0)));

    server.Enqueue(Response::Cbor(200, ""));
    const auto forgotten = client->Forget(ForgetRequest().WithId("x"));
    ASSERT_TRUE(forgotten.IsSuccess());
    static_assert(std::is_same<std::decay_t<decltype(forgotten.GetResult())>, Vexa::NoResult>::value,
                  "an operation without a result class returns the empty result");
}

TEST_F(KitchenSinkCborClientTest, ErrorsCarryTheirRetryWordAndModelledBody) {
    using R = Vexa::Client::RetryableType;
    const struct {
        const char* name;
        KitchenSinkCborErrors type;
        R retry;
    } cases[] = {{"ConflictException", KitchenSinkCborErrors::CONFLICT, R::NOT_RETRYABLE},
                 {"BrokenException", KitchenSinkCborErrors::BROKEN, R::RETRYABLE},
                 {"SlowDownException", KitchenSinkCborErrors::SLOWED_DOWN, R::RETRYABLE_THROTTLING},
                 {"GoneException", KitchenSinkCborErrors::GONE, R::NOT_RETRYABLE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Enqueue(Response::Cbor(400, Map({{"__type", Text(c.name)}, {"message", Text("m")}})));
        const auto outcome = client->Touch(TouchRequest());
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), c.type);
        EXPECT_EQ(outcome.GetError().GetRetryableType(), c.retry);
    }
    server.Enqueue(Response::Cbor(
        404, Map({{"__type", Text("NotFoundException")}, {"message", Text("gone")}, {"resource", Text("r")}})));
    const auto missing = client->Touch(TouchRequest());
    ASSERT_FALSE(missing.IsSuccess());
    const auto modelled = missing.GetError().GetModeledError<NotFoundException>();
    EXPECT_EQ(modelled.GetMessage(), "gone");
    EXPECT_EQ(modelled.GetResource(), "r");
}

TEST_F(KitchenSinkCborClientTest, EndpointContextParametersAndBuiltInsReachTheResolution) {
    // The rule set refuses a tenant other than "local" and names what it saw.
    const auto refused = client->PutEverything(PutEverythingRequest().WithId("i").WithTenant("t-9"));
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.GetError().GetErrorType(), KitchenSinkCborErrors::ENDPOINT_RESOLUTION_FAILURE);
    EXPECT_NE(refused.GetError().GetMessage().find("tenant [t-9] account [123456789012]"), std::string::npos)
        << refused.GetError().GetMessage();
    EXPECT_EQ(server.RequestCount(), 0u);
    server.Enqueue(Response::Cbor(200, Map({})));
    EXPECT_TRUE(client->PutEverything(PutEverythingRequest().WithId("i").WithTenant("local")).IsSuccess());
    // The context parameter is a body member all the same.
    EXPECT_EQ(Hex(server.LastRequest().body), Hex(Map({{"id", Text("i")}, {"tenant", Text("local")}})));
}

// A create whose answer is lost (the server reads it, then drops the connection) is sent three
// times with one token; a token the caller sets wins.
TEST(KitchenSinkCborClient, RetriedCreatesCarryOneToken) {
    VexaTest::LocalHttpServer server;
    KitchenSinkCborClientConfiguration config;
    config.accountId = "123456789012";
    VexaTest::LoseEveryAnswer(server, config);
    KitchenSinkCborClient client(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);

    EXPECT_FALSE(client.CreateThing(CreateThingRequest().WithName("n")).IsSuccess());
    const auto attempts = server.Requests();
    ASSERT_EQ(attempts.size(), 3u);
    // The token is the last item of the body: a text of 36 characters.
    ASSERT_GT(attempts[0].body.size(), 36u);
    const std::string token = attempts[0].body.substr(attempts[0].body.size() - 36);
    EXPECT_EQ(token[14], '4') << token;
    for (const auto& sent : attempts)
        EXPECT_EQ(Hex(sent.body), Hex(Map({{"name", Text("n")}, {"clientToken", Text(token)}})));

    EXPECT_FALSE(client.CreateThing(CreateThingRequest().WithName("n").WithClientToken("mine")).IsSuccess());
    const auto mine = server.Requests();
    ASSERT_GE(mine.size(), 6u);
    for (std::size_t i = 3; i < mine.size(); ++i)
        EXPECT_EQ(Hex(mine[i].body), Hex(Map({{"name", Text("n")}, {"clientToken", Text("mine")}})));
}

// A request built while no random source gave bytes holds no token and is refused with nothing
// sent, even once a source works again; built again, it carries a token.
TEST_F(KitchenSinkCborClientTest, ACreateWithoutAnyRandomSourceIsRefusedBeforeSending) {
    std::optional<CreateThingRequest> request;
    {
        const VexaTest::ScopedRandomSources sources(VexaTest::NoRandomBytes, VexaTest::NoRandomBytes);
        request = CreateThingRequest().WithName("n");
    }
    EXPECT_FALSE(request->ClientTokenHasBeenSet());
    // Refused even once a source gives bytes again: a token drawn for one call would not be the
    // next one's.
    const auto refused = client->CreateThing(*request);
    ASSERT_FALSE(refused.IsSuccess());
    EXPECT_EQ(refused.GetError().GetErrorType(), KitchenSinkCborErrors::MISSING_PARAMETER);
    EXPECT_NE(refused.GetError().GetMessage().find("set a client token or build the request again"), std::string::npos);
    EXPECT_EQ(server.RequestCount(), 0u);

    // Built again, it holds a token from the source.
    {
        const VexaTest::ScopedRandomSources sources(VexaTest::NoRandomBytes, VexaTest::CountingBytes);
        server.Enqueue(Response::Cbor(200, Map({})));
        ASSERT_TRUE(client->CreateThing(CreateThingRequest().WithName("n")).IsSuccess());
    }
    EXPECT_EQ(Hex(server.LastRequest().body),
              Hex(Map({{"name", Text("n")}, {"clientToken", Text(VexaTest::kCountingUuid)}})));
}
