#pragma once

#include <cstddef>
#include <cstdint>

namespace Vexa {
namespace Kivo {

// A non-owning view over bytes.
struct ByteCursor {
    const std::uint8_t* ptr = nullptr;
    std::size_t len = 0;
};

ByteCursor ByteCursorFromArray(const void* bytes, std::size_t length);
// Cursor over a NUL-terminated text, without the NUL. A null pointer gives an empty cursor.
ByteCursor ByteCursorFromCString(const char* text);

}  // namespace Kivo
}  // namespace Vexa
