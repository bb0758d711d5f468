#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vexa {
namespace Utils {
namespace StringUtils {

// What Split does with the empty pieces between two adjacent delimiters or at either end.
enum class SplitOptions {
    DROP_EMPTY = 0,  // only non-empty pieces come back
    KEEP_EMPTY = 2,  // every piece comes back, empty ones included
};

// Splits at every `delimiter`. Empty text gives no pieces in either mode; with KEEP_EMPTY,
// "/a//b/" gives "", "a", "", "b", "".
std::vector<std::string> Split(const std::string& text, char delimiter,
                               SplitOptions option = SplitOptions::DROP_EMPTY);
// The same, but at most `maxPieces` pieces (at least one): the last piece holds the rest of the
// text, delimiters included.
std::vector<std::string> Split(const std::string& text, char delimiter, std::size_t maxPieces,
                               SplitOptions option = SplitOptions::DROP_EMPTY);

// ASCII case mapping; other bytes are kept, whatever the process locale.
std::string ToLower(const std::string& text);
std::string ToUpper(const std::string& text);
// True when both texts are equal ignoring ASCII case.
bool CaselessCompare(const std::string& a, const std::string& b);

// Removes leading and/or trailing white space (space, tab, CR, LF, VT, FF).
std::string LTrim(const std::string& text);
std::string RTrim(const std::string& text);
std::string Trim(const std::string& text);
// The same, as a view into `text` (nothing copied).
std::string_view TrimView(std::string_view text);

// Percent-encoding for URI path segments and query keys and values (RFC 3986): the unreserved
// characters A-Z a-z 0-9 '-' '.' '_' '~' stay, every other byte becomes "%XX" with upper-case
// hexadecimal digits (a space gives "%20").
std::string URLEncode(const std::string& text);
// Turns every "%XX" (either case) back into its byte; a '%' not followed by two hexadecimal digits
// stays as it is, and '+' stays '+'.
std::string URLDecode(const std::string& text);

// Whole-text decimal conversions: the entire text must be the number (no white space, no
// trailing characters) and fit the type; anything else gives no value.
std::optional<std::int32_t> ConvertToInt32(const std::string& text);
std::optional<std::int64_t> ConvertToInt64(const std::string& text);
std::optional<double> ConvertToDouble(const std::string& text);
// The shortest decimal text that reads back as the same double (for example "0.1", "1e+21").
std::string ToString(double value);

// The text with each control character (below 0x20, DEL, C1, U+2028, U+2029) and each byte of no
// well-formed UTF-8 character written as "\xHH" per byte: peer text logged stays one whole line.
std::string EscapeControlCharacters(const std::string& text);

}  // namespace StringUtils
}  // namespace Utils
}  // namespace Vexa
