/*
 * Checks conversions between text, epoch counts and DateTime values, mostly by running tables of
 * cases through the same steps. A value holds signed milliseconds since 1970 plus a validity flag,
 * and the tests check both, because an invalid value also reports 0 milliseconds. Text is compared
 * in UTC, whatever offset the input had. The remaining tests cover rounding, clamping at the
 * 64-bit limits and comparison.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/DateTime.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;

namespace {

// One instant in three forms. The HTTP-date has no fraction, so for instants with milliseconds it
// names the whole second at or before millis: -500 is written as 23:59:59, which is -1000.
struct CanonicalDate {
    const char* iso;
    std::int64_t millis;
    const char* rfc822;
};

// Canonical ISO 8601 text, its instant and its HTTP-date text: before and after 1970, leap days
// in 4- and 400-year leap years, century boundaries and both ends of the four-digit years.
const CanonicalDate kCanonicalDates[] = {
    {"1970-01-01T00:00:00Z", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
    {"1969-12-31T23:59:59.500Z", -500, "Wed, 31 Dec 1969 23:59:59 GMT"},
    {"1969-07-20T20:17:40Z", -14182940000, "Sun, 20 Jul 1969 20:17:40 GMT"},
    {"1900-03-01T00:00:00Z", -2203891200000, "Thu, 01 Mar 1900 00:00:00 GMT"},
    {"1600-02-29T06:30:15.250Z", -11670974984750, "Tue, 29 Feb 1600 06:30:15 GMT"},
    {"0001-01-01T00:00:00Z", -62135596800000, "Mon, 01 Jan 0001 00:00:00 GMT"},
    {"2000-02-29T12:00:00Z", 951825600000, "Tue, 29 Feb 2000 12:00:00 GMT"},
    {"2024-02-29T23:59:59.999Z", 1709251199999, "Thu, 29 Feb 2024 23:59:59 GMT"},
    {"2100-03-01T00:00:00Z", 4107542400000, "Mon, 01 Mar 2100 00:00:00 GMT"},
    {"9999-12-31T23:59:59.999Z", 253402300799999, "Fri, 31 Dec 9999 23:59:59 GMT"},
};

}  // namespace

// Starts from the ISO text and rebuilds the instant by each other route. The routes through
// milliseconds and through fractional seconds must give millis exactly, while those through whole
// seconds, HTTP-date and basic text lose the fraction.
TEST(DateTime, CanonicalTextRoundTripsThroughTextMillisAndSeconds) {
    for (const auto& c : kCanonicalDates) {
        SCOPED_TRACE(c.iso);
        DateTime parsed(c.iso, DateFormat::ISO_8601);
        ASSERT_TRUE(parsed.WasParseSuccessful());
        EXPECT_EQ(parsed.Millis(), c.millis);
        EXPECT_EQ(parsed.ToGmtString(DateFormat::ISO_8601), c.iso);
        EXPECT_EQ(parsed.ToGmtString(DateFormat::RFC822), c.rfc822);

        // Equality with the parsed value shows that the two ways of building it agree in more than
        // their printed text.
        const DateTime fromMillis = DateTime::FromEpochMillis(c.millis);
        EXPECT_EQ(fromMillis.ToGmtString(DateFormat::ISO_8601), c.iso);
        EXPECT_EQ(fromMillis, parsed);

        // Whole seconds round down, also before 1970, and come back as the same whole second.
        const std::int64_t floorSeconds = static_cast<std::int64_t>(std::floor(c.millis / 1000.0));
        // For -500 the floor of -0.5 is -1, so Seconds() is -1 and the way back gives -1000.
        // Integer division would cut towards zero and give 0 instead.
        EXPECT_EQ(parsed.Seconds(), floorSeconds);
        EXPECT_EQ(DateTime::FromEpochSeconds(parsed.Seconds()).Millis(), floorSeconds * 1000);
        // A double has precision to spare here: even near the year 9999 its steps are far below a
        // millisecond, so rounding to the nearest one restores millis.
        EXPECT_EQ(DateTime(parsed.SecondsWithMSPrecision()).Millis(), c.millis);

        DateTime viaHttpDate(c.rfc822, DateFormat::RFC822);
        EXPECT_EQ(viaHttpDate.Millis(), floorSeconds * 1000);
        // The basic form is written without milliseconds, so the text for 2024-02-29T23:59:59.999Z
        // reads back as .000. Its parser does accept a fraction, as a case in the next test shows.
        DateTime viaBasic(parsed.ToGmtString(DateFormat::ISO_8601_BASIC), DateFormat::ISO_8601_BASIC);
        EXPECT_EQ(viaBasic.Millis(), floorSeconds * 1000);
    }
}

TEST(DateTime, AcceptedTextFormsGiveTheSameInstant) {
    struct Case {
        const char* text;
        DateFormat format;
        const char* expectedIso;
    };
    // Missing parts count as zero and a missing ISO zone as UTC. An offset is subtracted to reach
    // UTC: 01:30 at +02:00 becomes 23:30 on the day before, and 18:00 at -0530 becomes 23:30 the
    // same day. Second 60 carries over, so 2016-12-31T23:59:60Z is midnight of 2017-01-01. A
    // fraction of .5 means 500 milliseconds, and digits beyond the third are dropped from 123456.
    const Case cases[] = {
        {"2024-02-29", DateFormat::ISO_8601, "2024-02-29T00:00:00Z"},
        {"2024-02-29T12:34", DateFormat::ISO_8601, "2024-02-29T12:34:00Z"},
        {"2024-02-29T12:34:56", DateFormat::ISO_8601, "2024-02-29T12:34:56Z"},
        {"2024-02-29t12:34:56z", DateFormat::ISO_8601, "2024-02-29T12:34:56Z"},
        {"2024-02-29 12:34:56Z", DateFormat::ISO_8601, "2024-02-29T12:34:56Z"},
        {"2024-02-29T12:34:56.5Z", DateFormat::ISO_8601, "2024-02-29T12:34:56.500Z"},
        {"2024-02-29T12:34:56,123456Z", DateFormat::ISO_8601, "2024-02-29T12:34:56.123Z"},
        {"2024-03-01T01:30:00+02:00", DateFormat::ISO_8601, "2024-02-29T23:30:00Z"},
        {"2024-02-29T18:00:00-0530", DateFormat::ISO_8601, "2024-02-29T23:30:00Z"},
        {"2024-03-01T04:30:00+05", DateFormat::ISO_8601, "2024-02-29T23:30:00Z"},
        {"1970-01-01T00:59:59+01:00", DateFormat::ISO_8601, "1969-12-31T23:59:59Z"},
        {"2016-12-31T23:59:60Z", DateFormat::ISO_8601, "2017-01-01T00:00:00Z"},
        {"20240229T123456Z", DateFormat::ISO_8601_BASIC, "2024-02-29T12:34:56Z"},
        {"20240229T123456.250+0100", DateFormat::ISO_8601_BASIC, "2024-02-29T11:34:56.250Z"},
        {"20240229", DateFormat::ISO_8601_BASIC, "2024-02-29T00:00:00Z"},
        {"Thu, 29 Feb 2024 12:34:56 GMT", DateFormat::RFC822, "2024-02-29T12:34:56Z"},
        {"thu, 29 feb 2024 12:34:56 utc", DateFormat::RFC822, "2024-02-29T12:34:56Z"},
        {"9 Feb 2024 12:34 +0100", DateFormat::RFC822, "2024-02-09T11:34:00Z"},
        {"2024-02-29T12:34:56Z", DateFormat::AutoDetect, "2024-02-29T12:34:56Z"},
        {"20240229T123456Z", DateFormat::AutoDetect, "2024-02-29T12:34:56Z"},
        {"Thu, 29 Feb 2024 12:34:56 GMT", DateFormat::AutoDetect, "2024-02-29T12:34:56Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DateTime parsed(c.text, c.format);
        ASSERT_TRUE(parsed.WasParseSuccessful());
        EXPECT_EQ(parsed.ToGmtString(DateFormat::ISO_8601), c.expectedIso);
    }
}

TEST(DateTime, InvalidTextGivesAnInvalidValue) {
    struct Case {
        // A std::string rather than a char pointer, because one case contains a NUL. Read as a C
        // string, that text would end after 2024-01-01 and pass as a valid date.
        std::string text;
        DateFormat format;
    };
    // Parsing is strict about the whole text: trailing characters, even a space, make it invalid,
    // and so does text in the other ISO form when a format is named. An RFC822 date needs a zone,
    // and a comma after the weekday if there is one.
    const Case cases[] = {
        {"", DateFormat::AutoDetect},
        {"not a date", DateFormat::AutoDetect},
        {"2023-02-29T00:00:00Z", DateFormat::ISO_8601},  // 2023 is no leap year
        {"1900-02-29", DateFormat::ISO_8601},            // nor is 1900
        {"2024-13-01", DateFormat::ISO_8601},
        {"2024-00-10", DateFormat::ISO_8601},
        {"2024-04-31", DateFormat::ISO_8601},
        {"0000-01-01", DateFormat::ISO_8601},
        {"2024-1-01", DateFormat::ISO_8601},
        {"2024-01-01T24:00:00Z", DateFormat::ISO_8601},
        {"2024-01-01T12:60:00Z", DateFormat::ISO_8601},
        {"2024-01-01T12", DateFormat::ISO_8601},
        {"2024-01-01T12:00:00.Z", DateFormat::ISO_8601},
        {"2024-01-01T12:00:00Zjunk", DateFormat::ISO_8601},
        {"2024-01-01T12:00:00+24:00", DateFormat::ISO_8601},
        {"2024-01-01T12:00:00 ", DateFormat::ISO_8601},
        {std::string("2024-01-01\0T12:00:00Z", 21), DateFormat::ISO_8601},
        {"20240101T120000Z", DateFormat::ISO_8601},
        {"2024-01-01T12:00:00Z", DateFormat::ISO_8601_BASIC},
        {"Thu, 29 Feb 2024 12:34:56", DateFormat::RFC822},
        {"Thu, 29 Foo 2024 12:34:56 GMT", DateFormat::RFC822},
        {"Thu 29 Feb 2024 12:34:56 GMT", DateFormat::RFC822},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DateTime parsed(c.text, c.format);
        EXPECT_FALSE(parsed.WasParseSuccessful());
        EXPECT_EQ(parsed.ToGmtString(DateFormat::ISO_8601), "");
        // Zero is also the epoch's own count, so callers have to ask WasParseSuccessful() to tell
        // the two apart.
        EXPECT_EQ(parsed.Millis(), 0);
    }

    // Assignment from text replaces both the instant and the validity.
    DateTime value = DateTime::FromEpochMillis(5000);
    value = "garbage";
    EXPECT_FALSE(value.WasParseSuccessful());
    value = std::string("1999-12-31T23:59:59Z");
    EXPECT_TRUE(value.WasParseSuccessful());
    // One second before 2000-01-01T00:00:00Z, which is 946684800.
    EXPECT_EQ(value.Seconds(), 946684799);
}

TEST(DateTime, SecondsConstructorsAndAssignment) {
    EXPECT_EQ(DateTime(1.25).Millis(), 1250);
    EXPECT_EQ(DateTime(1.005).Millis(), 1005);  // 1.005 * 1000 is just below 1005 in binary
    // Rounding to the nearest millisecond works below zero too; cutting off the fraction would
    // give -1004.
    EXPECT_EQ(DateTime(-1.005).Millis(), -1005);
    EXPECT_DOUBLE_EQ(DateTime(90.25).SecondsWithMSPrecision(), 90.25);
    EXPECT_EQ(DateTime(std::uint64_t{90}).Seconds(), 90);
    EXPECT_EQ(DateTime(std::uint64_t{253402300799}).ToGmtString(DateFormat::ISO_8601), "9999-12-31T23:59:59Z");

    DateTime value;
    EXPECT_TRUE(value.WasParseSuccessful());
    EXPECT_EQ(value.Millis(), 0);
    value = -1.5;
    EXPECT_EQ(value.Millis(), -1500);
    // -1500 milliseconds is -2 seconds plus 500 milliseconds, hence -2 here and 23:59:58.500 in
    // the text below.
    EXPECT_EQ(value.Seconds(), -2);
    EXPECT_DOUBLE_EQ(value.SecondsWithMSPrecision(), -1.5);
    EXPECT_EQ(value.ToGmtString(DateFormat::ISO_8601), "1969-12-31T23:59:58.500Z");
    value = 1700000000.123;
    EXPECT_EQ(value.Millis(), 1700000000123);

    EXPECT_EQ(DateTime::FromEpochSeconds(-62135596800).ToGmtString(DateFormat::ISO_8601), "0001-01-01T00:00:00Z");
    EXPECT_EQ(DateTime::FromEpochSeconds(-1).ToGmtString(DateFormat::ISO_8601_BASIC), "19691231T235959Z");

    // Out of range or not a number: invalid.
    EXPECT_FALSE(DateTime(std::nan("")).WasParseSuccessful());
    EXPECT_FALSE(DateTime(HUGE_VAL).WasParseSuccessful());
    EXPECT_FALSE(DateTime(1e300).WasParseSuccessful());
    // Both counts fit their 64-bit type as seconds but overflow once multiplied by 1000. They have
    // to come out invalid, not wrapped to some other date.
    EXPECT_FALSE(DateTime(UINT64_MAX).WasParseSuccessful());
    EXPECT_FALSE(DateTime::FromEpochSeconds(INT64_MIN).WasParseSuccessful());
    // Representable, but outside the four-digit years: no text.
    EXPECT_EQ(DateTime::FromEpochSeconds(253402300800).ToGmtString(DateFormat::ISO_8601), "");
    // One second before the year 1 begins, as the line above is one second past the end of 9999.
    EXPECT_EQ(DateTime::FromEpochSeconds(-62135596801).ToGmtString(DateFormat::RFC822), "");
}

TEST(DateTime, ComparisonArithmeticAndNow) {
    const DateTime early = DateTime::FromEpochMillis(-1000);
    const DateTime late = DateTime::FromEpochMillis(2500);
    const DateTime invalid("x", DateFormat::ISO_8601);
    EXPECT_LT(early, late);
    EXPECT_GT(late, early);
    EXPECT_LE(early, early);
    EXPECT_NE(early, late);
    // An invalid value sorts before valid ones: its Millis() of 0 alone would place it after
    // early, which is at -1000.
    EXPECT_LT(invalid, early);
    EXPECT_NE(invalid, DateTime());  // an invalid value is not the epoch
    EXPECT_EQ(late - early, std::chrono::milliseconds(3500));
    EXPECT_EQ(early + std::chrono::milliseconds(3500), late);
    // 2500 - 3000 = -500, so the arithmetic crosses the epoch without special treatment.
    EXPECT_EQ(late - std::chrono::seconds(3), DateTime::FromEpochMillis(-500));
    // Far instants clamp instead of overflowing.
    const DateTime never = DateTime::FromEpochMillis(INT64_MAX);
    EXPECT_EQ((never + std::chrono::hours(1)).Millis(), INT64_MAX);
    EXPECT_EQ((DateTime::FromEpochMillis(INT64_MIN) - std::chrono::hours(1)).Millis(), INT64_MIN);
    // The true difference is INT64_MAX + 1000, which does not fit, so it stops at the largest
    // duration.
    EXPECT_EQ(never - early, std::chrono::milliseconds::max());

    const auto before = std::chrono::system_clock::now();
    const DateTime now = DateTime::Now();
    const auto after = std::chrono::system_clock::now();
    // DateTime keeps whole milliseconds while the system clock may be finer. Without cutting
    // before to milliseconds, a clock at 5.7 ms would seem later than a Now() of 5 ms. The upper
    // bound needs no such step, since dropping the fraction only lowers now.
    EXPECT_GE(now.UnderlyingTimestamp(), std::chrono::time_point_cast<std::chrono::milliseconds>(before));
    EXPECT_LE(now.UnderlyingTimestamp(), after);
}
