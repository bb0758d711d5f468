/*
 * Converts between text, calendar fields and a signed count of milliseconds since 1970-01-01 UTC.
 * Parsing picks a format, reads the text through a cursor into Fields, and then checks the ranges
 * and combines them into one instant; formatting splits the instant into UTC fields and writes
 * them out. Both directions rest on a pair of day-count functions that use floor division, so
 * dates before 1970 work the same way. Text that does not parse gives a DateTime marked invalid
 * instead of an exception.
 */
#include <vexa/core/utils/DateTime.h>

#include "DateText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Vexa {
namespace Utils {

namespace DateTimeDetail {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kMillisPerDay = 86400 * kMillisPerSecond;
// The years that fit the four-digit field of the text forms; parsing and formatting both refuse
// others.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Writes `value` (not negative) as exactly `width` decimal digits; answers the end.
inline char* PutDigits(char* out, int value, int width) {
    // Fills from the right, so short values get leading zeros: 7 in width 2 becomes "07". Digits
    // that do not fit the width are lost, so callers pass values in range.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// The order matters: parsing turns the index into the month number by adding 1, and formatting
// subtracts 1 again.
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday must stay at index 0, because the weekday computed in ToGmtString indexes this table.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Rounds toward minus infinity, where the built-in division rounds toward zero. For -1 and 1000
// the quotient is 0 with a remainder and the signs differ, so the answer is -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Time arithmetic clamps at the ends of the millisecond range instead of overflowing (a
// "never expires" instant at the maximum stays there).
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // Subtracting a negative number is what overflows upward, so the test is the reverse of the
    // one in SaturatingAdd.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Century years are leap years only when 400 divides them: 2000 is one, 1900 is not.
bool IsLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; CombineFields checks the month first.
int DaysInMonth(std::int64_t y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it). The year is
// shifted to start in March so that the leap day ends the year; eras are 400-year cycles.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // January and February count as months 10 and 11 of the year before. For 1970-01-01 the year
    // becomes 1969, giving era 4, year of era 369 and day of year 306.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yearOfEra = y - era * 400;                                      // [0, 399]
    // (153 * month + 2) / 5 is the number of days before a month counted from March: 0 for March,
    // 31 for April, 61 for May.
    const std::int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 is the day number of 1970-01-01 in this count: 4 * 146097
    // + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// Inverse of DaysFromCivil.
CivilDate CivilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = FloorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;  // [0, 146096]
    // Takes out the leap days passed so far so that dividing by 365 gives the year. The last term
    // matters on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where
    // 146000 would give 400.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthShifted = (5 * dayOfYear + 2) / 153;  // March = 0
    const int day = static_cast<int>(dayOfYear - (153 * monthShifted + 2) / 5 + 1);
    // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
    // and February, which belong to the next calendar year.
    const int month = static_cast<int>(monthShifted < 10 ? monthShifted + 3 : monthShifted - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

// The fields one text form yields; CombineFields checks them and makes the instant.
struct Fields {
    // The zeros make an omitted time midnight, while a month or day left at zero is refused by
    // CombineFields.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    int offsetMinutes = 0;  // local time minus UTC
};

// epochMillis is written only on success.
bool CombineFields(const Fields& f, std::int64_t& epochMillis) {
    if (f.year < kMinYear || f.year > kMaxYear || f.month < 1 || f.month > 12) return false;
    if (f.day < 1 || f.day > DaysInMonth(f.year, f.month)) return false;
    // A leap second (60) is accepted and falls on the first second of the next minute.
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return false;
    // The offset is subtracted because it is local time minus UTC: 12:00 at +02:00 is 10:00 UTC.
    // The year limit keeps these products far from overflow.
    const std::int64_t seconds = DaysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 +
                                 f.minute * 60 + f.second - static_cast<std::int64_t>(f.offsetMinutes) * 60;
    epochMillis = seconds * kMillisPerSecond + f.millis;
    return true;
}

// Cursor over the text being parsed; every reader answers false without moving on a mismatch.
class TextCursor {
public:
    TextCursor(const char* text, std::size_t length) : m_pos(text), m_end(text + length) {}

    bool AtEnd() const { return m_pos == m_end; }
    // Gives a NUL at the end of the text, so callers can look ahead without a bounds check of
    // their own.
    char Peek() const { return AtEnd() ? '\0' : *m_pos; }
    bool PeekDigit() const { return !AtEnd() && *m_pos >= '0' && *m_pos <= '9'; }

    bool Take(char c) {
        if (AtEnd() || *m_pos != c) return false;
        ++m_pos;
        return true;
    }
    // Takes a single character, the first of the choices that matches.
    bool TakeAny(const char* choices) {
        for (; *choices != '\0'; ++choices)
            if (Take(*choices)) return true;
        return false;
    }
    // Exactly `count` decimal digits.
    bool Digits(int count, int& value) {
        // The length is checked before any character is read, and value is set only when all
        // digits are there, so a caller may retry with a smaller count.
        if (m_end - m_pos < count) return false;
        int result = 0;
        for (int i = 0; i < count; ++i) {
            const char c = m_pos[i];
            if (c < '0' || c > '9') return false;
            result = result * 10 + (c - '0');
        }
        m_pos += count;
        value = result;
        return true;
    }
    // One or more digits, kept as milliseconds (digits past the third are read and dropped).
    bool Fraction(int& millis) {
        if (!PeekDigit()) return false;
        int result = 0;
        int taken = 0;
        for (; PeekDigit(); ++m_pos, ++taken)
            if (taken < 3) result = result * 10 + (*m_pos - '0');
        // Pads to three digits, since the digits are a decimal fraction: "5" is 500 milliseconds
        // and "1239" is 123.
        for (; taken < 3; ++taken) result *= 10;
        millis = result;
        return true;
    }
    // At least one space is required; further ones are skipped.
    bool Spaces() {
        if (!Take(' ')) return false;
        while (Take(' ')) {
        }
        return true;
    }
    // A case-insensitive three-letter name from `names`; its index goes to `index`.
    bool Name3(const char* const* names, int count, int& index) {
        if (m_end - m_pos < 3) return false;
        for (int i = 0; i < count; ++i) {
            bool same = true;
            // Setting bit 0x20 folds ASCII letters to lower case, which is enough because the
            // names hold only letters.
            for (int k = 0; k < 3 && same; ++k) same = (m_pos[k] | 0x20) == (names[i][k] | 0x20);
            if (same) {
                m_pos += 3;
                index = i;
                return true;
            }
        }
        return false;
    }
    bool TakeWord(const char* word) {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(m_end - m_pos) < n) return false;
        for (std::size_t k = 0; k < n; ++k)
            if ((m_pos[k] | 0x20) != (word[k] | 0x20)) return false;
        m_pos += n;
        return true;
    }

private:
    const char* m_pos;
    const char* m_end;
};

// "+hh", "+hhmm", "+hh:mm" and the same with '-'.
bool ParseNumericOffset(TextCursor& in, int& offsetMinutes) {
    // The sign is remembered here because TakeAny moves past it without telling which one it was.
    const char sign = in.Peek();
    if (!in.TakeAny("+-")) return false;
    int hours = 0;
    int minutes = 0;
    if (!in.Digits(2, hours)) return false;
    // After a colon the minutes are required; without one they are read only if a digit follows.
    if (in.Take(':')) {
        if (!in.Digits(2, minutes)) return false;
    } else if (in.PeekDigit() && !in.Digits(2, minutes)) {
        return false;
    }
    if (hours > 23 || minutes > 59) return false;
    // "+0530" gives 330 and "-08" gives -480.
    offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

bool ParseIso(TextCursor& in, bool basic, Fields& f) {
    const char* dateSep = basic ? "" : "-";
    const char* timeSep = basic ? "" : ":";
    // An empty separator matches without moving, which lets one parser serve both the basic and
    // the extended form.
    auto sep = [&](const char* s) { return *s == '\0' || in.Take(*s); };
    if (!in.Digits(4, f.year) || !sep(dateSep) || !in.Digits(2, f.month) || !sep(dateSep) || !in.Digits(2, f.day))
        return false;
    // A date alone is accepted and means midnight UTC.
    if (in.AtEnd()) return true;
    if (!in.TakeAny(basic ? "Tt" : "Tt ")) return false;
    if (!in.Digits(2, f.hour) || !sep(timeSep) || !in.Digits(2, f.minute)) return false;
    // The basic form has no colon to announce the seconds, so the next digit does. Seconds are
    // optional in both forms.
    const bool hasSeconds = basic ? in.PeekDigit() : in.Take(':');
    if (hasSeconds) {
        if (!in.Digits(2, f.second)) return false;
        if (in.TakeAny(".,") && !in.Fraction(f.millis)) return false;
    }
    // Without a zone the offset stays 0, so the time is taken as UTC.
    if (in.AtEnd()) return true;
    if (in.TakeAny("Zz")) return in.AtEnd();
    return ParseNumericOffset(in, f.offsetMinutes) && in.AtEnd();
}

bool ParseRfc822(TextCursor& in, Fields& f) {
    int ignoredDay = 0;
    // The weekday is optional and is not compared with the date.
    if (in.Name3(kDayNames, 7, ignoredDay)) {
        if (!in.Take(',')) return false;
        in.Spaces();
    }
    // Tries two digits first; a failed read does not move the cursor, so a one-digit day can still
    // be read from the same place.
    if (!in.Digits(2, f.day) && !in.Digits(1, f.day)) return false;
    int monthIndex = 0;
    if (!in.Spaces() || !in.Name3(kMonthNames, 12, monthIndex) || !in.Spaces() || !in.Digits(4, f.year)) return false;
    f.month = monthIndex + 1;
    if (!in.Spaces() || !in.Digits(2, f.hour) || !in.Take(':') || !in.Digits(2, f.minute)) return false;
    if (in.Take(':') && !in.Digits(2, f.second)) return false;
    if (!in.Spaces()) return false;
    // "UTC" must be tried before "UT", which would match its first two letters and leave a "C"
    // that fails the end check.
    if (in.TakeWord("GMT") || in.TakeWord("UTC") || in.TakeWord("UT") || in.TakeWord("Z")) return in.AtEnd();
    return ParseNumericOffset(in, f.offsetMinutes) && in.AtEnd();
}

bool ParseText(const char* text, std::size_t length, DateFormat format, std::int64_t& epochMillis) {
    if (text == nullptr) return false;
    if (format == DateFormat::AutoDetect) {
        // An empty text is refused before its first character is looked at.
        if (length == 0) return false;
        // A text that does not start with a digit is taken as RFC 822. Otherwise a '-' at index 4,
        // as in "2026-01-01", tells the extended form from the basic one.
        if (text[0] < '0' || text[0] > '9') format = DateFormat::RFC822;
        else format = (length > 4 && text[4] == '-') ? DateFormat::ISO_8601 : DateFormat::ISO_8601_BASIC;
    }
    TextCursor in(text, length);
    Fields f;
    bool parsed = false;
    switch (format) {
        case DateFormat::ISO_8601: parsed = ParseIso(in, false, f); break;
        case DateFormat::ISO_8601_BASIC: parsed = ParseIso(in, true, f); break;
        case DateFormat::RFC822: parsed = ParseRfc822(in, f); break;
        case DateFormat::AutoDetect: break;
    }
    return parsed && CombineFields(f, epochMillis);
}

// The UTC calendar fields of an instant.
struct GmtFields {
    std::int64_t days;  // since 1970-01-01
    CivilDate date;
    int hour;
    int minute;
    int second;
    int millis;
};

// False for an instant whose year is outside kMinYear..kMaxYear.
bool GmtFieldsOf(std::int64_t millis, GmtFields& fields) {
    // Floor division keeps the time of day non-negative before 1970: -1 ms is day -1 with 86399999
    // ms, or 23:59:59.999.
    fields.days = FloorDiv(millis, kMillisPerDay);
    const std::int64_t msOfDay = millis - fields.days * kMillisPerDay;
    fields.date = CivilFromDays(fields.days);
    // The year is checked while it is still 64 bits wide, before PutIso8601 narrows it to int.
    if (fields.date.year < kMinYear || fields.date.year > kMaxYear) return false;
    fields.hour = static_cast<int>(msOfDay / 3600000);
    fields.minute = static_cast<int>(msOfDay / 60000 % 60);
    fields.second = static_cast<int>(msOfDay / 1000 % 60);
    fields.millis = static_cast<int>(msOfDay % 1000);
    return true;
}

// ISO 8601 text, basic (to the second) or extended (with the milliseconds when there are any);
// answers the end. Written digit by digit, not through snprintf: the signer writes one per request.
char* PutIso8601(char* out, const GmtFields& time, bool extended) {
    const int fields[] = {static_cast<int>(time.date.year), time.date.month, time.date.day,
                          time.hour, time.minute, time.second};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    for (int i = 0; i < 6; ++i) {
        out = PutDigits(out, fields[i], i == 0 ? 4 : 2);
        // The basic form keeps only the 'T' of the separators.
        if (i < 5 && (extended || separators[i] == 'T')) *out++ = separators[i];
    }
    if (extended && time.millis != 0) {
        *out++ = '.';
        out = PutDigits(out, time.millis, 3);
    }
    *out++ = 'Z';
    return out;
}

}  // namespace DateTimeDetail

bool WriteIso8601Basic(std::int64_t millis, char (&out)[ISO_8601_BASIC_LENGTH]) {
    DateTimeDetail::GmtFields fields;
    if (!DateTimeDetail::GmtFieldsOf(millis, fields)) return false;
    // Four year digits, ten more for the other fields, 'T' and 'Z' make 16 characters, which fill
    // out exactly.
    DateTimeDetail::PutIso8601(out, fields, false);
    return true;
}

DateTime::DateTime(std::chrono::system_clock::time_point timePoint)
    : m_millis(std::chrono::duration_cast<std::chrono::milliseconds>(timePoint.time_since_epoch()).count()) {}

DateTime::DateTime(double epochSeconds) { *this = epochSeconds; }

DateTime::DateTime(std::uint64_t epochSeconds) {
    // The largest count that can be multiplied by 1000 without overflow; a larger one makes the
    // time invalid.
    constexpr std::uint64_t kMaxSeconds =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / DateTimeDetail::kMillisPerSecond);
    if (epochSeconds > kMaxSeconds) {
        m_valid = false;
        return;
    }
    m_millis = static_cast<std::int64_t>(epochSeconds) * DateTimeDetail::kMillisPerSecond;
}

DateTime::DateTime(const std::string& text, DateFormat format) { Parse(text.data(), text.size(), format); }

DateTime::DateTime(const char* text, DateFormat format) { Parse(text, text ? std::strlen(text) : 0, format); }

DateTime::DateTime(const char* text, std::size_t length, DateFormat format) {
    // A null text is parsed as an empty one, which no format accepts, so the result is invalid.
    Parse(text != nullptr ? text : "", text != nullptr ? length : 0, format);
}

DateTime DateTime::FromEpochSeconds(std::int64_t epochSeconds) {
    // The limit is the same on both sides of zero, so the multiplication below cannot overflow.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / DateTimeDetail::kMillisPerSecond;
    DateTime result;
    if (epochSeconds > kLimit || epochSeconds < -kLimit) result.m_valid = false;
    else result.m_millis = epochSeconds * DateTimeDetail::kMillisPerSecond;
    return result;
}

DateTime DateTime::FromEpochMillis(std::int64_t epochMillis) {
    DateTime result;
    result.m_millis = epochMillis;
    return result;
}

DateTime DateTime::Now() { return DateTime(std::chrono::system_clock::now()); }

DateTime& DateTime::operator=(const std::string& text) {
    Parse(text.data(), text.size(), DateFormat::AutoDetect);
    return *this;
}

DateTime& DateTime::operator=(double epochSeconds) {
    const double millis = epochSeconds * 1000.0;
    // 2^63 is exact as a double, while the largest int64 is not and would round up to it. The
    // strict comparisons therefore keep llround in range, and infinities and NaN fail isfinite.
    const double limit = std::ldexp(1.0, 63);
    m_valid = std::isfinite(millis) && millis > -limit && millis < limit;
    m_millis = m_valid ? std::llround(millis) : 0;
    return *this;
}

void DateTime::Parse(const char* text, std::size_t length, DateFormat format) {
    std::int64_t millis = 0;
    m_valid = DateTimeDetail::ParseText(text, length, format, millis);
    // A failed parse also resets the count, so no earlier value remains after an assignment.
    m_millis = m_valid ? millis : 0;
}

// Answers an empty string for an invalid time or a year outside 1 to 9999.
std::string DateTime::ToGmtString(DateFormat format) const {
    namespace Detail = DateTimeDetail;
    Detail::GmtFields time;
    if (!m_valid || !Detail::GmtFieldsOf(m_millis, time)) return {};

    char buffer[48];
    switch (format) {
        // Adding 4 shifts the day count so that Sunday falls on multiples of 7: day 3, 1970-01-04,
        // gives 7 - 7 = 0. Flooring keeps the index within 0 to 6 for earlier days too.
        case DateFormat::RFC822: {
            // 1970-01-01 was a Thursday (index 4).
            const int weekday = static_cast<int>(time.days + 4 - Detail::FloorDiv(time.days + 4, 7) * 7);
            std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d GMT", Detail::kDayNames[weekday],
                          time.date.day, Detail::kMonthNames[time.date.month - 1], static_cast<int>(time.date.year),
                          time.hour, time.minute, time.second);
            break;
        }
        case DateFormat::ISO_8601_BASIC:
        case DateFormat::ISO_8601:
        case DateFormat::AutoDetect:
            // The string is built from the two ends because PutIso8601 writes no NUL. The longest
            // form has 24 characters, and AutoDetect writes the extended one.
            return std::string(buffer, Detail::PutIso8601(buffer, time, format != DateFormat::ISO_8601_BASIC));
    }
    return buffer;
}

std::int64_t DateTime::Seconds() const {
    // Rounds down, so -1 ms is second -1 and not 0.
    return DateTimeDetail::FloorDiv(m_millis, DateTimeDetail::kMillisPerSecond);
}

std::chrono::system_clock::time_point DateTime::UnderlyingTimestamp() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(m_millis)));
}

// Clamps at the ends of the range and keeps the validity of the left operand.
DateTime DateTime::operator+(std::chrono::milliseconds delta) const {
    DateTime result = *this;
    result.m_millis = DateTimeDetail::SaturatingAdd(m_millis, delta.count());
    return result;
}

DateTime DateTime::operator-(std::chrono::milliseconds delta) const {
    DateTime result = *this;
    result.m_millis = DateTimeDetail::SaturatingSub(m_millis, delta.count());
    return result;
}

std::chrono::milliseconds DateTime::operator-(const DateTime& other) const {
    return std::chrono::milliseconds(DateTimeDetail::SaturatingSub(m_millis, other.m_millis));
}

bool DateTime::operator<(const DateTime& other) const {
    // An invalid time sorts before a valid one; two of the same validity are ordered by their
    // milliseconds.
    if (m_valid != other.m_valid) return !m_valid;
    return m_millis < other.m_millis;
}

}  // namespace Utils
}  // namespace Vexa
