#pragma once
// Client tokens a request made up for itself are random: these helpers put "<token>" in their
// place, so that an expected body can say where one stands. The random sources can be replaced
// for a scope, to make them fail or give known bytes.

#include <vexa/core/utils/UUIDRandomSources.h>

#include <cstddef>
#include <string>

namespace VexaTest {

// Whether the 36 characters at `at` are a version-4 UUID in lower-case hex.
inline bool IsUuidAt(const std::string& text, std::size_t at) {
    if (at + 36 > text.size()) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = text[at + i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const char variant = text[at + 19];
    return text[at + 14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

// In text (JSON, or CBOR in diagnostic notation): every version-4 UUID.
inline std::string MaskTokens(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (IsUuidAt(text, at)) {
            out += "<token>";
            at += 36;
        } else {
            out += text[at++];
        }
    }
    return out;
}

// In CBOR bytes: every 36-byte text item holding a version-4 UUID becomes the text "<token>".
inline std::string MaskCborTokens(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, 2, "\x78\x24") == 0 && at + 38 <= bytes.size() &&
            IsUuidAt(bytes, at + 2)) {
            out += "\x67<token>";
            at += 38;
        } else {
            out += bytes[at++];
        }
    }
    return out;
}

// The sources the tokens are drawn from, for the life of this object (null: the built-in one);
// the built-in ones come back afterwards.
class ScopedRandomSources {
public:
    ScopedRandomSources(Vexa::Utils::UUID::RandomSource primary, Vexa::Utils::UUID::RandomSource fallback) {
        Vexa::Utils::UUID::SetRandomSourcesForTesting(primary, fallback);
    }
    ~ScopedRandomSources() { Vexa::Utils::UUID::SetRandomSourcesForTesting(nullptr, nullptr); }
    ScopedRandomSources(const ScopedRandomSources&) = delete;
    ScopedRandomSources& operator=(const ScopedRandomSources&) = delete;
};

// A source that never gives bytes.
inline bool NoRandomBytes(unsigned char*, std::size_t) { return false; }

// A source giving the bytes 0, 1, 2, ...: the UUID "00010203-0405-4607-8809-0a0b0c0d0e0f".
inline bool CountingBytes(unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i);
    return true;
}
constexpr char kCountingUuid[] = "00010203-0405-4607-8809-0a0b0c0d0e0f";

}  // namespace VexaTest
