/*
 * Turns a readable CBOR text into bytes and bytes back into that text, so tests can compare bodies
 * as strings. Writing goes through DiagWriter, whose Item() calls itself for nested values and
 * returns each value's bytes, which the enclosing container concatenates. Reading goes through
 * Print, which recurses over one shared decoder and appends to one shared output string. Canonical
 * chains both directions, so an expectation gets the same spelling as a printed body. A mistake in
 * the notation becomes a test failure at once, while bytes the decoder refuses show up as text in
 * the output.
 */
#pragma once

// CBOR helpers for tests:
// - Cbor("{\"a\": [1, -2, 1(90)]}") writes CBOR from a diagnostic-style text through
//   Vexa::Kivo::Cbor::CborEncoder (indefinite forms "{_ ...}", "[_ ...]", "(_ "a", "b")" and raw
//   bytes r'hex' are spliced in as bytes, since the encoder writes definite items only);
// - Diag(bytes) prints CBOR bytes in the same notation, walking them with the kivo decoder, so a
//   received body compares against Canonical(expected) whatever the spacing of the expectation;
// - Hex / FromHex for byte-exact expectations; DecoderOn(bytes) for readers.

#include <gtest/gtest.h>

#include <vexa/kivo/cbor/Cbor.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace VexaTest {

