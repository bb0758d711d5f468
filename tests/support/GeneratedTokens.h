#pragma once
// Client tokens a request made up for itself are random: these helpers put "<token>" in their
// place, so that an expected body can say where one stands.

#include <cstddef>
#include <regex>
#include <string>

namespace VexaTest {

// In text (JSON, or CBOR in diagnostic notation): every version-4 UUID.
inline std::string MaskTokens(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_replace(text, uuid, "<token>");
}

// In CBOR bytes: every 36-byte text item holding a version-4 UUID becomes the text "<token>".
inline std::string MaskCborTokens(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, 2, "\x78\x24") == 0 && at + 38 <= bytes.size() &&
            MaskTokens(bytes.substr(at + 2, 36)) == "<token>") {
            out += "\x67<token>";
            at += 38;
        } else {
            out += bytes[at++];
        }
    }
    return out;
}

}  // namespace VexaTest
