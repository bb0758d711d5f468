/*
 * Pins the CBOR encoder to exact output bytes, and the decoder to exact values, error codes and
 * read positions, with the bytes written as hex text. Encoder cases hand a callback to Encode,
 * which runs it on a fresh encoder and copies out the result for comparison with FromHex. Decoder
 * tests mostly hold the input in a local vector, lend it to a CborDecoder through Cursor, and
 * check a call's result together with LastError and GetRemainingLength. A decoder's failure
 * sticks, so reading on after one takes a new decoder, while a failed encoder works again after
 * Reset.
 */
#include <gtest/gtest.h>

#include <vexa/kivo/cbor/Cbor.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Largest head argument. Written as a negative integer it stands for -1 - (2^64 - 1) = -2^64,
// which no 64-bit type can hold.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Hex digits, spaces ignored.
Bytes FromHex(std::string hex) {
    // Spaces go first, so that a case can group its digits by item, as in "7f 6163 6164 ff",
    // without upsetting the two-digit steps below.
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    Bytes bytes;
    // Writing the bound as i + 1 < size keeps it valid for an empty string, where size - 1 would
    // wrap. Empty text gives no bytes, which Nested relies on for shapes without a closing part. A
    // lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Copies the output, because the cursor is only a pointer and a length. The copy stays valid after
// the encoder is reset or destroyed.
Bytes Encoded(const CborEncoder& encoder) {
    const ByteCursor out = encoder.GetEncodedData();
    return Bytes(out.ptr, out.ptr + out.len);
}

// Builds a new encoder per call, so no case sees the output or failure state of another. The
// encoder dies on return, which is why the result has to be the copy made by Encoded.
Bytes Encode(const std::function<void(CborEncoder&)>& write) {
    CborEncoder encoder(ApiAllocator());
    write(encoder);
    return Encoded(encoder);
}

// The cursor carries the vector's own pointer, so the vector must outlive the decoder and stay
// unchanged. Pass a named variable declared before the decoder, not a temporary.
ByteCursor Cursor(const Bytes& bytes) { return ByteCursorFromArray(bytes.data(), bytes.size()); }
// Builds the string from the length, so NUL bytes inside the data survive the comparison.
std::string Str(ByteCursor cursor) { return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len); }

// One row of the table: the calls to make on an empty encoder, and the whole output they must
// produce.
struct EncodeCase {
    const char* name;
    std::function<void(CborEncoder&)> write;
    const char* hex;
};

