#include <vexa/core/utils/memory/Memory.h>

#include <cstdlib>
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
    volatile unsigned char* p = data;
    while (length--) *p++ = 0;
    __asm__ __volatile__("" : : "r"(data) : "memory");
}
}  // namespace Security

}  // namespace Vexa
