/*
 * Supplies the heap-backed allocator shared across the process, and builds byte views that neither
 * copy nor own their bytes.
 */
#include <vexa/kivo/Allocator.h>
#include <vexa/kivo/ByteCursor.h>

#include <cstdlib>
#include <cstring>

namespace Vexa {
namespace Kivo {

namespace {
// malloc(0) may return null, which would look like exhaustion, so a zero size requests one byte.
void* SystemAcquire(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void SystemRelease(void* memory) { std::free(memory); }
Allocator g_systemAllocator{&SystemAcquire, &SystemRelease};
}  // namespace

Allocator* ApiAllocator() { return &g_systemAllocator; }

ByteCursor ByteCursorFromArray(const void* bytes, std::size_t length) {
    ByteCursor cursor;
    cursor.ptr = static_cast<const std::uint8_t*>(bytes);
    // Null with length 5 becomes an empty cursor.
    cursor.len = bytes ? length : 0;
    return cursor;
}

ByteCursor ByteCursorFromCString(const char* text) {
    return ByteCursorFromArray(text, text ? std::strlen(text) : 0);
}

}  // namespace Kivo
}  // namespace Vexa
