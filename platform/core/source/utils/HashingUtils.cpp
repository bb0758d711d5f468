#include <vexa/core/utils/HashingUtils.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <istream>

namespace Vexa {
namespace Utils {
namespace HashingUtils {

namespace HashingDetail {

constexpr std::uint32_t kFnvOffsetBasis = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;
constexpr std::size_t kSha256Length = 32;

int FinishNameHash(std::uint32_t hash) {
    if (hash < kMinNameHash) hash += kMinNameHash;
    return static_cast<int>(hash);
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotBase64 = 0xFF;

// Value of each byte as a base64 digit, kNotBase64 for every other byte ('=' included).
const std::array<std::uint8_t, 256>& Base64Values() {
    static const std::array<std::uint8_t, 256> values = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(kNotBase64);
        for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
        return table;
    }();
    return values;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

ByteBuffer Sha256(const void* data, std::size_t length) {
    static const unsigned char kNoBytes = 0;
    ByteBuffer digest(kSha256Length);
    unsigned int written = 0;
    const void* input = length ? data : &kNoBytes;
    if (EVP_Digest(input, length, digest.GetUnderlyingData(), &written, EVP_sha256(), nullptr) != 1 ||
        written != kSha256Length)
        return ByteBuffer();
    return digest;
}

CryptoBuffer Sha256Hmac(const void* data, std::size_t length, const ByteBuffer& key) {
    // OpenSSL reads a null key as "keep the previous key", so an empty key still gets an address.
    static const unsigned char kNoBytes = 0;
    const unsigned char* keyBytes = key.HasStorage() ? key.GetUnderlyingData() : &kNoBytes;
    const std::size_t keyLength = key.HasStorage() ? key.GetLength() : 0;
    CryptoBuffer mac(kSha256Length);
    unsigned int written = 0;
    const unsigned char* input = length ? static_cast<const unsigned char*>(data) : &kNoBytes;
    if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(keyLength), input, length, mac.GetUnderlyingData(), &written) ==
            nullptr ||
        written != kSha256Length)
        return CryptoBuffer();
    return mac;
}

}  // namespace HashingDetail

int HashString(const char* name) {
    std::uint32_t hash = HashingDetail::kFnvOffsetBasis;
    if (name != nullptr)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
            hash = (hash ^ *p) * HashingDetail::kFnvPrime;
    return HashingDetail::FinishNameHash(hash);
}

int HashString(const std::string& name) {
    std::uint32_t hash = HashingDetail::kFnvOffsetBasis;
    for (unsigned char c : name) hash = (hash ^ c) * HashingDetail::kFnvPrime;
    return HashingDetail::FinishNameHash(hash);
}

std::string Base64Encode(const ByteBuffer& bytes) {
    if (!bytes.HasStorage()) return std::string();
    const unsigned char* in = bytes.GetUnderlyingData();
    const std::size_t length = bytes.GetLength();
    const char* const alphabet = HashingDetail::kBase64Alphabet;
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    if (i < length) {
        const bool two = i + 1 < length;
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (two ? std::uint32_t(in[i + 1]) << 8 : 0);
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += two ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

ByteBuffer Base64Decode(const std::string& text) {
    const std::size_t length = text.size();
    if (length == 0 || length % 4 != 0) return ByteBuffer();
    const std::size_t padding = text[length - 1] != '=' ? 0 : (text[length - 2] == '=' ? 2 : 1);
    const auto& values = HashingDetail::Base64Values();
    const std::size_t digits = length - padding;
    for (std::size_t i = 0; i < digits; ++i)
        if (values[static_cast<unsigned char>(text[i])] == HashingDetail::kNotBase64) return ByteBuffer();

    ByteBuffer out(length / 4 * 3 - padding);
    unsigned char* dst = out.GetUnderlyingData();
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        accumulator = (accumulator << 6) | values[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            dst[written++] = static_cast<unsigned char>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    return out;
}

std::string HexEncode(const ByteBuffer& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (!bytes.HasStorage()) return out;
    out.reserve(bytes.GetLength() * 2);
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

ByteBuffer HexDecode(const std::string& text) {
    if (text.size() % 2 != 0) return ByteBuffer();
    ByteBuffer out(text.size() / 2);
    for (std::size_t i = 0; i < out.GetLength(); ++i) {
        const int high = HashingDetail::HexValue(text[2 * i]);
        const int low = HashingDetail::HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return ByteBuffer();
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return out;
}

ByteBuffer CalculateSHA256(const ByteBuffer& data) {
    return HashingDetail::Sha256(data.GetUnderlyingData(), data.HasStorage() ? data.GetLength() : 0);
}

ByteBuffer CalculateSHA256(const std::string& data) { return HashingDetail::Sha256(data.data(), data.size()); }

ByteBuffer CalculateSHA256(std::istream& stream) {
    if (!stream) return ByteBuffer();
    const std::istream::pos_type start = stream.tellg();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    char chunk[8192];
    while (ok && stream) {
        stream.read(chunk, sizeof(chunk));
        const std::streamsize got = stream.gcount();
        if (got > 0) ok = EVP_DigestUpdate(context, chunk, static_cast<std::size_t>(got)) == 1;
    }
    ok = ok && !stream.bad();
    ByteBuffer digest(HashingDetail::kSha256Length);
    unsigned int written = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest.GetUnderlyingData(), &written) == 1 &&
         written == HashingDetail::kSha256Length;
    EVP_MD_CTX_free(context);
    stream.clear();
    if (start != std::istream::pos_type(-1)) stream.seekg(start);
    return ok ? digest : ByteBuffer();
}

CryptoBuffer CalculateSHA256HMAC(const ByteBuffer& data, const ByteBuffer& key) {
    return HashingDetail::Sha256Hmac(data.GetUnderlyingData(), data.HasStorage() ? data.GetLength() : 0, key);
}

CryptoBuffer CalculateSHA256HMAC(const std::string& data, const ByteBuffer& key) {
    return HashingDetail::Sha256Hmac(data.data(), data.size(), key);
}

}  // namespace HashingUtils
}  // namespace Utils
}  // namespace Vexa
