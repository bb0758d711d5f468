#pragma once

#include <vexa/core/utils/ByteBuffer.h>

#include <cstddef>
#include <iosfwd>
#include <string>

namespace Vexa {
namespace Utils {
namespace HashingUtils {

// Smallest value HashString answers (read as an unsigned 32-bit value).
constexpr unsigned kMinNameHash = 1024;

// 32-bit hash of a name, used by the enumeration and error-name mappers and as the value under
// which a name outside a model is kept by the enumeration overflow container.
//
// The hash is 32-bit FNV-1a over the bytes of the name (offset basis 2166136261, prime 16777619),
// with one documented adjustment: a raw hash below 1024 has 1024 added to it, so that no name
// ever hashes to 0 ("not set") or to a small value that a model enumerator could hold. The
// 32-bit result is returned as an int (two's complement), so values of 2^31 and above come back
// negative; they are still distinct from every enumerator value.
//
// The C-string form stops at the first NUL byte; the std::string form hashes every byte, NUL
// bytes included. For names without NUL bytes both agree.
int HashString(const char* name);
int HashString(const std::string& name);
// Every byte of the `length` bytes at `name`, NUL bytes included (as the std::string form).
int HashString(const char* name, std::size_t length);

// Standard base64 (RFC 4648, section 4) with '=' padding.
std::string Base64Encode(const ByteBuffer& bytes);
// Strict decoding of standard base64: the length must be a multiple of 4, only the 64 alphabet
// characters may appear, and '=' only as one or two final padding characters. Unused bits of the
// last character are ignored. Invalid text (white space included) gives an empty buffer, as does
// empty text.
ByteBuffer Base64Decode(const std::string& text);

// Lower-case hexadecimal text, two digits per byte.
std::string HexEncode(const ByteBuffer& bytes);
// Hexadecimal text of either case; an odd length or a non-hex character gives an empty buffer.
ByteBuffer HexDecode(const std::string& text);

// SHA-256 digests (32 bytes).
ByteBuffer CalculateSHA256(const ByteBuffer& data);
ByteBuffer CalculateSHA256(const std::string& data);
// Digest of the stream from its current read position to its end; the position is restored
// afterwards. A stream that cannot be read gives an empty buffer.
ByteBuffer CalculateSHA256(std::istream& stream);

// HMAC-SHA256 (RFC 2104) of `data` under `key` (32 bytes). The result is zeroed when released,
// since signing keys are derived from it.
CryptoBuffer CalculateSHA256HMAC(const ByteBuffer& data, const ByteBuffer& key);
CryptoBuffer CalculateSHA256HMAC(const std::string& data, const ByteBuffer& key);

}  // namespace HashingUtils
}  // namespace Utils
}  // namespace Vexa
