#pragma once

#include <vexa/core/utils/memory/Memory.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Vexa {
namespace Utils {

// Owning, fixed-length array. Its storage is one block from Vexa::Malloc under the tag
// "Vexa::Array": a 64-bit element count followed by the elements. An empty array holds no block.
template <typename T>
class Array {
public:
    static constexpr const char* AllocationTag = "Vexa::Array";

    explicit Array(std::size_t arraySize = 0) { Allocate(arraySize); }

    // Copies `arraySize` elements from `arrayToCopy`. A null source gives an empty array: a length
    // without storage behind it would send every reader of GetLength() elements through a null
    // pointer. Throws std::bad_alloc when memory runs out.
    Array(const T* arrayToCopy, std::size_t arraySize) {
        if (arrayToCopy != nullptr && arraySize != 0) {
            m_data = BuildBlock(arraySize, [arrayToCopy](T* slot, std::size_t i) { new (slot) T(arrayToCopy[i]); });
            m_length = arraySize;
            m_capacity = arraySize;
        }
    }

    Array(const Array& other) { CopyFrom(other); }

    Array(Array&& other) noexcept
        : m_length(other.m_length), m_capacity(other.m_capacity), m_data(other.m_data) {
        other.m_length = 0;
        other.m_capacity = 0;
        other.m_data = nullptr;
    }

    Array& operator=(const Array& other) {
        if (this != &other) {
            Release();
            CopyFrom(other);
        }
        return *this;
    }

    Array& operator=(Array&& other) noexcept {
        if (this != &other) {
            Release();
            m_length = other.m_length;
            m_capacity = other.m_capacity;
            m_data = other.m_data;
            other.m_length = 0;
            other.m_capacity = 0;
            other.m_data = nullptr;
        }
        return *this;
    }

    virtual ~Array() { Release(); }

    bool operator==(const Array& other) const {
        if (this == &other) return true;
        if (m_length != other.m_length) return false;
        for (std::size_t i = 0; i < m_length; ++i)
            if (!(ItemAt(i) == other.ItemAt(i))) return false;
        return true;
    }
    bool operator!=(const Array& other) const { return !(*this == other); }

    std::size_t GetLength() const { return m_length; }
    std::size_t GetSize() const { return m_length; }

    // Element access; callers keep the index below GetLength().
    T& GetItem(std::size_t index) { return m_data[index]; }
    const T& GetItem(std::size_t index) const { return m_data[index]; }
    T& operator[](std::size_t index) { return m_data[index]; }
    const T& operator[](std::size_t index) const { return m_data[index]; }

    T* GetUnderlyingData() const { return m_data; }
    bool HasStorage() const { return m_data != nullptr; }

    T* begin() { return m_data; }
    T* end() { return m_data ? m_data + m_length : nullptr; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data ? m_data + m_length : nullptr; }

protected:
    // Destroys the elements (last to first) and frees the block; the array is then empty.
    void Release() {
        T* data = m_data;
        m_data = nullptr;
        if (data) {
            std::uint64_t* countWord = reinterpret_cast<std::uint64_t*>(data) - 1;
            std::uint64_t count = *countWord;
            if (!std::is_trivially_destructible<T>::value) {
                for (std::uint64_t i = count; i > 0; --i) data[i - 1].~T();
            }
            Vexa::Free(countWord - 1);
        }
        m_length = 0;
        m_capacity = 0;
    }

    // Lets a derived buffer take over raw fields (used by zeroing buffers).
    void SetFields(std::size_t length, std::size_t capacity, T* data) {
        m_length = length;
        m_capacity = capacity;
        m_data = data;
    }

    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
    T* m_data = nullptr;

private:
    static_assert(alignof(T) <= alignof(std::uint64_t) * 2, "over-aligned element type");

    static T* AllocateBlock(std::size_t count) {
        void* raw = Vexa::Malloc(AllocationTag, sizeof(std::uint64_t) * 2 + sizeof(T) * count);
        if (!raw) return nullptr;
        // Layout: [padding word][count word][elements...], so elements stay 16-byte aligned.
        auto* countWord = static_cast<std::uint64_t*>(raw) + 1;
        *countWord = count;
        return reinterpret_cast<T*>(countWord + 1);
    }

    // Both leave an empty array and throw std::bad_alloc when memory runs out (elements built so
    // far are destroyed and the block is freed).
    void Allocate(std::size_t count) {
        m_length = 0;
        m_capacity = 0;
        m_data = nullptr;
        if (count != 0) m_data = BuildBlock(count, [](T* slot, std::size_t) { new (slot) T(); });
        m_length = count;
        m_capacity = count;
    }

    void CopyFrom(const Array& other) {
        m_length = 0;
        m_capacity = 0;
        m_data = nullptr;
        if (other.m_length != 0 && other.m_data != nullptr) {
            const T* source = other.m_data;
            m_data = BuildBlock(other.m_length, [source](T* slot, std::size_t i) { new (slot) T(source[i]); });
        }
        m_length = other.m_length;
        m_capacity = other.m_capacity;
    }

    template <typename BUILD>
    static T* BuildBlock(std::size_t count, BUILD&& build) {
        T* data = AllocateBlock(count);
        if (data == nullptr) throw std::bad_alloc();
        std::size_t built = 0;
        try {
            for (; built < count; ++built) build(data + built, built);
        } catch (...) {
            while (built > 0) data[--built].~T();
            Vexa::Free(reinterpret_cast<std::uint64_t*>(data) - 2);
            throw;
        }
        return data;
    }

    const T& ItemAt(std::size_t i) const { return m_data[i]; }
};

}  // namespace Utils
}  // namespace Vexa
