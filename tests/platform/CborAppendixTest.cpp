// The encoding examples of the CBOR standard's Appendix A, decoded with our decoder and, where the
// standard's encoding is the shortest definite form, re-encoded with our encoder.
#include <gtest/gtest.h>

#include <vexa/kivo/cbor/Cbor.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;
using Json = nlohmann::ordered_json;

namespace {

// One example of the suite. bytes is derived from hex, and entry keeps the whole JSON object
// because the expected value is looked up later under "decoded" or "diagnostic".
struct Vector {
    std::string hex;
    std::vector<std::uint8_t> bytes;
    bool roundtrip;
    Json entry;
};

// Reads the examples once for the whole suite. A file that cannot be opened is recorded as a
// failure and gives an empty list, which the size check in the first test also rejects. at()
// throws when an entry lacks "hex" or "roundtrip".
std::vector<Vector> LoadVectors() {
    std::ifstream file(VEXA_TESTDATA_DIR "/cbor-appendix-a/appendix_a.json");
    EXPECT_TRUE(file.good());
    std::vector<Vector> vectors;
    if (!file) return vectors;
    for (const Json& entry : Json::parse(file)) {
        Vector v{entry.at("hex").get<std::string>(), {}, entry.at("roundtrip").get<bool>(), entry};
        // Two hex digits make one byte, so "f818" becomes 0xf8, 0x18. Writing the bound as i + 1 <
        // size avoids the unsigned wrap that size - 1 would have on an empty string.
        for (std::size_t i = 0; i + 1 < v.hex.size(); i += 2)
            v.bytes.push_back(static_cast<std::uint8_t>(std::stoul(v.hex.substr(i, 2), nullptr, 16)));
        vectors.push_back(std::move(v));
    }
    return vectors;
}

std::string Text(ByteCursor cursor) { return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len); }

// Decoded item as JSON, the form the vectors give when JSON can hold the value. Bignums (tags 2
// and 3) become doubles, as a JSON reader turns such large literals into doubles too.
Json ToJson(CborDecoder& d) {
    // The kind is only peeked, so the matching Pop call below still finds the item. Each case must
    // consume exactly its own item, because the recursive calls and the callers go on from where
    // the decoder stands.
    auto kind = d.PeekType();
    if (!kind) return "<no item>";
    switch (*kind) {
        case CborType::UInt: return *d.PopNextUnsignedIntVal();
        case CborType::NegInt: {
            // CBOR stores a negative integer as n with the value -1 - n: n = 0 is -1, and n = 2^63
            // - 1 is the lowest int64. A larger n does not fit int64 and becomes a double, which
            // is also what the JSON parser makes of such a literal.
            const std::uint64_t n = *d.PopNextNegativeIntVal();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return -1 - static_cast<std::int64_t>(n);
            return -1.0 - static_cast<double>(n);
        }
        case CborType::Float: return *d.PopNextFloatVal();
        case CborType::Bool: return *d.PopNextBooleanVal();
        case CborType::Null: d.PopNextNullVal(); return nullptr;
        case CborType::Text: return Text(*d.PopNextTextVal());
        case CborType::IndefTextStart: {
            // Steps over the start marker alone; the chunks after it are ordinary text items,
            // joined until another kind turns up.
            d.ConsumeNextSingleElement();
            std::string joined;
            while (d.PeekType() == CborType::Text) joined += Text(*d.PopNextTextVal());
            EXPECT_TRUE(d.ConsumeNextSingleElement());  // the break
            return joined;
        }
        case CborType::ArrayStart:
        case CborType::IndefArrayStart: {
            Json array = Json::array();
            if (*kind == CborType::ArrayStart) {
                for (std::uint64_t n = *d.PopNextArrayStart(); n > 0; --n) array.push_back(ToJson(d));
            } else {
                // An indefinite array has no count, so the loop runs to the break, which the call
                // after it consumes. The HasFailed test is needed as well, since an empty peek
                // never equals Break and the loop could not end on bad input.
                d.ConsumeNextSingleElement();
                while (d.PeekType() != CborType::Break && !d.HasFailed()) array.push_back(ToJson(d));
                d.ConsumeNextSingleElement();
            }
            return array;
        }
        case CborType::MapStart:
        case CborType::IndefMapStart: {
            Json object = Json::object();
            // The maximum stands for "no limit": an indefinite map ends at its break, a definite
            // one when the count reaches zero.
            std::uint64_t pairs = std::numeric_limits<std::uint64_t>::max();
            if (*kind == CborType::MapStart) pairs = *d.PopNextMapStart();
            else d.ConsumeNextSingleElement();
            for (; pairs > 0 && d.PeekType() != CborType::Break && !d.HasFailed(); --pairs) {
                // The key is popped in its own statement so that it is read before the value. If
                // no text can be popped, the key falls back to an empty string instead of
                // dereferencing an empty optional.
                const std::string key = Text(d.PopNextTextVal().value_or(ByteCursor{}));
                object[key] = ToJson(d);
            }
            // Only an indefinite map has a closing break; consuming an element after a definite
            // one would swallow the next item of the enclosing container.
            if (*kind == CborType::IndefMapStart) d.ConsumeNextSingleElement();
            return object;
        }
        case CborType::Tag: {
            const std::uint64_t tag = *d.PopNextTagVal();
            EXPECT_TRUE(tag == 2 || tag == 3) << "tag " << tag;
            const ByteCursor magnitude = d.PopNextBytesVal().value_or(ByteCursor{});
            double value = 0;
            // The magnitude is big-endian: bytes 01 00 give 1, then 1 * 256 + 0 = 256. Tag 3 means
            // -1 - magnitude, and for large values the -1 is lost in rounding, just as in the
            // parsed literal.
            for (std::size_t i = 0; i < magnitude.len; ++i) value = value * 256 + magnitude.ptr[i];
            return tag == 3 ? -1 - value : value;
        }
        default:
            ADD_FAILURE() << "unexpected kind " << static_cast<int>(*kind);
            // Skips the item with its whole content, so that one unexpected kind does not shift
            // everything read after it.
            d.ConsumeNextWholeDataItem();
            return nullptr;
    }
}