TEST(CborEncoder, WritesEveryHeadInItsShortestForm) {
    // The rows sit on both sides of the points where a head grows: 23 fits in the first byte (17),
    // 24 needs one more (1818), 256 needs two (190100), 2^32 needs eight. Negative integers are
    // given as n for the value -1 - n: -500 is passed as 499 = 0x1f3 and comes out as 3901f3.
    // Maps, arrays and tags follow the same widths.
    const std::vector<EncodeCase> cases = {
        {"uint 0", [](CborEncoder& e) { e.WriteUInt(0); }, "00"},
        {"uint 23", [](CborEncoder& e) { e.WriteUInt(23); }, "17"},
        {"uint 24", [](CborEncoder& e) { e.WriteUInt(24); }, "1818"},
        {"uint 255", [](CborEncoder& e) { e.WriteUInt(255); }, "18ff"},
        {"uint 256", [](CborEncoder& e) { e.WriteUInt(256); }, "190100"},
        {"uint 65536", [](CborEncoder& e) { e.WriteUInt(65536); }, "1a00010000"},
        {"uint 2^32-1", [](CborEncoder& e) { e.WriteUInt(0xFFFFFFFFu); }, "1affffffff"},
        {"uint 2^32", [](CborEncoder& e) { e.WriteUInt(0x100000000u); }, "1b0000000100000000"},
        {"uint max", [](CborEncoder& e) { e.WriteUInt(kMax64); }, "1bffffffffffffffff"},
        {"-1", [](CborEncoder& e) { e.WriteNegInt(0); }, "20"},
        {"-500", [](CborEncoder& e) { e.WriteNegInt(499); }, "3901f3"},
        {"-2^64", [](CborEncoder& e) { e.WriteNegInt(kMax64); }, "3bffffffffffffffff"},
        {"map 0", [](CborEncoder& e) { e.WriteMapStart(0); }, "a0"},
        {"map 24", [](CborEncoder& e) { e.WriteMapStart(24); }, "b818"},
        {"array 1000", [](CborEncoder& e) { e.WriteArrayStart(1000); }, "9903e8"},
        {"tag 1", [](CborEncoder& e) { e.WriteTag(1); }, "c1"},
        {"tag 2^32", [](CborEncoder& e) { e.WriteTag(0x100000000u); }, "db0000000100000000"},
        {"false true null undefined",
         [](CborEncoder& e) { e.WriteBool(false); e.WriteBool(true); e.WriteNull(); e.WriteUndefined(); },
         "f4f5f6f7"},
        {"empty bytes", [](CborEncoder& e) { e.WriteBytes(ByteCursor{}); }, "40"},
        {"empty text", [](CborEncoder& e) { e.WriteText(ByteCursorFromCString("")); }, "60"},
        {"text with NUL", [](CborEncoder& e) { e.WriteText(ByteCursorFromArray("a\0b", 3)); }, "63610062"},
        {"bytes with NUL", [](CborEncoder& e) { e.WriteBytes(ByteCursorFromArray("\0\0", 2)); }, "420000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.write), FromHex(c.hex)) << c.name;

    // 300 is over 255, so the length takes two bytes: 0x60 for text plus 25 gives 79, then 0x012c.
    const std::string longText(300, 'x');
    const Bytes longBytes = Encode([&](CborEncoder& e) { e.WriteText(ByteCursorFromArray(longText.data(), longText.size())); });
    // An assertion that stops the test, since the next line reads three bytes from the start and
    // needs them to exist.
    ASSERT_EQ(longBytes.size(), 3 + longText.size());
    EXPECT_EQ(Bytes(longBytes.begin(), longBytes.begin() + 3), FromHex("79012c"));
}

// A value may shrink only if nothing is lost. Halves near 65504 lie 32 apart, so 65505 needs a
// single. The smallest half is 2^-24, so 2^-25 needs one too. 1.1 is exact in neither and stays a
// double. NaNs lose their sign and payload and all come out as f97e00.
TEST(CborEncoder, WritesFloatsInTheNarrowestExactWidth) {
    const struct {
        double value;
        const char* hex;
    } cases[] = {
        {0.0, "f90000"},
        {-0.0, "f98000"},
        {1.0, "f93c00"},
        {-4.0, "f9c400"},
        {65504.0, "f97bff"},                // largest half
        {6.103515625e-05, "f90400"},        // smallest normal half
        {5.960464477539063e-08, "f90001"},  // smallest subnormal half
        {3 * 5.960464477539063e-08, "f90003"},
        {65505.0, "fa477fe100"},            // exact in single, not in half
        {100000.0, "fa47c35000"},
        {std::ldexp(1.0, -25), "fa33000000"},  // below the smallest half
        {3.4028234663852886e+38, "fa7f7fffff"},
        {1.1, "fb3ff199999999999a"},
        {1e39, "fb48078287f49c4a1d"},       // beyond single range
        {std::numeric_limits<double>::infinity(), "f97c00"},
        {-std::numeric_limits<double>::infinity(), "f9fc00"},
        {std::nan(""), "f97e00"},
        {-std::nan("1"), "f97e00"},
    };
    for (const auto& c : cases) {
        const Bytes bytes = Encode([&](CborEncoder& e) { e.WriteFloat(c.value); });
        EXPECT_EQ(bytes, FromHex(c.hex)) << c.value;
        // Reads the same bytes back, so a wrong expectation in the table cannot agree with a wrong
        // encoder unless the decoder agrees as well.
        CborDecoder decoder(Cursor(bytes));
        const auto back = decoder.PopNextFloatVal();
        ASSERT_TRUE(back.has_value()) << c.value;
        // NaN compares unequal to itself, so it needs its own test instead of the equality below.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(*back));
        } else {
            // Exact equality is right here, without a tolerance, because the narrower form must
            // hold the very same value.
            EXPECT_EQ(*back, c.value);
            // -0.0 == 0.0 is true, so only the sign bit shows whether a negative zero came back as
            // one.
            EXPECT_EQ(std::signbit(*back), std::signbit(c.value));
        }
    }
}

// Starts from hand-written bytes, so the decoder is tested without the encoder. In f903ff the
// exponent bits are zero and the value is 1023 * 2^-24, while f93e00 has exponent 0 and fraction
// one half, giving 1.5.
TEST(CborDecoder, ReadsHalfAndSingleFloatsExactly) {
    const struct {
        const char* hex;
        double value;
    } cases[] = {
        {"f93e00", 1.5},
        {"f90001", 5.960464477539063e-08},
        {"f903ff", 6.097555160522461e-05},  // largest subnormal half
        {"f9c400", -4.0},
        {"f97bff", 65504.0},
        {"fa47c35000", 100000.0},
        {"fb3ff199999999999a", 1.1},
    };
    for (const auto& c : cases) {
        const Bytes bytes = FromHex(c.hex);
        CborDecoder decoder(Cursor(bytes));
        EXPECT_EQ(decoder.PeekType(), CborType::Float);
        // Compares an optional with a double: an empty optional equals no value, so a refused pop
        // fails here too.
        EXPECT_EQ(decoder.PopNextFloatVal(), c.value) << c.hex;
    }
    // A NaN with a payload bit that the encoder would not write. The fallback 0 is not a NaN, so a
    // missing value fails the check.
    const Bytes nan = FromHex("f97e01");
    CborDecoder decoder(Cursor(nan));
    EXPECT_TRUE(std::isnan(decoder.PopNextFloatVal().value_or(0)));
}

TEST(CborEncoder, GrowsItsBufferAndStartsAfreshAfterReset) {
    CborEncoder encoder(nullptr);  // the process allocator
    // The values mix widths: 0 takes one byte, the products from i = 1 five, and those from i =
    // 4295, which pass 2^32, nine. With the three-byte array head that makes 72819 bytes, so
    // growth has to preserve what was written before.
    encoder.WriteArrayStart(10000);
    for (std::uint64_t i = 0; i < 10000; ++i) encoder.WriteUInt(i * 1000003);
    // Reads straight from the encoder's output, so all reading must be finished before the Reset
    // below.
    CborDecoder decoder(encoder.GetEncodedData());
    ASSERT_EQ(decoder.PopNextArrayStart(), 10000u);
    // Stops at the first mismatch; going on would report thousands of errors that follow from one.
    for (std::uint64_t i = 0; i < 10000; ++i) ASSERT_EQ(decoder.PopNextUnsignedIntVal(), i * 1000003);
    EXPECT_EQ(decoder.GetRemainingLength(), 0u);

    encoder.Reset();
    EXPECT_EQ(encoder.GetEncodedData().len, 0u);
    encoder.WriteMapStart(0);
    // Only the new map head may appear; leftovers of the long array would show up as extra bytes.
    EXPECT_EQ(Encoded(encoder), FromHex("a0"));
}

// Refuses blocks above a limit and counts what it hands out.
struct LimitedAllocator {
    // Static, because the allocator is handed over as two plain functions with no object to carry
    // state. Both fields are therefore shared by the whole program, and a test has to set the
    // limit before it allocates.
    static std::size_t limit;
    // Blocks acquired and not yet released; zero means that everything was given back.
    static int outstanding;
    static void* Acquire(std::size_t size) {
        // Returns before the count goes up, so a refused request needs no matching Release.
        if (size > limit) return nullptr;
        ++outstanding;
        return std::malloc(size);
    }
    // Counts every call, even one with a null pointer, so a surplus release shows up as a negative
    // count.
    static void Release(void* memory) {
        --outstanding;
        std::free(memory);
    }
};
// With this starting value any request above zero bytes is refused until a test raises the limit.
std::size_t LimitedAllocator::limit = 0;
int LimitedAllocator::outstanding = 0;

TEST(CborEncoder, AllocationFailureLeavesNoPartialOutput) {
    Allocator allocator{&LimitedAllocator::Acquire, &LimitedAllocator::Release};
    LimitedAllocator::limit = 1024;
    {
        // The inner block destroys the encoder before the last count, which then covers the buffer
        // taken after Reset as well.
        CborEncoder encoder(&allocator);
        encoder.WriteMapStart(1);
        const std::string big(4096, 'b');
        // 4096 bytes cannot fit in a block of at most 1024, so the allocator refuses the growth
        // this text needs.
        encoder.WriteText(ByteCursorFromArray(big.data(), big.size()));
        encoder.WriteUInt(1);  // ignored once the encoder has failed
        // The map head was written before the failure, yet it is gone too: a caller sees the
        // complete output or none.
        EXPECT_EQ(encoder.GetEncodedData().len, 0u);
        // The buffer goes back at the moment of failure, not when the encoder is destroyed.
        EXPECT_EQ(LimitedAllocator::outstanding, 0);

        // Reset also clears the failure, and the small text then fits under the limit.
        encoder.Reset();
        encoder.WriteText(ByteCursorFromCString("ok"));
        EXPECT_EQ(Encoded(encoder), FromHex("626f6b"));
    }
    EXPECT_EQ(LimitedAllocator::outstanding, 0);
}

// The kind belongs to the first item in the bytes; what follows is there to make the input
// complete.
struct KindCase {
    const char* hex;
    CborType kind;
};

TEST(CborDecoder, PeekTypeReportsEveryKindWithoutConsuming) {
    // Only the first byte separates many of these: 9f starts an indefinite array, 81 a definite
    // one. Float covers all three widths, and Simple takes the values without a name of their own,
    // in one byte (f0) or two (f820). A lone ff is reported as Break here, although it cannot be
    // consumed as a whole item.
    const KindCase cases[] = {
        {"00", CborType::UInt},          {"1bffffffffffffffff", CborType::UInt},
        {"20", CborType::NegInt},        {"3bffffffffffffffff", CborType::NegInt},
        {"f93c00", CborType::Float},     {"fa47c35000", CborType::Float},
        {"fb3ff199999999999a", CborType::Float},
        {"4100", CborType::Bytes},       {"6161", CborType::Text},
        {"8101", CborType::ArrayStart},  {"a0", CborType::MapStart},
        {"c100", CborType::Tag},         {"f4", CborType::Bool},
        {"f5", CborType::Bool},          {"f6", CborType::Null},
        {"f7", CborType::Undefined},     {"ff", CborType::Break},
        {"5f4100ff", CborType::IndefBytesStart},
        {"7f6161ff", CborType::IndefTextStart},
        {"9f01ff", CborType::IndefArrayStart},
        {"bfff", CborType::IndefMapStart},
        {"f0", CborType::Simple},        {"f820", CborType::Simple},
    };
    for (const auto& c : cases) {
        const Bytes bytes = FromHex(c.hex);
        CborDecoder decoder(Cursor(bytes));
        EXPECT_EQ(decoder.PeekType(), c.kind) << c.hex;
        // An unchanged length and a clean error code show that peeking neither moves the decoder
        // nor fails it.
        EXPECT_EQ(decoder.GetRemainingLength(), bytes.size()) << c.hex;
        EXPECT_EQ(decoder.LastError(), CborErrorCode::None) << c.hex;
    }
}

TEST(CborDecoder, PopsGiveTheValuesTheEncoderWrote) {
    CborEncoder e(ApiAllocator());
    e.WriteMapStart(2);
    e.WriteText(ByteCursorFromArray("k\0ey", 4));
    // Nine elements from ten writes: the tag head and the 90 after it form one element.
    e.WriteArrayStart(9);
    e.WriteUInt(kMax64);
    e.WriteNegInt(kMax64);                                               // -2^64
    // INT64_MIN is -1 - INT64_MAX, so the argument is 2^63 - 1.
    e.WriteNegInt(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));  // INT64_MIN
    e.WriteBytes(ByteCursorFromArray("\x00\xff", 2));
    e.WriteFloat(-2.5);
    e.WriteBool(true);
    e.WriteNull();
    e.WriteUndefined();
    e.WriteTag(1);
    e.WriteUInt(90);
    e.WriteText(ByteCursorFromCString("x"));
    e.WriteMapStart(0);

    // Reads the encoder's own buffer, so e must stay alive and unwritten while d and its text and
    // byte cursors are in use.
    CborDecoder d(e.GetEncodedData());
    EXPECT_EQ(d.PopNextMapStart(), 2u);
    EXPECT_EQ(Str(*d.PopNextTextVal()), std::string("k\0ey", 4));
    EXPECT_EQ(d.PopNextArrayStart(), 9u);
    EXPECT_EQ(d.PopNextUnsignedIntVal(), kMax64);
    // The pop returns the raw n of -1 - n, because the value itself, -2^64, would not fit.
    EXPECT_EQ(d.PopNextNegativeIntVal(), kMax64);
    const std::uint64_t n = *d.PopNextNegativeIntVal();
    // The cast is valid as n is 2^63 - 1, and subtracting from -1 reaches the minimum without
    // overflow. Negating n + 1 in signed arithmetic would overflow.
    EXPECT_EQ(-1 - static_cast<std::int64_t>(n), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Str(*d.PopNextBytesVal()), std::string("\x00\xff", 2));
    EXPECT_EQ(d.PopNextFloatVal(), -2.5);
    EXPECT_EQ(d.PopNextBooleanVal(), true);
    // Null and undefined carry no value, so these pops return a plain bool for success.
    EXPECT_TRUE(d.PopNextNullVal());
    EXPECT_TRUE(d.PopNextUndefinedVal());
    EXPECT_EQ(d.PopNextTagVal(), 1u);
    EXPECT_EQ(d.PopNextUnsignedIntVal(), 90u);
    EXPECT_EQ(Str(*d.PopNextTextVal()), "x");
    EXPECT_EQ(d.PopNextMapStart(), 0u);
    EXPECT_EQ(d.LastError(), CborErrorCode::None);

    // Past the end: nothing, and the code that readers take for "no failure".
    EXPECT_EQ(d.PeekType(), std::nullopt);
    // Running out of items between two items sets EndOfInput, but HasFailed stays false, so a
    // reader's loop can end this way without treating it as an error.
    EXPECT_EQ(d.PopNextUnsignedIntVal(), std::nullopt);
    EXPECT_EQ(d.LastError(), CborErrorCode::EndOfInput);
    EXPECT_FALSE(d.HasFailed());
}

