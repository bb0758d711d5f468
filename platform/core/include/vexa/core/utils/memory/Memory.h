#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace Vexa {

// Tagged allocation: every block is allocated under a tag naming its owner (for example
// "Vexa::Array"). The tag is kept for diagnostics; the memory comes from the system allocator.
void* Malloc(const char* allocationTag, std::size_t allocationSize);
void Free(void* memoryPtr);

// Constructs a T in storage from Malloc; Delete destroys it and frees the storage.
template <typename T, typename... Args>
T* New(const char* allocationTag, Args&&... args) {
    void* raw = Malloc(allocationTag, sizeof(T));
    if (!raw) return nullptr;
    return new (raw) T(std::forward<Args>(args)...);
}

template <typename T>
void Delete(T* pointerToT) {
    if (!pointerToT) return;
    pointerToT->~T();
    Free(pointerToT);
}

template <typename T, typename... Args>
std::shared_ptr<T> MakeShared(const char* /*allocationTag*/, Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

namespace Security {
// Overwrites n bytes with zeros in a way the optimiser may not remove.
void SecureMemClear(unsigned char* data, std::size_t length);

// Zeroes every block before handing it back, so that a text holding a secret leaves no copy
// behind when it grows or is destroyed.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* block, std::size_t count) {
        SecureMemClear(reinterpret_cast<unsigned char*>(block), count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }
    bool operator==(const WipingAllocator&) const { return true; }
    bool operator!=(const WipingAllocator&) const { return false; }
};

// Text for secrets (tokens, header lines that carry them, canonical requests).
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
}  // namespace Security

}  // namespace Vexa