// Gives the shortest decimal text that reads back as the same double. For 1.1, precision 1 gives
// "1", which differs, and precision 2 gives "1.1", which matches; 17 digits are enough for any
// double. NaN needs its early return because it never compares equal to itself.
std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char text[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// Byte string notation: bytes 01 02 give h'0102', and no bytes give h''. pair holds two digits and
// the terminator.
std::string Hex(ByteCursor bytes) {
    std::string out = "h'";
    char pair[3];
    for (std::size_t i = 0; i < bytes.len; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes.ptr[i]);
        out += pair;
    }
    return out + "'";
}

// Decoded item in the diagnostic notation of the standard, for the vectors that JSON cannot hold.
std::string ToDiagnostic(CborDecoder& d) {
    auto kind = d.PeekType();
    if (!kind) return "<no item>";
    // Shared by arrays, maps and chunked strings, definite or not. With pairs set, one step of
    // count covers a key and its value, read in that order.
    auto items = [&d](const char* open, const char* close, bool pairs) {
        std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
        std::string out = open;
        const auto start = *d.PeekType();
        if (start == CborType::ArrayStart) count = *d.PopNextArrayStart();
        else if (start == CborType::MapStart) count = *d.PopNextMapStart();
        else d.ConsumeNextSingleElement();
        for (bool first = true; count > 0 && d.PeekType() != CborType::Break && !d.HasFailed(); --count, first = false) {
            out += first ? "" : ", ";
            out += ToDiagnostic(d);
            if (pairs) out += ": " + ToDiagnostic(d);
        }
        // A definite container read to its end leaves count at 0. An indefinite one stops at the
        // break with count still near the maximum, so [_ 1, 2] ends at maximum - 2.
        if (count != 0) d.ConsumeNextSingleElement();  // the break of an indefinite item
        return out + close;
    };
    switch (*kind) {
        case CborType::UInt: return std::to_string(*d.PopNextUnsignedIntVal());
        case CborType::NegInt: {
            const std::uint64_t n = *d.PopNextNegativeIntVal();
            // The printed magnitude is n + 1, so n = 9 gives "-10". At the largest n that sum
            // would wrap to 0, hence the spelled-out text.
            return n == std::numeric_limits<std::uint64_t>::max() ? "-18446744073709551616" : "-" + std::to_string(n + 1);
        }
        case CborType::Float: return Number(*d.PopNextFloatVal());
        case CborType::Bytes: return Hex(*d.PopNextBytesVal());
        case CborType::Text: return "\"" + Text(*d.PopNextTextVal()) + "\"";
        case CborType::IndefBytesStart:
        case CborType::IndefTextStart: return items("(_ ", ")", false);
        case CborType::ArrayStart: return items("[", "]", false);
        case CborType::IndefArrayStart: return items("[_ ", "]", false);
        case CborType::MapStart: return items("{", "}", true);
        case CborType::IndefMapStart: return items("{_ ", "}", true);
        case CborType::Tag: {
            const std::uint64_t tag = *d.PopNextTagVal();
            return std::to_string(tag) + "(" + ToDiagnostic(d) + ")";
        }
        case CborType::Bool: return *d.PopNextBooleanVal() ? "true" : "false";
        case CborType::Null: d.PopNextNullVal(); return "null";
        case CborType::Undefined: d.PopNextUndefinedVal(); return "undefined";
        case CborType::Simple: return "simple(" + std::to_string(*d.PopNextSimpleVal()) + ")";
        case CborType::Break: break;
    }
    // Reached only for a break where an item was expected; it is consumed so that the decoder
    // still moves forward.
    d.ConsumeNextSingleElement();
    return "<break>";
}