TEST(CborDecoder, WrongKindPopConsumesNothingAndSpendsTheDecoder) {
    // Every pop except the one for unsigned integers, which is the kind the input really holds.
    const std::vector<std::pair<const char*, std::function<bool(CborDecoder&)>>> pops = {
        {"map", [](CborDecoder& d) { return d.PopNextMapStart().has_value(); }},
        {"array", [](CborDecoder& d) { return d.PopNextArrayStart().has_value(); }},
        {"text", [](CborDecoder& d) { return d.PopNextTextVal().has_value(); }},
        {"bytes", [](CborDecoder& d) { return d.PopNextBytesVal().has_value(); }},
        {"negint", [](CborDecoder& d) { return d.PopNextNegativeIntVal().has_value(); }},
        {"float", [](CborDecoder& d) { return d.PopNextFloatVal().has_value(); }},
        {"bool", [](CborDecoder& d) { return d.PopNextBooleanVal().has_value(); }},
        {"tag", [](CborDecoder& d) { return d.PopNextTagVal().has_value(); }},
        {"simple", [](CborDecoder& d) { return d.PopNextSimpleVal().has_value(); }},
        {"null", [](CborDecoder& d) { return d.PopNextNullVal(); }},
        {"undefined", [](CborDecoder& d) { return d.PopNextUndefinedVal(); }},
    };
    const Bytes bytes = FromHex("0700");  // 7, then 0
    for (const auto& pop : pops) {
        // A new decoder per pop, since the first refusal uses it up.
        CborDecoder d(Cursor(bytes));
        EXPECT_FALSE(pop.second(d)) << pop.first;
        EXPECT_EQ(d.GetRemainingLength(), 2u) << pop.first;
        EXPECT_EQ(d.LastError(), CborErrorCode::UnexpectedType) << pop.first;
        // Sticky: the item of the right kind is refused too, and nothing moves.
        EXPECT_EQ(d.PeekType(), std::nullopt) << pop.first;
        // This pop would match the 7 at the front; it is refused only because of the earlier
        // failure.
        EXPECT_EQ(d.PopNextUnsignedIntVal(), std::nullopt) << pop.first;
        EXPECT_FALSE(d.ConsumeNextSingleElement()) << pop.first;
        EXPECT_FALSE(d.ConsumeNextWholeDataItem()) << pop.first;
        EXPECT_EQ(d.GetRemainingLength(), 2u) << pop.first;
        // The later calls must not replace the first error, which is the one that tells the cause.
        EXPECT_EQ(d.LastError(), CborErrorCode::UnexpectedType) << pop.first;
    }
    // An indefinite start is not a definite head.
    const Bytes indefinite = FromHex("9fff");
    // The count of an indefinite array is unknown at its start, so the pop that returns a count
    // refuses it. Such a start is passed with ConsumeNextSingleElement.
    CborDecoder d(Cursor(indefinite));
    EXPECT_EQ(d.PopNextArrayStart(), std::nullopt);
    EXPECT_EQ(d.LastError(), CborErrorCode::UnexpectedType);
}

