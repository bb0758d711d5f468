/*
 * Checks how CborValue turns a stream or string into a shared decoder. The body is validated as
 * one item up front and the decoder left at its start, so a caller asks WasParseSuccessful first
 * and then pops items through GetDecoder.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <sstream>
#include <string>

using Vexa::Utils::Cbor::CborValue;
using namespace Vexa::Kivo::Cbor;

namespace {

std::string TextOf(Vexa::Kivo::ByteCursor cursor) {
    return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

TEST(CborValue, StreamBodyIsDecodedFromItsFirstItem) {
    // {"id": "a\0b", "n": 1}, larger than one read chunk of the stream.
    std::string body("\xa3" "\x62" "id" "\x63" "a\0b" "\x61" "n" "\x01" "\x61" "p" "\x7a\x00\x00\x9c\x40", 18);
    // The head 7a00009c40 promises 0x9c40 = 40000 bytes, making the body 40018 bytes long.
    body += std::string(40000, 'p');
    std::istringstream stream(body);
    CborValue value(stream);

    ASSERT_TRUE(value.WasParseSuccessful());
    const auto& decoder = value.GetDecoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->LastError(), CborErrorCode::None);
    // Validation has gone through the whole body, yet nothing is consumed.
    EXPECT_EQ(decoder->GetRemainingLength(), body.size());
    EXPECT_EQ(decoder->PopNextMapStart(), 3u);
    EXPECT_EQ(TextOf(*decoder->PopNextTextVal()), "id");
    EXPECT_EQ(TextOf(*decoder->PopNextTextVal()), std::string("a\0b", 3));

    CborValue copy = value;  // copies share the reading position
    EXPECT_EQ(copy.GetDecoder(), decoder);
    EXPECT_EQ(TextOf(*copy.GetDecoder()->PopNextTextVal()), "n");
    EXPECT_EQ(decoder->PopNextUnsignedIntVal(), 1u);
}

// An empty body counts as success, with EndOfInput as its code.
TEST(CborValue, EmptyBodyDecodesToNoItemWithoutFailure) {
    std::istringstream stream("");
    CborValue value(stream);
    ASSERT_NE(value.GetDecoder(), nullptr);
    EXPECT_TRUE(value.WasParseSuccessful());
    EXPECT_EQ(value.GetDecoder()->LastError(), CborErrorCode::EndOfInput);
    EXPECT_EQ(value.GetDecoder()->PeekType(), std::nullopt);
}

TEST(CborValue, BodiesThatAreNotOneWellFormedItemFail) {
    const struct {
        std::string bytes;
        std::uint32_t code;
    } cases[] = {
        {"hello world", CborErrorCode::TrailingData},  // a text of 8 bytes, then more
        {"{\"a\":1}", CborErrorCode::Truncated},        // a text longer than the body
        {"\xa1\x61" "a", CborErrorCode::Truncated},     // map missing its value
        {"\xa0\xa0", CborErrorCode::TrailingData},
        {"\xbf\x61" "a\xff", CborErrorCode::Malformed},
        {std::string(CborDecoder::MaxNestingDepth + 1, '\x81') + '\x00', CborErrorCode::TooDeep},
    };
    // In the second case "{" is 0x7b, a text head with an eight-byte length, but only six bytes
    // follow.
    for (const auto& c : cases) {
        CborValue value(c.bytes);
        ASSERT_NE(value.GetDecoder(), nullptr);
        EXPECT_FALSE(value.WasParseSuccessful()) << c.bytes;
        EXPECT_EQ(value.GetDecoder()->LastError(), c.code) << c.bytes;
        EXPECT_EQ(value.GetDecoder()->PeekType(), std::nullopt) << c.bytes;  // a failed decoder gives nothing
    }
}

// Without a decoder the parse is not successful, which sets this value apart from an empty body.
TEST(CborValue, DefaultValueHoldsNoDecoder) {
    CborValue value;
    EXPECT_EQ(value.GetDecoder(), nullptr);
    EXPECT_FALSE(value.WasParseSuccessful());
}

}  // namespace
