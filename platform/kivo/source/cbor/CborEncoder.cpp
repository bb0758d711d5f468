/*
 * Builds CBOR output in one growing byte buffer, item by item, in the order of the calls.
 * Integers, lengths, tags and simple values become a head (major type plus argument); strings add
 * their bytes behind it, and floats go out in the shortest width that keeps the value exactly.
 * Each write first asks Reserve for room, and once an allocation has failed, writes do nothing and
 * the output stays empty until Reset. Nothing checks that a map or array head is followed by as
 * many items as it announces.
 */
#include <vexa/kivo/cbor/Cbor.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace Vexa {
namespace Kivo {
namespace Cbor {

namespace CborEncoderDetail {
namespace {

using CborDetail::EncoderBuffer;

constexpr std::uint8_t kMajorUInt = 0;
constexpr std::uint8_t kMajorNegInt = 1;
constexpr std::uint8_t kMajorBytes = 2;
constexpr std::uint8_t kMajorText = 3;
constexpr std::uint8_t kMajorArray = 4;
constexpr std::uint8_t kMajorMap = 5;
constexpr std::uint8_t kMajorTag = 6;
constexpr std::uint8_t kMajorSimple = 7;

constexpr std::size_t kMaxHeadSize = 9;
constexpr std::size_t kInitialCapacity = 256;

// Fills from the last byte backwards, since big-endian order puts the lowest byte last. Bits above
// the width are dropped.
void StoreBigEndian(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
        out[i - 1] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Writes the shortest head for (major, argument) and returns its size.
std::size_t EncodeHead(std::uint8_t* out, std::uint8_t major, std::uint64_t argument) {
    // The major type takes the top three bits; the low five hold an argument below 24, or a code
    // for its width. Text of length 500 gives 0x60 | 25, so the head is 79 01 F4.
    const std::uint8_t type = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        out[0] = static_cast<std::uint8_t>(type | argument);
        return 1;
    }
    std::size_t width = 8;
    std::uint8_t info = 27;
    if (argument <= 0xFF) {
        width = 1;
        info = 24;
    } else if (argument <= 0xFFFF) {
        width = 2;
        info = 25;
    } else if (argument <= 0xFFFFFFFFu) {
        width = 4;
        info = 26;
    }
    out[0] = static_cast<std::uint8_t>(type | info);
    StoreBigEndian(out + 1, argument, width);
    return 1 + width;
}

// Half-precision bits of a finite single-precision value when the half holds it exactly.
bool SingleToHalfExact(std::uint32_t bits, std::uint16_t& half) {
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const int biasedExponent = static_cast<int>((bits >> 23) & 0xFFu);
    const std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (biasedExponent == 0) {
        // Zero; single-precision subnormals lie far below the smallest half.
        if (mantissa != 0) return false;
        half = sign;
        return true;
    }
    // Infinities and NaN come out as 128 here and are refused by the next line. For 1.5 the
    // exponent is 0 and the mantissa 0x400000, which gives 0x3C00 | 0x200 = 0x3E00.
    const int exponent = biasedExponent - 127;
    if (exponent > 15 || exponent < -24) return false;
    if (exponent >= -14) {  // normal half: the 13 low mantissa bits must be zero
        if ((mantissa & 0x1FFFu) != 0) return false;
        half = static_cast<std::uint16_t>(sign | ((exponent + 15) << 10) | (mantissa >> 13));
        return true;
    }
    // Subnormal half: the value is k * 2^-24 with k below 1024.
    const std::uint32_t significand = mantissa | 0x800000u;
    // The shift turns the significand into a multiple of 2^-24: 2^-15 has shift 14, and 0x800000
    // >> 14 is 512. A set bit among those shifted out would be lost, so the value is refused.
    const int shift = -exponent - 1;
    if ((significand & ((1u << shift) - 1u)) != 0) return false;
    half = static_cast<std::uint16_t>(sign | (significand >> shift));
    return true;
}

// Single-precision bits of the value when single precision holds it exactly.
bool DoubleToSingleExact(double value, std::uint32_t& bits) {
    // Must come before the cast, because converting a double outside the float range is undefined.
    if (!(std::fabs(value) <= FLT_MAX)) return false;  // also refuses NaN
    const float single = static_cast<float>(value);
    if (static_cast<double>(single) != value) return false;
    std::memcpy(&bits, &single, sizeof bits);
    return true;
}

// Half-precision bits of the value when half precision holds it exactly; NaN maps to the quiet NaN.
bool DoubleToHalfExact(double value, std::uint16_t& half) {
    std::uint32_t single = 0;
    if (std::isnan(value)) {
        half = 0x7E00;
    } else if (std::isinf(value)) {
        half = std::signbit(value) ? 0xFC00 : 0x7C00;
    } else if (!DoubleToSingleExact(value, single) || !SingleToHalfExact(single, half)) {
        return false;
    }
    return true;
}

// Room for `extra` more bytes, or null once the allocator has failed (the output is then dropped).
std::uint8_t* Reserve(EncoderBuffer& out, std::size_t extra) {
    if (out.failed) return nullptr;
    if (extra <= out.capacity - out.length) return out.data + out.length;
    constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max() / 2;
    std::uint8_t* grown = nullptr;
    std::size_t capacity = 0;
    // Comparing with the remaining distance keeps length + extra from wrapping. A request that is
    // too large leaves `grown` null and ends like a refused allocation.
    if (out.length <= kLargest && extra <= kLargest - out.length) {
        // Doubling keeps copies rare over many small writes: with 250 of 256 bytes used, a request
        // for 9 more gives 512.
        capacity = std::max({out.length + extra, out.capacity * 2, kInitialCapacity});
        grown = static_cast<std::uint8_t*>(out.allocator->acquire(capacity));
    }
    if (grown && out.length != 0) std::memcpy(grown, out.data, out.length);
    if (out.data) out.allocator->release(out.data);
    out.data = grown;
    out.capacity = grown ? capacity : 0;
    if (!grown) {
        out.length = 0;
        out.failed = true;
        return nullptr;
    }
    return out.data + out.length;
}

void WriteHead(EncoderBuffer& out, std::uint8_t major, std::uint64_t argument) {
    if (std::uint8_t* at = Reserve(out, kMaxHeadSize)) out.length += EncodeHead(at, major, argument);
}

void WriteString(EncoderBuffer& out, std::uint8_t major, ByteCursor bytes) {
    // A null pointer counts as an empty string, so a head of length 0 is still written and the
    // item count of an enclosing array or map stays right.
    const std::size_t length = bytes.ptr ? bytes.len : 0;
    std::uint8_t* at = Reserve(out, kMaxHeadSize + length);
    if (!at) return;
    const std::size_t headSize = EncodeHead(at, major, length);
    if (length != 0) std::memcpy(at + headSize, bytes.ptr, length);
    out.length += headSize + length;
}

// Writes the initial byte `initial` followed by the `width` low bytes of `bits`.
void WriteFixed(EncoderBuffer& out, std::uint8_t initial, std::uint64_t bits, std::size_t width) {
    std::uint8_t* at = Reserve(out, kMaxHeadSize);
    if (!at) return;
    at[0] = initial;
    StoreBigEndian(at + 1, bits, width);
    out.length += 1 + width;
}

}  // namespace
}  // namespace CborEncoderDetail

using namespace CborEncoderDetail;

// The allocator must outlive the encoder, since the destructor releases the block through it.
CborEncoder::CborEncoder(Allocator* allocator) { m_output.allocator = allocator ? allocator : ApiAllocator(); }

CborEncoder::~CborEncoder() {
    if (m_output.data) m_output.allocator->release(m_output.data);
}

void CborEncoder::WriteMapStart(std::uint64_t pairCount) { WriteHead(m_output, kMajorMap, pairCount); }
void CborEncoder::WriteArrayStart(std::uint64_t elementCount) { WriteHead(m_output, kMajorArray, elementCount); }
void CborEncoder::WriteText(ByteCursor text) { WriteString(m_output, kMajorText, text); }
void CborEncoder::WriteBytes(ByteCursor bytes) { WriteString(m_output, kMajorBytes, bytes); }
void CborEncoder::WriteUInt(std::uint64_t value) { WriteHead(m_output, kMajorUInt, value); }
// CBOR reads this item as -1 - argument, so the caller passes 9 to write -10.
void CborEncoder::WriteNegInt(std::uint64_t argument) { WriteHead(m_output, kMajorNegInt, argument); }
void CborEncoder::WriteTag(std::uint64_t tag) { WriteHead(m_output, kMajorTag, tag); }
void CborEncoder::WriteBool(bool value) { WriteHead(m_output, kMajorSimple, value ? 21 : 20); }
void CborEncoder::WriteNull() { WriteHead(m_output, kMajorSimple, 22); }
void CborEncoder::WriteUndefined() { WriteHead(m_output, kMajorSimple, 23); }

void CborEncoder::WriteFloat(double value) {
    std::uint16_t half = 0;
    std::uint32_t single = 0;
    // Half precision goes first because it also takes NaN and the infinities, which
    // DoubleToSingleExact refuses. So 1.5 becomes F9 3E 00, while 0.1 needs all eight bytes.
    if (DoubleToHalfExact(value, half)) {
        WriteFixed(m_output, 0xF9, half, 2);
    } else if (DoubleToSingleExact(value, single)) {
        WriteFixed(m_output, 0xFA, single, 4);
    } else {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        WriteFixed(m_output, 0xFB, bits, 8);
    }
}

// The view points into the encoder's own buffer: a later write may move the block, and writes
// after Reset overwrite it.
ByteCursor CborEncoder::GetEncodedData() const { return ByteCursorFromArray(m_output.data, m_output.length); }

// Keeps the block for reuse. After a failure there is none, and the next write acquires a new one.
void CborEncoder::Reset() {
    m_output.length = 0;
    m_output.failed = false;
}

}  // namespace Cbor
}  // namespace Kivo
}  // namespace Vexa