// A code of None marks a complete item, placed beside its broken neighbour to show where the line
// runs.
struct MalformedCase {
    const char* hex;
    std::uint32_t code;
    const char* why;
};

TEST(CborDecoder, MalformedOrTruncatedInputIsRefusedWithoutConsuming) {
    // Malformed means that no further bytes could repair the item; Truncated means that the input
    // stopped too early. In 8201ff the array promises two elements and meets a break as the
    // second, so it is malformed, while 8201 simply ends. A length of 2^64 - 1 must be refused
    // without wrapping around when compared with the bytes left.
    const MalformedCase cases[] = {
        {"1c", CborErrorCode::Malformed, "reserved additional information 28"},
        {"5d", CborErrorCode::Malformed, "reserved additional information 29"},
        {"fe", CborErrorCode::Malformed, "reserved additional information 30"},
        {"1f", CborErrorCode::Malformed, "indefinite unsigned integer"},
        {"3f", CborErrorCode::Malformed, "indefinite negative integer"},
        {"df00", CborErrorCode::Malformed, "indefinite tag"},
        {"f81f", CborErrorCode::Malformed, "two-byte simple value below 32"},
        {"5f6161ff", CborErrorCode::Malformed, "text chunk in a byte string"},
        {"7f7f6161ffff", CborErrorCode::Malformed, "indefinite chunk in a text string"},
        {"8201ff", CborErrorCode::Malformed, "break inside a definite array"},
        {"bf6161ff", CborErrorCode::Malformed, "break after a key"},
        {"c1ff", CborErrorCode::Malformed, "break in place of a tagged item"},
        {"ff", CborErrorCode::UnexpectedType, "a lone break is no item"},
        {"18", CborErrorCode::Truncated, "one-byte argument missing"},
        {"1b000000", CborErrorCode::Truncated, "eight-byte argument cut"},
        {"fa4120", CborErrorCode::Truncated, "single float cut"},
        {"626161", CborErrorCode::None, "(complete; see the next case)"},
        {"6361", CborErrorCode::Truncated, "text shorter than its length"},
        {"7bffffffffffffffff00", CborErrorCode::Truncated, "length beyond the buffer"},
        {"820102", CborErrorCode::None, "(complete)"},
        {"8201", CborErrorCode::Truncated, "array missing an element"},
        {"9bffffffffffffffff", CborErrorCode::Truncated, "count beyond the buffer"},
        {"a20102", CborErrorCode::Truncated, "map missing a pair"},
        {"9f01", CborErrorCode::Truncated, "indefinite array without break"},
        {"5f4101", CborErrorCode::Truncated, "indefinite string without break"},
        {"c1", CborErrorCode::Truncated, "tag without item"},
    };
    for (const auto& c : cases) {
        const Bytes bytes = FromHex(c.hex);
        CborDecoder d(Cursor(bytes));
        EXPECT_EQ(d.ConsumeNextWholeDataItem(), c.code == CborErrorCode::None) << c.why;
        EXPECT_EQ(d.LastError(), c.code) << c.why;
        if (c.code != CborErrorCode::None) {
            // Holds even when the fault lies deep inside, as in bf6161ff: the position goes back
            // to the start of the outer item.
            EXPECT_EQ(d.GetRemainingLength(), bytes.size()) << c.why;
        }
    }
}

