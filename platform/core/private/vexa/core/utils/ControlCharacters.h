#pragma once

#include <cstddef>
#include <string_view>

namespace Vexa {
namespace Utils {
namespace StringUtils {

// The length in bytes of the control character that starts at `at` in `text`: 1 for a byte below
// 0x20 or DEL, 2 for a C1 control and 3 for U+2028 or U+2029 (as UTF-8); 0 when none starts there.
// What EscapeControlCharacters escapes, and what a text that must stay one line may not hold.
__attribute__((visibility("hidden"))) std::size_t ControlCharacterLength(std::string_view text, std::size_t at);

// Whether `text` holds a control character (ControlCharacterLength): tab, CR and LF included.
__attribute__((visibility("hidden"))) bool HoldsControlCharacter(std::string_view text);

}  // namespace StringUtils
}  // namespace Utils
}  // namespace Vexa
