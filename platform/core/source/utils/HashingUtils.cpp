/*
 * Hashes names to ints, converts bytes to and from Base64 and hex, and computes SHA-256 digests
 * and HMACs. The public functions are stateless wrappers over the helpers in HashingDetail; the
 * one shared object is a decoding table that is built once and then only read. The decoders and
 * the stream digest report failure by returning a default-constructed ByteBuffer. Byte buffers are
 * asked for HasStorage() before their length is used, so one without storage counts as empty
 * input.
 */
#include <vexa/core/utils/HashingUtils.h>

// The digests run on a SHA-256 context on the stack: no algorithm lookup, no context allocation and
// no provider dispatch per call, which is most of the cost of the short texts the signer hashes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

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

// Lifts small hashes out of the range below kMinNameHash: 0 becomes kMinNameHash itself. A lifted
// hash can equal one that was already there, so different names may share a result. A hash with
// the top bit set comes out as a negative int.
int FinishNameHash(std::uint32_t hash) {
    if (hash < kMinNameHash) hash += kMinNameHash;
    return static_cast<int>(hash);
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotBase64 = 0xFF;

// Value of each byte as a base64 digit, kNotBase64 for every other byte ('=' included).
const std::array<std::uint8_t, 256>& Base64Values() {
    // Built on the first call; initialization of a local static is thread-safe, so decoders may
    // race to get here.
    static const std::array<std::uint8_t, 256> values = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(kNotBase64);
        // Inverts the alphabet: 'A' maps to 0 and '/' to 63. It must follow the fill, which would
        // otherwise wipe these entries.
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

// SHA256() itself looks the algorithm up on every call; the context functions do not.
void Sha256Into(const void* data, std::size_t length, unsigned char* digest) {
    SHA256_CTX context;
    SHA256_Init(&context);
    // With no input, data may be null, so it is not handed on; the result is then the digest of
    // zero bytes.
    if (length != 0) SHA256_Update(&context, data, length);
    SHA256_Final(digest, &context);
    // Sha256Hmac sends long keys through here, so the context may hold traces of a key.
    // OPENSSL_cleanse is used because a plain memset of a dying local may be optimized away.
    OPENSSL_cleanse(&context, sizeof context);
}

ByteBuffer Sha256(const void* data, std::size_t length) {
    ByteBuffer digest(kSha256Length);
    Sha256Into(data, length, digest.GetUnderlyingData());
    return digest;
}

constexpr std::size_t kBlockLength = 64;

// HMAC-SHA256 (RFC 2104) straight on the digest: the key block XORed with the inner and outer pads
// starts the two digests. Every copy of key material on the stack is wiped before returning.
CryptoBuffer Sha256Hmac(const void* data, std::size_t length, const ByteBuffer& key) {
    // The zero fill is the padding HMAC asks for. A 20-byte key is followed by 44 zeros, a 64-byte
    // key fills the block as it is, and a 100-byte key is replaced by its 32-byte digest and 32
    // zeros.
    unsigned char block[kBlockLength] = {0};
    const std::size_t keyLength = key.HasStorage() ? key.GetLength() : 0;
    if (keyLength > kBlockLength)
        Sha256Into(key.GetUnderlyingData(), keyLength, block);
    else if (keyLength != 0)
        std::memcpy(block, key.GetUnderlyingData(), keyLength);
    unsigned char pad[kBlockLength];
    CryptoBuffer mac(kSha256Length);
    SHA256_CTX context;
    for (std::size_t i = 0; i < kBlockLength; ++i) pad[i] = block[i] ^ 0x36;
    SHA256_Init(&context);
    SHA256_Update(&context, pad, kBlockLength);
    if (length != 0) SHA256_Update(&context, data, length);
    SHA256_Final(mac.GetUnderlyingData(), &context);
    // Derived from block again, not from the inner pad, so block has to stay unchanged until here.
    for (std::size_t i = 0; i < kBlockLength; ++i) pad[i] = block[i] ^ 0x5c;
    SHA256_Init(&context);
    SHA256_Update(&context, pad, kBlockLength);
    // mac holds the inner digest at this point. It is consumed before SHA256_Final writes the
    // outer digest over it, so the inner one does not outlive the call.
    SHA256_Update(&context, mac.GetUnderlyingData(), kSha256Length);
    SHA256_Final(mac.GetUnderlyingData(), &context);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(&context, sizeof context);
    return mac;
}

}  // namespace HashingDetail

// FNV-1a: XOR the byte in first, then multiply, with unsigned wraparound. Null hashes like the
// empty name. The three overloads must stay in step, so that the same bytes give the same int
// whichever is called.
int HashString(const char* name) {
    std::uint32_t hash = HashingDetail::kFnvOffsetBasis;
    if (name != nullptr)
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
            hash = (hash ^ *p) * HashingDetail::kFnvPrime;
    return HashingDetail::FinishNameHash(hash);
}

// Takes the whole string, embedded zero bytes included, where the pointer overload stops at the
// first one.
int HashString(const std::string& name) {
    std::uint32_t hash = HashingDetail::kFnvOffsetBasis;
    for (unsigned char c : name) hash = (hash ^ c) * HashingDetail::kFnvPrime;
    return HashingDetail::FinishNameHash(hash);
}

// Reads exactly length bytes and needs no terminator; name may be null only if length is 0.
int HashString(const char* name, std::size_t length) {
    std::uint32_t hash = HashingDetail::kFnvOffsetBasis;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * HashingDetail::kFnvPrime;
    return HashingDetail::FinishNameHash(hash);
}

std::string Base64Encode(const ByteBuffer& bytes) {
    if (!bytes.HasStorage()) return std::string();
    const unsigned char* in = bytes.GetUnderlyingData();
    const std::size_t length = bytes.GetLength();
    const char* const alphabet = HashingDetail::kBase64Alphabet;
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes make 24 bits, read as four 6-bit digits: 4D 61 6E gives 19, 22, 5, 46, which
        // is "TWFu".
        const std::uint32_t group = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    // One byte left gives two digits and "==", two give three digits and "=". The absent bytes
    // count as zero bits: 4D alone gives 19 and 16, "TQ==".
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
    // Empty text and malformed text both give an empty result, so the caller cannot tell them
    // apart here. Past this check length is at least 4, which makes text[length - 2] below valid.
    if (length == 0 || length % 4 != 0) return ByteBuffer();
    const std::size_t padding = text[length - 1] != '=' ? 0 : (text[length - 2] == '=' ? 2 : 1);
    const auto& values = HashingDetail::Base64Values();
    const std::size_t digits = length - padding;
    // Checks every digit before allocating. An '=' anywhere but in the counted padding is refused
    // too: "A===" counts two as padding and fails on the one at index 1.
    for (std::size_t i = 0; i < digits; ++i)
        if (values[static_cast<unsigned char>(text[i])] == HashingDetail::kNotBase64) return ByteBuffer();

    ByteBuffer out(length / 4 * 3 - padding);
    unsigned char* dst = out.GetUnderlyingData();
    std::uint32_t accumulator = 0;
    int bits = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        // Collects 6 bits per digit and writes a byte once 8 are there. For "TQ==" the two digits
        // give 12 bits: 4D is written and the last 4 bits are dropped.
        accumulator = (accumulator << 6) | values[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            dst[written++] = static_cast<unsigned char>(accumulator >> bits);
            // Clears the bits just written, leaving the 4, 2 or 0 that belong to the next byte.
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

// Accepts both letter cases. An odd length or a character that is no hex digit gives an empty
// buffer, never a partly decoded one.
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

// Digests from the current position to the end, then puts the stream back where it was, so the
// caller can still read the same data.
ByteBuffer CalculateSHA256(std::istream& stream) {
    if (!stream) return ByteBuffer();
    const std::istream::pos_type start = stream.tellg();
    SHA256_CTX context;
    SHA256_Init(&context);
    char chunk[8192];
    while (stream) {
        stream.read(chunk, sizeof(chunk));
        // The last read usually falls short and sets the fail bit, but its bytes still count:
        // 10000 bytes arrive as 8192 and then 1808.
        const std::streamsize got = stream.gcount();
        if (got > 0) SHA256_Update(&context, chunk, static_cast<std::size_t>(got));
    }
    // Must be asked before clear() wipes the state. Reaching the end sets the fail bit as well, so
    // only bad() tells a read error from a normal end.
    const bool ok = !stream.bad();
    ByteBuffer digest(HashingDetail::kSha256Length);
    SHA256_Final(digest.GetUnderlyingData(), &context);
    // seekg does nothing while the fail bit is set, so the clear has to come first. A stream that
    // could not tell its position is left at its end.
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