// An item takes at least one byte and a map pair at least two, so a count can be checked against
// the bytes left before any element is read. 8301 promises three elements with one byte left; a201
// promises two pairs, at least four bytes, with one left. The count a pop returns is thus bounded
// by the input size.
TEST(CborDecoder, DefiniteCountsCannotPromiseMoreThanTheInputHolds) {
    const struct {
        const char* hex;
        bool map;
    } cases[] = {{"9affffffff", false}, {"8301", false}, {"bb7fffffffffffffff00", true}, {"a201", true}};
    for (const auto& c : cases) {
        const Bytes bytes = FromHex(c.hex);
        CborDecoder d(Cursor(bytes));
        EXPECT_EQ(c.map ? d.PopNextMapStart() : d.PopNextArrayStart(), std::nullopt) << c.hex;
        EXPECT_EQ(d.LastError(), CborErrorCode::Truncated) << c.hex;
        EXPECT_EQ(d.GetRemainingLength(), bytes.size()) << c.hex;
    }
    // The head promises 65535 bytes of text and two follow.
    const Bytes text = FromHex("7a0000ffff6161");
    CborDecoder d(Cursor(text));
    EXPECT_EQ(d.PopNextTextVal(), std::nullopt);
    EXPECT_EQ(d.LastError(), CborErrorCode::Truncated);
}

