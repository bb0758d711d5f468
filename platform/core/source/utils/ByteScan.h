#pragma once
// Scans of texts eight bytes at a time, for the checks that run on every header of every request.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vexa {
namespace Utils {
namespace ByteScan {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The eight bytes at `data`, in memory order whatever the alignment.
inline std::uint64_t Word(const char* data) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);
    return word;
}

// True when some byte of `word` is below `n` (n at most 0x80): such a byte, and no other, sets its
// high bit in (word - n per byte) & ~word, up to the first one.
inline bool HasByteBelow(std::uint64_t word, std::uint8_t n) { return ((word - n * kOnes) & ~word & kHighs) != 0; }

// True when some byte of `word` equals `c`.
inline bool HasByte(std::uint64_t word, std::uint8_t c) { return HasByteBelow(word ^ (c * kOnes), 1); }

}  // namespace ByteScan
}  // namespace Utils
}  // namespace Vexa
