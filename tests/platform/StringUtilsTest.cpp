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
    EXPECT_EQ(static_cast<int>(SplitOptions::DROP_EMPTY), 0);
    EXPECT_EQ(static_cast<int>(SplitOptions::KEEP_EMPTY), 2);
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
        EXPECT_EQ(StringUtils::Split(c.text, '/'), c.dropped);
        EXPECT_EQ(StringUtils::Split(c.text, '/', SplitOptions::DROP_EMPTY), c.dropped);
        EXPECT_EQ(StringUtils::Split(c.text, '/', SplitOptions::KEEP_EMPTY), c.kept);
    }
}

TEST(StringUtils, SplitWithAPieceLimitKeepsTheRestInTheLastPiece) {
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 2), (Pieces{"k", "v=w"}));
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 1), (Pieces{"k=v=w"}));
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 0), (Pieces{"k=v=w"}));
    EXPECT_EQ(StringUtils::Split("k=v=w", '=', 5), (Pieces{"k", "v", "w"}));
    EXPECT_EQ(StringUtils::Split("=v=", '=', 2, SplitOptions::KEEP_EMPTY), (Pieces{"", "v="}));
}

TEST(StringUtils, UrlEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(StringUtils::URLEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(StringUtils::URLEncode("a b/c?d=e&f+g%h#i"), "a%20b%2Fc%3Fd%3De%26f%2Bg%25h%23i");
    EXPECT_EQ(StringUtils::URLEncode(".."), "..");  // refusing dot segments is the path builder's job
    EXPECT_EQ(StringUtils::URLEncode("\xC3\xA9\r\n"), "%C3%A9%0D%0A");
    EXPECT_EQ(StringUtils::URLEncode(std::string("a\0b", 3)), "a%00b");

    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    EXPECT_EQ(StringUtils::URLDecode(StringUtils::URLEncode(allBytes)), allBytes);

    EXPECT_EQ(StringUtils::URLDecode("%c3%A9+%2f"), "\xC3\xA9+/");
    // Malformed escapes stay as they are.
    EXPECT_EQ(StringUtils::URLDecode("100%"), "100%");
    EXPECT_EQ(StringUtils::URLDecode("%4"), "%4");
    EXPECT_EQ(StringUtils::URLDecode("%zz%4g"), "%zz%4g");
}

TEST(StringUtils, CaseMappingTrimAndCaselessCompareAreAsciiOnly) {
    EXPECT_EQ(StringUtils::ToLower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
    EXPECT_EQ(StringUtils::ToUpper("x-zelq-requestid"), "X-ZELQ-REQUESTID");
    EXPECT_TRUE(StringUtils::CaselessCompare("Content-Type", "content-type"));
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
    EXPECT_EQ(StringUtils::ConvertToInt32("2147483648"), std::nullopt);
    EXPECT_EQ(StringUtils::ConvertToInt64("2147483648"), 2147483648LL);
    EXPECT_EQ(StringUtils::ConvertToInt64("9223372036854775808"), std::nullopt);
    for (const char* bad : {"", " 1", "1 ", "1x", "0x10", "+", "-", "1.5", "1e3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(StringUtils::ConvertToInt32(bad), std::nullopt);
        EXPECT_EQ(StringUtils::ConvertToInt64(bad), std::nullopt);
    }
    EXPECT_EQ(StringUtils::ConvertToDouble("1e3"), 1000.0);
    EXPECT_EQ(StringUtils::ConvertToDouble("-0.25"), -0.25);
    for (const char* bad : {"", "1.5 ", "nan", "inf", "1e999", "abc"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(StringUtils::ConvertToDouble(bad), std::nullopt);
    }

    EXPECT_EQ(StringUtils::ToString(0.1), "0.1");
    EXPECT_EQ(StringUtils::ToString(-2.0), "-2");
    EXPECT_EQ(StringUtils::ToString(1e21), "1e+21");
    for (double v : {1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308}) {
        EXPECT_EQ(StringUtils::ConvertToDouble(StringUtils::ToString(v)), v);
    }
}