TEST(CborDecoder, ConsumeNextSingleElementTakesOneHead) {
    // Tag 1 on the array ["ab", [_ ]], then a separate 1. Each step below should take one head,
    // plus the content in the case of the text.
    const Bytes bytes = FromHex("c1" "82" "6261 62" "9f" "ff" "01");
    CborDecoder d(Cursor(bytes));
    EXPECT_TRUE(d.ConsumeNextSingleElement());  // tag head
    EXPECT_EQ(d.PeekType(), CborType::ArrayStart);
    EXPECT_TRUE(d.ConsumeNextSingleElement());  // array head only
    EXPECT_EQ(d.PeekType(), CborType::Text);
    EXPECT_TRUE(d.ConsumeNextSingleElement());  // the text with its bytes
    EXPECT_EQ(d.PeekType(), CborType::IndefArrayStart);
    EXPECT_TRUE(d.ConsumeNextSingleElement());
    EXPECT_EQ(d.PeekType(), CborType::Break);
    EXPECT_TRUE(d.ConsumeNextSingleElement());
    EXPECT_EQ(d.PopNextUnsignedIntVal(), 1u);
}

TEST(CborDecoder, IndefiniteStringsAreReadChunkByChunk) {
    const Bytes text = FromHex("7f" "6261 62" "60" "6163" "ff" "05");
    CborDecoder d(Cursor(text));
    EXPECT_EQ(d.PeekType(), CborType::IndefTextStart);
    EXPECT_EQ(d.PopNextTextVal(), std::nullopt);  // the start is no definite text
    EXPECT_EQ(d.LastError(), CborErrorCode::UnexpectedType);

    // The first decoder is spent by the refused pop, so reading starts over with another.
    CborDecoder reader(Cursor(text));
    ASSERT_TRUE(reader.ConsumeNextSingleElement());
    // The loop ends when PeekType reports the break. The empty chunk (60) between "ab" and "c" is
    // still Text and must not end it.
    std::string joined;
    while (reader.PeekType() == CborType::Text) joined += Str(*reader.PopNextTextVal());
    EXPECT_EQ(joined, "abc");
    ASSERT_TRUE(reader.ConsumeNextSingleElement());  // the break closes the string
    EXPECT_EQ(reader.PopNextUnsignedIntVal(), 5u);

    // Inside an open string anything but a chunk of its type, or the end of input, is a failure.
    const Bytes wrongChunk = FromHex("5f" "4101" "6161" "ff");
    CborDecoder bytes(Cursor(wrongChunk));
    ASSERT_TRUE(bytes.ConsumeNextSingleElement());
    EXPECT_TRUE(bytes.PopNextBytesVal().has_value());
    // The decoder remembers that a string is open, so a mere peek already fails at the wrong
    // chunk.
    EXPECT_EQ(bytes.PeekType(), std::nullopt);
    EXPECT_EQ(bytes.LastError(), CborErrorCode::Malformed);

    const Bytes unterminated = FromHex("5f4101");
    CborDecoder open(Cursor(unterminated));
    ASSERT_TRUE(open.ConsumeNextSingleElement());
    EXPECT_TRUE(open.PopNextBytesVal().has_value());
    EXPECT_EQ(open.PeekType(), std::nullopt);
    // Truncated and not EndOfInput: the string still lacks its break, so this end is a real
    // failure.
    EXPECT_EQ(open.LastError(), CborErrorCode::Truncated);
}