// Re-encodes one definite item; false when it holds what the encoder never writes.
bool Transcode(CborDecoder& d, CborEncoder& e) {
    auto kind = d.PeekType();
    if (!kind) return false;
    switch (*kind) {
        case CborType::UInt: e.WriteUInt(*d.PopNextUnsignedIntVal()); return true;
        // The raw n passes straight from decoder to encoder, so the full range down to -2^64
        // survives without a signed conversion.
        case CborType::NegInt: e.WriteNegInt(*d.PopNextNegativeIntVal()); return true;
        // The value travels as a plain number without its encoded width, so matching the original
        // bytes depends on the width the encoder picks.
        case CborType::Float: e.WriteFloat(*d.PopNextFloatVal()); return true;
        case CborType::Bytes: e.WriteBytes(*d.PopNextBytesVal()); return true;
        case CborType::Text: e.WriteText(*d.PopNextTextVal()); return true;
        case CborType::Bool: e.WriteBool(*d.PopNextBooleanVal()); return true;
        case CborType::Null: d.PopNextNullVal(); e.WriteNull(); return true;
        case CborType::Undefined: d.PopNextUndefinedVal(); e.WriteUndefined(); return true;
        // A tag is only a prefix: its head is written first, then the item it applies to is
        // transcoded.
        case CborType::Tag: e.WriteTag(*d.PopNextTagVal()); return Transcode(d, e);
        case CborType::ArrayStart:
        case CborType::MapStart: {
            const bool map = *kind == CborType::MapStart;
            const std::uint64_t count = map ? *d.PopNextMapStart() : *d.PopNextArrayStart();
            map ? e.WriteMapStart(count) : e.WriteArrayStart(count);
            // A map of 2 pairs holds 4 items, alternating key and value, and copying them in
            // sequence keeps that order. A false from a nested item leaves the encoder with
            // partial output, so the caller must not use it.
            for (std::uint64_t i = 0; i < (map ? 2 * count : count); ++i)
                if (!Transcode(d, e)) return false;
            return true;
        }
        default: return false;  // indefinite items and bare simple values
    }
}

// The vectors are loaded once before the first test and shared; the tests only read them.
class AppendixA : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_vectors = LoadVectors(); }
    static std::vector<Vector> s_vectors;
};
std::vector<Vector> AppendixA::s_vectors;

// RFC 8949 (section 3.3) made a two-byte simple value below 32 not well-formed; the examples
// predate that rule and still list simple(24) as 0xF818.
const std::set<std::string> kNoLongerWellFormed = {"f818"};

TEST_F(AppendixA, EveryExampleIsOneWholeItemWithTheStatedValue) {
    // ASSERT stops here, so that an empty or cut-off list cannot pass by looping over nothing.
    ASSERT_GT(s_vectors.size(), 80u);
    for (const Vector& v : s_vectors) {
        SCOPED_TRACE(v.hex);
        CborDecoder skipper(ByteCursorFromArray(v.bytes.data(), v.bytes.size()));
        if (kNoLongerWellFormed.count(v.hex)) {
            // A rejected item must report Malformed and leave the cursor where it was, with the
            // full length still remaining.
            EXPECT_FALSE(skipper.ConsumeNextWholeDataItem());
            EXPECT_EQ(skipper.LastError(), CborErrorCode::Malformed);
            EXPECT_EQ(skipper.GetRemainingLength(), v.bytes.size());
            continue;
        }
        EXPECT_TRUE(skipper.ConsumeNextWholeDataItem());
        EXPECT_EQ(skipper.GetRemainingLength(), 0u);
        EXPECT_EQ(skipper.LastError(), CborErrorCode::None);

        // A fresh decoder, because skipping has already consumed the first one. This pass checks
        // the value, the other only the item's extent.
        CborDecoder reader(ByteCursorFromArray(v.bytes.data(), v.bytes.size()));
        if (v.entry.contains("decoded"))
            EXPECT_EQ(ToJson(reader), v.entry["decoded"]);
        else
            EXPECT_EQ(ToDiagnostic(reader), v.entry["diagnostic"].get<std::string>());
        EXPECT_EQ(reader.GetRemainingLength(), 0u);
        EXPECT_EQ(reader.LastError(), CborErrorCode::None);
    }
}

TEST_F(AppendixA, ShortestFormExamplesReEncodeToTheSameBytes) {
    // The encoder writes no bare simple values (nothing in the protocol needs them).
    const std::set<std::string> noWriter = {"f0", "f8ff"};
    std::size_t reEncoded = 0;
    for (const Vector& v : s_vectors) {
        // Left out are examples not in shortest definite form, those the encoder has no call for,
        // and those the decoder rejects.
        if (!v.roundtrip || noWriter.count(v.hex) || kNoLongerWellFormed.count(v.hex)) continue;
        SCOPED_TRACE(v.hex);
        CborDecoder d(ByteCursorFromArray(v.bytes.data(), v.bytes.size()));
        CborEncoder e(ApiAllocator());
        ASSERT_TRUE(Transcode(d, e));
        const ByteCursor out = e.GetEncodedData();
        EXPECT_EQ(std::vector<std::uint8_t>(out.ptr, out.ptr + out.len), v.bytes);
        ++reEncoded;
    }
    // Guards against the filter above skipping so many examples that the test proves little.
    EXPECT_GT(reEncoded, 60u);
}

}  // namespace
