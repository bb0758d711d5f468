#include <vexa/core/utils/UUID.h>

#include <openssl/rand.h>

#include <cstddef>

namespace Vexa {
namespace Utils {
namespace UUID {

bool RandomUUID(std::string& text) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) return false;
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // variant 10
    static const char digits[] = "0123456789abcdef";
    char out[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 0x0f];
    }
    text.assign(out, sizeof out);
    return true;
}

std::string RandomUUID() {
    std::string text;
    RandomUUID(text);
    return text;
}

}  // namespace UUID
}  // namespace Utils
}  // namespace Vexa
