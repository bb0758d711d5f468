#include <vexa/core/utils/memory/Memory.h>

#include <cstdlib>
#include <string.h>  // explicit_bzero
#include <cstring>

namespace Vexa {

void* Malloc(const char* /*allocationTag*/, std::size_t allocationSize) {
    // A zero-byte request still answers a distinct block so callers can free it uniformly.
    return std::malloc(allocationSize == 0 ? 1 : allocationSize);
}

void Free(void* memoryPtr) { std::free(memoryPtr); }

namespace Security {
void SecureMemClear(unsigned char* data, std::size_t length) {
    if (data == nullptr || length == 0) return;
    explicit_bzero(data, length);  // a store the compiler may not drop, at memset speed
}
}  // namespace Security

}  // namespace Vexa
