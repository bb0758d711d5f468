/*
 * Splits, trims, changes case, URL-encodes, converts numbers and escapes control characters,
 * without shared state or use of the locale. Case and space rules cover ASCII only, so other bytes
 * pass through unchanged. Number parsing goes through ParseWhole, which takes the entire text or
 * nothing. HoldsControlCharacter and EscapeControlCharacters both rely on ControlCharacterLength,
 * so a change there moves the check and the escaping together.
 */
#include <vexa/core/utils/StringUtils.h>

#include <vexa/core/utils/ControlCharacters.h>

#include <charconv>
#include <cstdint>
#include <cmath>

namespace Vexa {
namespace Utils {
namespace StringUtils {

namespace StringUtilsDetail {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename Number>
std::optional<Number> ParseWhole(const std::string& text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so the end pointer shows whether all
    // was read: "42" passes, while "42x", " 42" and "+42" do not. An out-of-range number is
    // reported in ec.
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

}  // namespace StringUtilsDetail

std::vector<std::string> Split(const std::string& text, char delimiter, SplitOptions option) {
    // A text of n characters has at most n + 1 pieces (",," has three), so this limit never cuts a
    // split short.
    return Split(text, delimiter, text.size() + 1, option);
}

std::vector<std::string> Split(const std::string& text, char delimiter, std::size_t maxPieces, SplitOptions option) {
    std::vector<std::string> pieces;
    // Empty text gives no pieces at all, even with KEEP_EMPTY.
    if (text.empty()) return pieces;
    if (maxPieces == 0) maxPieces = 1;
    const bool keepEmpty = option == SplitOptions::KEEP_EMPTY;
    std::size_t start = 0;
    // Stops one piece short of the limit, because the unsplit rest becomes the last piece: "a,b,c"
    // with a limit of 2 gives "a" and "b,c".
    while (pieces.size() + 1 < maxPieces) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string::npos) break;
        // A dropped empty piece does not count toward the limit: ",a,b" with a limit of 2 gives
        // "a" and "b", but "" and "a,b" with KEEP_EMPTY.
        if (keepEmpty || at > start) pieces.emplace_back(text, start, at - start);
        start = at + 1;
    }
    // After a trailing delimiter start equals the size: "a," yields a final empty piece only with
    // KEEP_EMPTY.
    if (keepEmpty || start < text.size()) pieces.emplace_back(text, start);
    return pieces;
}

std::string ToLower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = StringUtilsDetail::AsciiLower(c);
    return out;
}

std::string ToUpper(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = StringUtilsDetail::AsciiUpper(c);
    return out;
}

bool CaselessCompare(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (StringUtilsDetail::AsciiLower(a[i]) != StringUtilsDetail::AsciiLower(b[i])) return false;
    return true;
}

std::string LTrim(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && StringUtilsDetail::IsSpace(text[start])) ++start;
    return text.substr(start);
}

std::string RTrim(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && StringUtilsDetail::IsSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string Trim(const std::string& text) { return std::string(TrimView(text)); }

// The result points into the caller's characters and is valid only as long as they are; Trim
// copies it into a string of its own.
std::string_view TrimView(std::string_view text) {
    while (!text.empty() && StringUtilsDetail::IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && StringUtilsDetail::IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Everything outside the unreserved set is encoded byte by byte, '/' included: a space becomes
// %20. The unsigned loop variable keeps c >> 4 within 0 to 15.
std::string URLEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (StringUtilsDetail::IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string URLDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, or the '%' is copied as it stands: "%41" gives
        // "A", "%4" stays "%4". A '+' is not turned into a space.
        const int high = i + 2 < text.size() ? StringUtilsDetail::HexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? StringUtilsDetail::HexDigitValue(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            out += static_cast<char>(high << 4 | low);
            // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::int32_t> ConvertToInt32(const std::string& text) {
    return StringUtilsDetail::ParseWhole<std::int32_t>(text);
}

std::optional<std::int64_t> ConvertToInt64(const std::string& text) {
    return StringUtilsDetail::ParseWhole<std::int64_t>(text);
}

std::optional<double> ConvertToDouble(const std::string& text) {
    const auto value = StringUtilsDetail::ParseWhole<double>(text);
    // from_chars also reads "inf" and "nan"; these are refused here.
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::string ToString(double value) {
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // That is at most 24 characters, so the buffer suffices; no terminator is written, hence the
    // end pointer below.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Gives the byte length of the control character starting at the given index, or 0 if none starts
// there. Tab and newline count as controls.
std::size_t ControlCharacterLength(std::string_view text, std::size_t at) {
    // Past the end this yields 0, which matches none of the follow-up bytes below, so a sequence
    // cut off by the end is not taken for a control.
    const auto byte = [&text](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (at >= text.size()) return 0;
    const unsigned char first = byte(at);
    if (first < 0x20 || first == 0x7f) return 1;
    if (first == 0xc2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f) return 2;
    if (first == 0xe2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) return 3;
    return 0;
}

bool HoldsControlCharacter(std::string_view text) {
    // Stepping by single bytes raises no false hit in well-formed UTF-8, since continuation bytes
    // lie in 0x80 to 0xbf and none of the lead bytes tested do.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ControlCharacterLength(text, i) != 0) return true;
    }
    return false;
}

// Writes control characters and bytes that are not well-formed UTF-8 as \x and two hex digits, and
// copies the rest. Text without control characters can therefore still change.
std::string EscapeControlCharacters(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    const auto escape = [&escaped](unsigned char byte) {
        escaped += "\\x";
        escaped += kHex[byte >> 4];
        escaped += kHex[byte & 0xf];
    };
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (ControlCharacterLength(text, i) != 0) {
                escape(c);
            } else {
                escaped += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here (0: none), and its code point.
        std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        // Keeps the payload bits of the lead byte; each continuation byte adds six more. For e2 80
        // a8 the value goes 0x2, 0x80, 0x2028.
        std::uint32_t point = length == 2 ? c & 0x1fu : length == 3 ? c & 0x0fu : c & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= size || (bytes[i + k] & 0xc0) != 0x80) {
                length = 0;
                break;
            }
            point = (point << 6) | (bytes[i + k] & 0x3fu);
        }
        // Refuses overlong forms, surrogates and values above 0x10ffff: e0 80 80 gives 0 and
        // fails. Two-byte sequences need no range check, as leads start at 0xc2.
        const bool wellFormed = length == 2 || (length == 3 && point >= 0x800 && (point < 0xd800 || point > 0xdfff)) ||
                                (length == 4 && point >= 0x10000 && point <= 0x10ffff);
        if (!wellFormed) {
            escape(c);  // a byte that starts no UTF-8 character: alone
            // Moves on by one byte only, so a valid character right after a broken lead byte is
            // still recognized.
            ++i;
            continue;
        }
        // The C1 controls and the line and paragraph separators, byte by byte.
        const bool control = ControlCharacterLength(text, i) != 0;
        // The whole sequence is treated alike: c2 85 becomes \xc2\x85, while c3 a9 is copied
        // unchanged.
        for (std::size_t k = 0; k < length; ++k) {
            if (control) {
                escape(bytes[i + k]);
            } else {
                escaped += static_cast<char>(bytes[i + k]);
            }
        }
        i += length;
    }
    return escaped;
}

}  // namespace StringUtils
}  // namespace Utils
}  // namespace Vexa
