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
// built-in one. Not meant to be called while other threads draw. This header is not installed and
// the function is hidden inside libvexa-core: the library offers no way to change where its tokens
// come from. That is all it promises. Code inside the host process can still replace RandomUUID
// itself, as a test does by compiling UUID.cpp into its own program, whose RandomUUID then stands
// in for the library's; a process that runs such code must trust it.
__attribute__((visibility("hidden"))) void SetRandomSourcesForTesting(RandomSource primary, RandomSource fallback);

}  // namespace UUID
}  // namespace Utils
}  // namespace Vexa