// Uppercase pairs with one space between bytes, so "\x01n" gives "01 6E". The cast to unsigned
// char keeps bytes from 0x80 up from becoming a negative index into digits.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ' ';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// "A1 64 6E616D65" -> bytes; spaces are ignored.
inline std::string FromHex(const std::string& text) {
    std::string out;
    // -1 means no first digit is pending. Digits pair up across spaces, and a last digit without a
    // partner adds no byte.
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        // Takes both letter cases. Other characters are not reported, so the text must hold hex
        // digits and spaces only.
        const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : c - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            // For "6E": 6 * 16 + 14 = 110, the byte of 'n'.
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

namespace Detail {

// Copies the bytes out of the encoder, because With() destroys its encoder on return.
inline std::string Encoded(const Vexa::Kivo::Cbor::CborEncoder& encoder) {
    const auto data = encoder.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(data.ptr), data.len);
}

// Recursive-descent writer of the notation described at the top of this file.
class DiagWriter {
public:
    explicit DiagWriter(const std::string& text) : m_text(text) {}

    // Accepts exactly one item. Trailing spaces, newlines and commas pass, but "1 2" fails as
    // trailing text.
    std::string All() {
        std::string out = Item();
        Space();
        if (m_pos != m_text.size()) Fail("trailing text");
        return out;
    }

private:
    using Encoder = Vexa::Kivo::Cbor::CborEncoder;

    // Records a non-fatal failure and jumps to the end of the text, so the enclosing loops stop
    // instead of parsing on from a bad position. Each open container then reports itself unclosed,
    // so one mistake can give several failures; the first one shows the real position.
    void Fail(const char* what) {
        ADD_FAILURE() << "bad CBOR notation (" << what << ") at " << m_pos << ": " << m_text;
        m_pos = m_text.size();
    }
    // Commas count as white space, so "[1 2]" and "[1, 2]" write the same bytes.
    void Space() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' || m_text[m_pos] == ',')) ++m_pos;
    }
    // Skips white space even when the character does not match, so m_pos may move on a false
    // answer.
    bool Eat(char c) {
        Space();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool EatWord(const char* word) {
        Space();
        const std::size_t n = std::strlen(word);
        if (m_text.compare(m_pos, n, word) == 0) {
            m_pos += n;
            return true;
        }
        return false;
    }

    // Runs one write on a fresh encoder and returns just those bytes. A container or tag head can
    // thus be produced alone, with its already encoded content appended after it.
    template <typename WRITE>
    static std::string With(WRITE&& write) {
        Encoder encoder(nullptr);
        write(encoder);
        return Encoded(encoder);
    }

    // Expects m_pos on the opening quote and ends at the same character, which lets it read both
    // "..." and '...'. An escape other than \0, \n and \x stands for the character itself, as in
    // \" and \\.
    std::string Quoted() {
        std::string value;
        const char quote = m_text[m_pos++];
        while (m_pos < m_text.size() && m_text[m_pos] != quote) {
            char c = m_text[m_pos++];
            if (c == '\\' && m_pos < m_text.size()) {
                const char e = m_text[m_pos++];
                if (e == '0') c = '\0';
                else if (e == 'n') c = '\n';
                else if (e == 'x') {
                    // Takes exactly two digits: \x1Fb is the byte 1F followed by the letter b.
                    c = FromHex(m_text.substr(m_pos, 2))[0];
                    m_pos += 2;
                } else c = e;
            }
            value += c;
        }
        ++m_pos;  // closing quote
        return value;
    }

    // Reads one item at m_pos and returns its complete encoding, nested items included. The first
    // character picks the form; what matches no other form is tried as a number.
    std::string Item() {
        Space();
        if (m_pos >= m_text.size()) {
            Fail("missing item");
            return {};
        }
        const char c = m_text[m_pos];
        if (c == '{' || c == '[') {
            ++m_pos;
            const bool isMap = c == '{';
            const char close = isMap ? '}' : ']';
            const bool indefinite = Eat('_');
            std::string body;
            // Counts pairs for a map and elements for an array. The head needs this number, so the
            // body is collected first and the head put in front of it at the end.
            std::uint64_t count = 0;
            while (!Eat(close)) {
                // Without this check an unclosed container would loop forever, since Item() at the
                // end of the text consumes nothing.
                if (m_pos >= m_text.size()) {
                    Fail("unclosed container");
                    return {};
                }
                body += Item();
                if (isMap) {
                    if (!Eat(':')) Fail("missing ':'");
                    body += Item();
                }
                ++count;
            }
            // No count is written here; the break byte FF ends the container. "[_ 1, 2]" gives 9F
            // 01 02 FF.
            if (indefinite) return std::string(1, isMap ? '\xBF' : '\x9F') + body + '\xFF';
            // "[1, -2, 1(90)]" has three elements and gives 83 01 21 C1 18 5A.
            return With([&](Encoder& e) { isMap ? e.WriteMapStart(count) : e.WriteArrayStart(count); }) + body;
        }
        if (c == '(') {  // (_ "chunk", ...) or (_ h'..', ...)
            ++m_pos;
            Eat('_');
            std::string body;
            // Text string start by default, so "(_ )" gives 7F FF; a chunk beginning with h
            // switches it to the byte string start.
            char start = '\x7F';
            while (!Eat(')')) {
                if (m_pos >= m_text.size()) {
                    Fail("unclosed string");
                    return {};
                }
                Space();
                if (m_text[m_pos] == 'h') start = '\x5F';
                body += Item();
            }
            return std::string(1, start) + body + '\xFF';
        }
        if (c == '"') {
            const std::string value = Quoted();
            return With([&](Encoder& e) { e.WriteText(Vexa::Kivo::ByteCursorFromArray(value.data(), value.size())); });
        }
        // Steps over the letter only, leaving m_pos on the quote as Quoted() expects.
        if (c == 'h' && m_text.compare(m_pos, 2, "h'") == 0) {
            ++m_pos;
            const std::string value = FromHex(Quoted());
            return With([&](Encoder& e) { e.WriteBytes(Vexa::Kivo::ByteCursorFromArray(value.data(), value.size())); });
        }
        // The bytes bypass the encoder, so they need not be valid CBOR. A surrounding container
        // counts them as one item whatever they hold: "[r'01 02']" gives 81 01 02.
        if (c == 'r' && m_text.compare(m_pos, 2, "r'") == 0) {
            ++m_pos;
            return FromHex(Quoted());
        }
        if (EatWord("true")) return With([](Encoder& e) { e.WriteBool(true); });
        if (EatWord("false")) return With([](Encoder& e) { e.WriteBool(false); });
        if (EatWord("null")) return With([](Encoder& e) { e.WriteNull(); });
        if (EatWord("undefined")) return With([](Encoder& e) { e.WriteUndefined(); });
        const std::size_t begin = m_pos;
        while (m_pos < m_text.size() && std::strchr("-+0123456789.e", m_text[m_pos]) != nullptr) ++m_pos;
        const std::string number = m_text.substr(begin, m_pos - begin);
        if (number.empty()) {
            Fail("unknown item");
            return {};
        }
        // The spelling picks the type: "1" goes to WriteUInt, "1.0" and "1e3" to WriteFloat.
        if (number.find_first_of(".e") != std::string::npos) {
            const double value = std::strtod(number.c_str(), nullptr);
            return With([&](Encoder& e) { e.WriteFloat(value); });
        }
        if (number[0] == '-') {
            const long long value = std::strtoll(number.c_str(), nullptr, 10);
            // CBOR stores a negative n as -1 - n, so -500 is written as 499. Adding 1 before
            // negating keeps the smallest long long from overflowing.
            return With([&](Encoder& e) { e.WriteNegInt(static_cast<std::uint64_t>(-(value + 1))); });
        }
        const unsigned long long value = std::strtoull(number.c_str(), nullptr, 10);
        // The parenthesis must follow the number directly. With a space between, as in "[1 (_
        // "a")]", the number and the chunked string stay two items.
        if (m_pos < m_text.size() && m_text[m_pos] == '(') {  // tag
            ++m_pos;
            std::string tagged = Item();
            if (!Eat(')')) Fail("unclosed tag");
            return With([&](Encoder& e) { e.WriteTag(value); }) + tagged;
        }
        return With([&](Encoder& e) { e.WriteUInt(value); });
    }

    // A reference, so the text must outlive the writer.
    const std::string& m_text;
    std::size_t m_pos = 0;
};

// Writes what Quoted() can read back. Bytes outside printable ASCII become \xHH, so a UTF-8 é
// prints as \xC3\xA9 whether the notation spelled it directly or escaped.
inline std::string Quote(const Vexa::Kivo::ByteCursor& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.len; ++i) {
        const auto b = static_cast<unsigned char>(text.ptr[i]);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x" + Hex(std::string(1, static_cast<char>(b)));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

inline std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // Finds the fewest digits that read back as the same double: 0.1 stops at one digit, 1.5 at
    // two. 17 digits are enough for every finite double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof(buffer), "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    std::string out = buffer;
    // Keeps floats distinct from integers: 5 prints as "5.0". 100 already prints as "1e+02" and
    // needs no suffix.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Prints one item; false once the decoder refuses (the rest is not printed).
inline bool Print(Vexa::Kivo::Cbor::CborDecoder& d, std::string& out) {
    using Vexa::Kivo::Cbor::CborType;
    // Peeking leaves the item in place, and the type it names decides which pop may be
    // dereferenced below.
    const auto kind = d.PeekType();
    if (!kind) {
        out += "<error " + std::to_string(d.LastError()) + ">";
        return false;
    }
    switch (*kind) {
        case CborType::UInt: out += std::to_string(*d.PopNextUnsignedIntVal()); return true;
        case CborType::NegInt: {
            const std::uint64_t argument = *d.PopNextNegativeIntVal();
            // An argument of 499 prints as -500. From 2^63 on the value no longer fits a long
            // long, so the sum is printed unevaluated, as "-1-" and the argument.
            out += argument < (1ull << 63) ? std::to_string(-1 - static_cast<long long>(argument))
                                           : "-1-" + std::to_string(argument);
            return true;
        }
        case CborType::Float: out += Number(*d.PopNextFloatVal()); return true;
        case CborType::Bytes: {
            const auto bytes = *d.PopNextBytesVal();
            std::string hex = Hex(std::string(reinterpret_cast<const char*>(bytes.ptr), bytes.len));
            // Hex() separates bytes with spaces; here they go, giving h'0102'.
            hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
            out += "h'" + hex + "'";
            return true;
        }
        case CborType::Text: out += Quote(*d.PopNextTextVal()); return true;
        case CborType::Bool: out += *d.PopNextBooleanVal() ? "true" : "false"; return true;
        case CborType::Null: d.PopNextNullVal(); out += "null"; return true;
        case CborType::Undefined: d.PopNextUndefinedVal(); out += "undefined"; return true;
        case CborType::Simple: out += "simple(" + std::to_string(*d.PopNextSimpleVal()) + ")"; return true;
        // Reached for a break outside an indefinite container, since the loop below consumes its
        // own. This spelling and simple(N) are for output only: DiagWriter does not read them.
        case CborType::Break: d.ConsumeNextSingleElement(); out += "<break>"; return true;
        case CborType::Tag: {
            out += std::to_string(*d.PopNextTagVal()) + "(";
            if (!Print(d, out)) return false;
            out += ")";
            return true;
        }
        case CborType::ArrayStart:
        case CborType::MapStart: {
            const bool isMap = *kind == CborType::MapStart;
            const auto count = isMap ? d.PopNextMapStart() : d.PopNextArrayStart();
            if (!count) return false;
            out += isMap ? "{" : "[";
            for (std::uint64_t i = 0; i < *count; ++i) {
                if (i != 0) out += ", ";
                if (!Print(d, out)) return false;
                if (isMap) {
                    out += ": ";
                    if (!Print(d, out)) return false;
                }
            }
            out += isMap ? "}" : "]";
            return true;
        }
        // Consumes just the start marker, then prints items until the matching break. Keeping the
        // "_" forms lets a comparison tell indefinite containers from definite ones.
        default: {  // indefinite starts
            const bool isMap = *kind == CborType::IndefMapStart;
            const bool isString = *kind == CborType::IndefTextStart || *kind == CborType::IndefBytesStart;
            d.ConsumeNextSingleElement();
            out += isMap ? "{_ " : isString ? "(_ " : "[_ ";
            for (bool first = true;; first = false) {
                const auto next = d.PeekType();
                // Print peeks again, meets the same refusal, writes the error text and returns
                // false.
                if (!next) return Print(d, out);
                if (*next == CborType::Break) {
                    d.ConsumeNextSingleElement();
                    break;
                }
                if (!first) out += ", ";
                if (!Print(d, out)) return false;
                if (isMap) {
                    out += ": ";
                    if (!Print(d, out)) return false;
                }
            }
            out += isMap ? "}" : isString ? ")" : "]";
            return true;
        }
    }
}

}  // namespace Detail

// CBOR bytes of a diagnostic-style text.
inline std::string Cbor(const std::string& notation) { return Detail::DiagWriter(notation).All(); }

// The items of some CBOR bytes in diagnostic style ("<error N>" where the decoder refused).
inline std::string Diag(const std::string& bytes) {
    Vexa::Kivo::Cbor::CborDecoder decoder(bytes);
    std::string out;
    while (decoder.GetRemainingLength() != 0) {
        if (!out.empty()) out += " ";
        // Stopping here matters: after a refusal the remaining length may never reach zero. What
        // was printed before the error stays in the result.
        if (!Detail::Print(decoder, out)) break;
    }
    return out;
}

// Same text as Diag(Cbor(notation)): a canonical spelling of an expectation.
inline std::string Canonical(const std::string& notation) { return Diag(Cbor(notation)); }

inline std::shared_ptr<Vexa::Kivo::Cbor::CborDecoder> DecoderOn(const std::string& bytes) {
    return std::make_shared<Vexa::Kivo::Cbor::CborDecoder>(bytes);
}

}  // namespace VexaTest
