#pragma once

// Byte buffers from and to text, for the byte buffer and hashing tests.

#include <vexa/core/utils/ByteBuffer.h>

#include <string>

namespace PlatformTest {

// A buffer holding the bytes of `text`.
inline Vexa::Utils::ByteBuffer Bytes(const std::string& text) {
    return Vexa::Utils::ByteBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The bytes of `buffer` as text ("" for a buffer without storage).
inline std::string Text(const Vexa::Utils::ByteBuffer& buffer) {
    if (!buffer.HasStorage()) return std::string();
    return std::string(reinterpret_cast<const char*>(buffer.GetUnderlyingData()), buffer.GetLength());
}

}  // namespace PlatformTest
