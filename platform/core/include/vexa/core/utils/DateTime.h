#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vexa {
namespace Utils {

// Text forms of a point in time. Every form is written in UTC.
enum class DateFormat {
    RFC822 = 0,          // "Sun, 06 Nov 1994 08:49:37 GMT" (the HTTP date form)
    ISO_8601 = 1,        // "1994-11-06T08:49:37Z", or "1994-11-06T08:49:37.120Z" when milliseconds are set
    ISO_8601_BASIC = 2,  // "19941106T084937Z", whole seconds only (the signing form)
    AutoDetect = 3,      // parsing: any of the above; writing: ISO_8601
};

// A point in time, held as signed milliseconds since 1970-01-01T00:00:00Z (earlier times are
// negative). Calendar conversion uses the proleptic Gregorian calendar in UTC and never consults
// the process locale or time zone.
//
// Text parsing accepts, for ISO_8601 (extended form):
//   YYYY-MM-DD
//   YYYY-MM-DDThh:mm[:ss[.f...]][Z | +hh:mm | -hh:mm | +hhmm | -hhmm | +hh | -hh]
// ('t', 'z' and a space for 'T' are accepted too; a fraction may use '.' or ',' and is cut to
// milliseconds; a time without a zone is taken as UTC), for ISO_8601_BASIC the same without
// separators (YYYYMMDD, YYYYMMDDThhmm[ss[.f...]][Z | +hhmm | -hhmm | +hh | -hh]), and for RFC822
// "[Www, ]D[D] Mon YYYY hh:mm[:ss] GMT|UTC|UT|Z|+hhmm|-hhmm". Years run from 0001 to 9999.
// Text that does not parse gives an invalid value: WasParseSuccessful() is false and the value
// holds the epoch.
class DateTime {
public:
    // The epoch, valid.
    DateTime() = default;
    explicit DateTime(std::chrono::system_clock::time_point timePoint);
    // Seconds since the epoch; the fraction is kept to the nearest millisecond. A value that is
    // not finite or lies outside the millisecond range gives an invalid value.
    explicit DateTime(double epochSeconds);
    // Whole seconds since the epoch; a value beyond the millisecond range gives an invalid value.
    explicit DateTime(std::uint64_t epochSeconds);
    DateTime(const std::string& text, DateFormat format);
    DateTime(const char* text, DateFormat format);
    // The `length` bytes at `text` (which need not end with a NUL).
    DateTime(const char* text, std::size_t length, DateFormat format);

    // Signed whole seconds since the epoch (negative before 1970), as a decoder reads them; a
    // value beyond the millisecond range gives an invalid value.
    static DateTime FromEpochSeconds(std::int64_t epochSeconds);
    static DateTime FromEpochMillis(std::int64_t epochMillis);
    static DateTime Now();

    // Parses the text in any of the forms above.
    DateTime& operator=(const std::string& text);
    // Seconds since the epoch, as the constructor from a double.
    DateTime& operator=(double epochSeconds);

    // False when the value came from text that did not parse or from seconds out of range.
    bool WasParseSuccessful() const { return m_valid; }

    // The text form in UTC; empty for an invalid value or a year outside 0001..9999.
    std::string ToGmtString(DateFormat format) const;

    std::int64_t Millis() const { return m_millis; }
    // Whole seconds since the epoch, rounded towards the past (-0.5 s gives -1).
    std::int64_t Seconds() const;
    // Seconds since the epoch with the milliseconds as the fraction.
    double SecondsWithMSPrecision() const { return static_cast<double>(m_millis) / 1000.0; }
    std::chrono::system_clock::time_point UnderlyingTimestamp() const;

    // Arithmetic clamps at the ends of the millisecond range.
    DateTime operator+(std::chrono::milliseconds delta) const;
    DateTime operator-(std::chrono::milliseconds delta) const;
    std::chrono::milliseconds operator-(const DateTime& other) const;

    // An invalid value orders before every valid one; valid values order by time.
    bool operator==(const DateTime& other) const { return m_valid == other.m_valid && m_millis == other.m_millis; }
    bool operator!=(const DateTime& other) const { return !(*this == other); }
    bool operator<(const DateTime& other) const;
    bool operator>(const DateTime& other) const { return other < *this; }
    bool operator<=(const DateTime& other) const { return !(other < *this); }
    bool operator>=(const DateTime& other) const { return !(*this < other); }

private:
    void Parse(const char* text, std::size_t length, DateFormat format);

    std::int64_t m_millis = 0;
    bool m_valid = true;
};

}  // namespace Utils
}  // namespace Vexa
