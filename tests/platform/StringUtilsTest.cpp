/*
 * Checks the string helpers on fixed inputs and exact results: splitting, URL coding, ASCII case
 * and trimming, number conversion and the escaping of control characters. The tests share no state
 * and can run in any order. Where many inputs follow one rule they sit in a table or list, and
 * SCOPED_TRACE names the failing entry.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/StringUtils.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace StringUtils = Vexa::Utils::StringUtils;
using StringUtils::SplitOptions;
using Pieces = std::vector<std::string>;

TEST(StringUtils, SplitOptionsKeepOrDropEmptyPieces) {
    // The numeric values are pinned too, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(SplitOptions::DROP_EMPTY), 0);
    EXPECT_EQ(static_cast<int>(SplitOptions::KEEP_EMPTY), 2);
    // With empty pieces kept, n separators give n + 1 pieces: "/a//b/" has four slashes and gives
    // five. Empty text is the exception and gives none in either mode.
    struct Case {
        const char* text;
        Pieces dropped;
        Pieces kept;
    };
    const Case cases[] = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"/", {}, {"", ""}},
        {"//", {}, {"", "", ""}},
        {"a/b", {"a", "b"}, {"a", "b"}},
        {"/access/credentials", {"access", "credentials"}, {"", "access", "credentials"}},
        {"/a//b/", {"a", "b"}, {"", "a", "", "b", ""}},
        {"environments/", {"environments"}, {"environments", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Without an option, Split drops empty pieces.
        EXPECT_EQ(StringUtils::Split(c.text, '/'), c.dropped);
        EXPECT_EQ(StringUtils::Split(c.text, '/', SplitOptions::DROP_EMPTY), c.dropped);
        EXPECT_EQ(StringUtils::Split(c.text, '/', SplitOptions::KEEP_EMPTY), c.kept);
    }
}

TEST(StringUtils, SplitWithAPieceLimitKeepsTheRestInTheLastPiece) {
    // The limit counts pieces, not cuts: 2 allows one cut, and the rest keeps its separators.
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 2), (Pieces{"k", "v=w"}));
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 1), (Pieces{"k=v=w"}));
    // A limit of 0 acts like 1 and does not mean unlimited.
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 0), (Pieces{"k=v=w"}));
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 5), (Pieces{"k", "v", "w"}));
    // A kept empty piece uses up the limit as well: the cut at the first '=' gives "" and leaves
    // "v=" whole.
    EXPECT_EQ(StringUtils::Split("=v=", '=', 2, SplitOptions::KEEP_EMPTY), (Pieces{"", "v="}));
}

TEST(StringUtils, UrlEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(StringUtils::URLEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(StringUtils::URLEncode("a b/c?d=e&f+g%h#i"), "a%20b%2Fc%3Fd%3De%26f%2Bg%25h%23i");
    EXPECT_EQ(StringUtils::URLEncode(".."), "..");  // refusing dot segments is the path builder's job
    // Encoding works byte by byte with upper-case hex, so a two-byte UTF-8 character becomes two
    // escapes.
    EXPECT_EQ(StringUtils::URLEncode("\xC3\xA9\r\n"), "%C3%A9%0D%0A");
    // The explicit length keeps the NUL and the 'b' in the input; a bare literal would end at the
    // NUL.
    EXPECT_EQ(StringUtils::URLEncode(std::string("a\0b", 3)), "a%00b");

    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    EXPECT_EQ(StringUtils::URLDecode(StringUtils::URLEncode(allBytes)), allBytes);

    // Decoding takes hex digits of either case and leaves '+' alone, matching the encoder, which
    // writes a space as %20.
    EXPECT_EQ(StringUtils::URLDecode("%c3%A9+%2f"), "\xC3\xA9+/");
    // Malformed escapes stay as they are.
    EXPECT_EQ(StringUtils::URLDecode("100%"), "100%");
    EXPECT_EQ(StringUtils::URLDecode("%4"), "%4");
    // One valid digit is not enough: "%4g" is kept whole.
    EXPECT_EQ(StringUtils::URLDecode("%zz%4g"), "%zz%4g");
}

TEST(StringUtils, CaseMappingTrimAndCaselessCompareAreAsciiOnly) {
    // The last two bytes are a capital E with acute accent; lower-casing it would turn \x89 into
    // \xA9, but bytes outside ASCII are left alone.
    EXPECT_EQ(StringUtils::ToLower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    EXPECT_EQ(StringUtils::ToUpper("x-zelq-requestid"), "X-ZELQ-REQUESTID");
    EXPECT_TRUE(StringUtils::CaselessCompare("Content-Type", "content-type"));
    // A text that is only a prefix of the other does not match.
    EXPECT_FALSE(StringUtils::CaselessCompare("Content-Type", "content-typ"));
    EXPECT_FALSE(StringUtils::CaselessCompare("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(StringUtils::Trim(" \t\r\n value \v\f"), "value");
    EXPECT_EQ(StringUtils::LTrim("  a b  "), "a b  ");
    EXPECT_EQ(StringUtils::RTrim("  a b  "), "  a b");
    EXPECT_EQ(StringUtils::Trim("   "), "");
}

TEST(StringUtils, NumericConversionsTakeOnlyWholeNumbers) {
    EXPECT_EQ(StringUtils::ConvertToInt32("42"), 42);
    EXPECT_EQ(StringUtils::ConvertToInt32("-2147483648"), std::numeric_limits<std::int32_t>::min());
    // One above the 32-bit maximum of 2147483647: the result is empty, neither wrapped nor
    // clamped.
    EXPECT_EQ(StringUtils::ConvertToInt32("2147483648"), std::nullopt);
    EXPECT_EQ(StringUtils::ConvertToInt64("2147483648"), 2147483648LL);
    EXPECT_EQ(StringUtils::ConvertToInt64("9223372036854775808"), std::nullopt);
    // Conversions in the manner of strtol would skip the leading blank or stop at the 'x'; here
    // the whole text must be the number.
    for (const char* bad : {"", " 1", "1 ", "1x", "0x10", "+", "-", "1.5", "1e3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(StringUtils::ConvertToInt32(bad), std::nullopt);
        EXPECT_EQ(StringUtils::ConvertToInt64(bad), std::nullopt);
    }
    // The same text is refused as an integer above, since only the floating-point conversion knows
    // exponents.
    EXPECT_EQ(StringUtils::ConvertToDouble("1e3"), 1000.0);
    EXPECT_EQ(StringUtils::ConvertToDouble("-0.25"), -0.25);
    // The words for non-finite values are refused, and so is 1e999, which is beyond the range of a
    // double.
    for (const char* bad : {"", "1.5 ", "nan", "inf", "1e999", "abc"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(StringUtils::ConvertToDouble(bad), std::nullopt);
    }

    EXPECT_EQ(StringUtils::ToString(0.1), "0.1");
    EXPECT_EQ(StringUtils::ToString(-2.0), "-2");
    EXPECT_EQ(StringUtils::ToString(1e21), "1e+21");
    // Printing must keep enough digits to read back the identical value, also at the extremes:
    // 5e-324 is the smallest positive double and the last entry the largest finite one.
    for (double v : {1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308}) {
        EXPECT_EQ(StringUtils::ConvertToDouble(StringUtils::ToString(v)), v);
    }
}

// What a message or a log line quotes of a peer's text: every control character and every byte
// that is not part of a well-formed UTF-8 character written as \xHH per byte, the rest kept.
TEST(StringUtils, EscapingControlCharactersKeepsTextWholeAndOnOneLine) {
    // The fields are std::string so that a text can hold a NUL. Some literals below are split, as
    // in "\x85" "b", because a hex escape would otherwise swallow the following 'b' as another
    // digit.
    const struct {
        const char* name;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain text, a backslash and a quote", "a b\\\"c", "a b\\\"c"},
        {"CR LF, tab, ESC and DEL", "a\r\nb\tc\x1b[2J\x7f", "a\\x0d\\x0ab\\x09c\\x1b[2J\\x7f"},
        {"NUL does not cut the text", std::string("a\0b", 3), "a\\x00b"},
        {"C1 controls (NEL, U+009F)", "a\xc2\x85" "b\xc2\x9f", "a\\xc2\\x85b\\xc2\\x9f"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
        {"other UTF-8 kept: U+00A0, U+00E9, U+20AC, U+1F600", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a lone continuation byte and a lone lead byte", "a\x80" "b\xc3", "a\\x80b\\xc3"},
        {"a sequence cut by an ASCII byte", "\xe2\x80" "a", "\\xe2\\x80a"},
        {"overlong forms (of '/' and of U+0085)", "\xc0\xaf\xe0\x80\xaf\xe0\x82\x85", "\\xc0\\xaf\\xe0\\x80\\xaf\\xe0\\x82\\x85"},
        {"a surrogate and a code point past U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80",
         "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the offending bytes change: in "\x1b[2J" the ESC is escaped and "[2J" stays, and in
        // a sequence cut short by 'a' the two stray bytes are escaped but not the 'a'. A backslash
        // already in the text is not doubled.
        EXPECT_EQ(StringUtils::EscapeControlCharacters(c.text), c.escaped);
    }
}