TEST(CborDecoder, WholeItemSkipsNestedDefiniteAndIndefiniteItems) {
    // {"a": [1, {_ "b": (_ "c", "d")}], "e": 24(h'00')} followed by 7.
    const Bytes bytes = FromHex("a2" "6161" "82" "01" "bf" "6162" "7f 6163 6164 ff" "ff" "6165" "d818 4100" "07");
    CborDecoder d(Cursor(bytes));
    EXPECT_TRUE(d.ConsumeNextWholeDataItem());
    // Definite containers end by their count, indefinite ones by their break, and tag 24 takes the
    // item after it. A slip in any of these would leave other than one byte.
    EXPECT_EQ(d.GetRemainingLength(), 1u);
    EXPECT_EQ(d.PopNextUnsignedIntVal(), 7u);
    // The 7 was the last item, so there is nothing left to skip.
    EXPECT_FALSE(d.ConsumeNextWholeDataItem());
    EXPECT_EQ(d.LastError(), CborErrorCode::EndOfInput);
}

// Repeats open depth times, adds a single 0 as the innermost item, then repeats close as often.
// Nested(2, "9f", "ff") gives 9f 9f 00 ff ff.
Bytes Nested(std::size_t depth, const char* open, const char* close) {
    Bytes bytes;
    const Bytes o = FromHex(open), c = FromHex(close);
    for (std::size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), o.begin(), o.end());
    bytes.push_back(0x00);
    for (std::size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), c.begin(), c.end());
    return bytes;
}

