#pragma once

#include <cstddef>

namespace Vexa {
namespace Utils {
namespace UUID {

// For tests only: the sources RandomUUID draws from. It asks the primary first and, when that
// cannot give bytes, the fallback. A source fills `size` bytes and answers true, or answers false
// (what it wrote is then not used). Built in: OpenSSL's generator as the primary, the kernel's
// random device (/dev/urandom, read directly) as the fallback, for when the generator cannot seed
// itself (getrandom refused by an old kernel or a seccomp profile).
using RandomSource = bool (*)(unsigned char* bytes, std::size_t size);

// For tests only: replaces the sources for every later draw, in every thread; null restores the
// built-in one. Not meant to be called while other threads draw.
void SetRandomSourcesForTesting(RandomSource primary, RandomSource fallback);

}  // namespace UUID
}  // namespace Utils
}  // namespace Vexa
