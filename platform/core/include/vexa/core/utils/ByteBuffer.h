#pragma once

#include <vexa/core/utils/Array.h>

#include <cstddef>
#include <string>
#include <utility>

namespace Vexa {
namespace Utils {

// A plain owning byte array; released without touching its bytes.
using ByteBuffer = Array<unsigned char>;

// A byte array for secrets and byte-string members: its bytes are overwritten with zeros
// (Vexa::Security::SecureMemClear) before its storage is released or replaced, that is on
// destruction and at the start of every copy or move assignment. Moving out of a buffer hands
// its storage over without zeroing; the source is left empty.
class CryptoBuffer : public ByteBuffer {
public:
    CryptoBuffer() = default;
    // `length` zero bytes.
    explicit CryptoBuffer(std::size_t length) : ByteBuffer(length) {}
    // A copy of `length` bytes at `data`; a null `data` gives an empty buffer.
    CryptoBuffer(const unsigned char* data, std::size_t length) : ByteBuffer(data, length) {}
    // A copy of the bytes of a text.
    explicit CryptoBuffer(const std::string& text)
        : ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size()) {}
    // A copy of a plain array: same length, new storage of exactly that many bytes.
    CryptoBuffer(const ByteBuffer& other) : ByteBuffer(other) {}
    // Takes over the storage of a plain array.
    CryptoBuffer(ByteBuffer&& other) noexcept : ByteBuffer(std::move(other)) {}
    CryptoBuffer(const CryptoBuffer& other) : ByteBuffer(other) {}
    CryptoBuffer(CryptoBuffer&& other) noexcept : ByteBuffer(std::move(other)) {}

    CryptoBuffer& operator=(const CryptoBuffer& other) { return Assign(other); }
    CryptoBuffer& operator=(CryptoBuffer&& other) noexcept { return Assign(std::move(other)); }
    CryptoBuffer& operator=(const ByteBuffer& other) { return Assign(other); }
    CryptoBuffer& operator=(ByteBuffer&& other) noexcept { return Assign(std::move(other)); }

    ~CryptoBuffer() override { Zero(); }

    // Overwrites the held bytes with zeros; does nothing for a buffer without storage, whatever
    // its length says. The length and the storage stay.
    void Zero();

private:
    CryptoBuffer& Assign(const ByteBuffer& other) {
        if (this != &other) {
            Zero();
            ByteBuffer::operator=(other);
        }
        return *this;
    }
    CryptoBuffer& Assign(ByteBuffer&& other) noexcept {
        if (this != &other) {
            Zero();
            ByteBuffer::operator=(std::move(other));
        }
        return *this;
    }
};

}  // namespace Utils
}  // namespace Vexa