TEST(CborDecoder, NestingBeyondTheLimitIsRefusedWithoutRecursion) {
    const std::size_t limit = CborDecoder::MaxNestingDepth;
    const struct {
        const char* open;
        const char* close;
    } shapes[] = {{"81", ""}, {"9f", "ff"}, {"a100", ""}, {"bf00", "ff"}, {"c1", ""}};
    for (const auto& shape : shapes) {
        const Bytes atLimit = Nested(limit, shape.open, shape.close);
        CborDecoder ok(Cursor(atLimit));
        EXPECT_TRUE(ok.ConsumeNextWholeDataItem()) << shape.open;
        EXPECT_EQ(ok.GetRemainingLength(), 0u) << shape.open;

        // limit + 1 fixes the exact boundary. 200000 levels would strain the call stack if the
        // decoder recursed once per level. The list needs one element type, hence the explicit
        // std::size_t.
        for (std::size_t depth : {limit + 1, std::size_t{200000}}) {
            const Bytes deep = Nested(depth, shape.open, shape.close);
            CborDecoder d(Cursor(deep));
            EXPECT_FALSE(d.ConsumeNextWholeDataItem()) << shape.open << " " << depth;
            EXPECT_EQ(d.LastError(), CborErrorCode::TooDeep) << shape.open << " " << depth;
            EXPECT_EQ(d.GetRemainingLength(), deep.size());
        }
    }
}

// Checks the whole input without moving, so a caller can validate first and then pop from the
// start. Empty input returns false with EndOfInput, the code that HasFailed does not count as a
// failure, so the result and the code have to be read together.
TEST(CborDecoder, CheckSingleDataItemWantsExactlyOneItem) {
    const struct {
        const char* hex;
        bool ok;
        std::uint32_t code;
    } cases[] = {
        {"a16161f5", true, CborErrorCode::None},
        {"", false, CborErrorCode::EndOfInput},
        {"a0a0", false, CborErrorCode::TrailingData},
        {"a16161", false, CborErrorCode::Truncated},
    };
    for (const auto& c : cases) {
        const Bytes bytes = FromHex(c.hex);
        CborDecoder d(Cursor(bytes));
        EXPECT_EQ(d.CheckSingleDataItem(), c.ok) << c.hex;
        EXPECT_EQ(d.LastError(), c.code) << c.hex;
        EXPECT_EQ(d.GetRemainingLength(), bytes.size()) << c.hex;  // nothing consumed
    }
}

// Values counted: every item but map keys, tag heads and breaks, definite or indefinite.
TEST(CborDecoder, CheckSingleDataItemBoundsTheValuesOfTheItem) {
    // The number is the smallest limit that lets the item pass. For a181010a the map counts 1, its
    // array key 0, the 1 inside that key 1, and the value 10 another 1, which makes 3.
    const struct {
        const char* hex;
        std::uint64_t values;
    } cases[] = {
        {"01", 1},
        {"83a0a0a0", 4},                  // [{}, {}, {}]
        {"a2616101616282f6f5", 5},        // {"a": 1, "b": [null, true]}
        {"bf6161a0ff", 2},                // indefinite {"a": {}}
        {"9f0102ff", 3},                  // indefinite [1, 2]
        {"c1a16161c102", 2},              // tag({"a": tag(2)})
        {"a181010a", 3},                  // {[1]: 10}: the elements of a key count
        {"5f41004101ff", 1},              // an indefinite byte string is one value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const Bytes bytes = FromHex(c.hex);
        CborDecoder fits(Cursor(bytes));
        EXPECT_TRUE(fits.CheckSingleDataItem(c.values));
        EXPECT_EQ(fits.LastError(), CborErrorCode::None);
        // Needs its own decoder, as exceeding the limit is a lasting failure. One less than the
        // count must be refused, so the bound is exact; for "01" that makes the limit 0, which
        // therefore means no values and not no limit.
        CborDecoder refused(Cursor(bytes));
        EXPECT_FALSE(refused.CheckSingleDataItem(c.values - 1));
        EXPECT_EQ(refused.LastError(), CborErrorCode::TooManyItems);
        EXPECT_EQ(refused.GetRemainingLength(), bytes.size());
    }
    // A malformed item keeps its own reason under a limit.
    const Bytes truncated = FromHex("83a0a0");
    CborDecoder d(Cursor(truncated));
    EXPECT_FALSE(d.CheckSingleDataItem(100));
    EXPECT_EQ(d.LastError(), CborErrorCode::Truncated);
}

TEST(CborDecoder, OwningDecoderKeepsItsBytes) {
    // The string is a temporary that is gone after this line, so the decoder must hold the bytes
    // itself. The literal is split to keep the a out of the hex escape, and the length 4 carries
    // the text past its NUL.
    auto decoder = std::make_unique<CborDecoder>(std::string("\x63" "a\0b", 4));
    const auto text = decoder->PopNextTextVal();
    ASSERT_TRUE(text.has_value());
    // The cursor is read while the decoder still exists, since the decoder owns the bytes behind
    // it.
    EXPECT_EQ(Str(*text), std::string("a\0b", 3));
}

}  // namespace
