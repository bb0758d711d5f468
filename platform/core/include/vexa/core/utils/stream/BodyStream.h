#pragma once

#include <iostream>
#include <streambuf>
#include <string>
#include <typeinfo>

namespace Vexa {
namespace Utils {
namespace Stream {

// An in-memory body: bytes are written at its end and read from its get position, and a reader
// may take them in place (Contents) instead of copying them out of the stream first. A body may
// carry secrets, so every buffer it outgrows, and its last one, is zeroed before it is freed.
class BodyBuffer : public std::streambuf {
public:
    BodyBuffer() = default;
    ~BodyBuffer() override;
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    // Every byte written so far (NUL-terminated like any std::string).
    const std::string& Contents() const { return m_data; }
    // Where the next read starts.
    std::size_t ReadPosition() const { return static_cast<std::size_t>(gptr() - eback()); }
    // Bytes the buffer holds room for; Reserve makes room for at least `capacity` bytes.
    std::size_t Capacity() const { return m_data.capacity(); }
    void Reserve(std::size_t capacity);
    // Appends everything the stream has left (its own buffers are the caller's to clear).
    void AppendAll(std::istream& stream);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    void Append(const char* data, std::size_t count);
    void MoveInto(std::size_t capacity);
    void SetReadPosition(std::size_t position);

    std::string m_data;
};

// The stream a response body is received into when the request names no stream of its own.
class BodyStream : public std::iostream {
public:
    BodyStream() : std::iostream(nullptr) { rdbuf(&m_buffer); }
    BodyBuffer& Buffer() { return m_buffer; }

private:
    BodyBuffer m_buffer;
};

// The stream buffer as the SDK's in-memory body, null for any other (a class derived from it
// included): a check of its exact type, which costs far less than a cast that searches the
// hierarchy on every read of a body.
inline BodyBuffer* AsInMemoryBody(std::streambuf* buffer) {
    return buffer != nullptr && typeid(*buffer) == typeid(BodyBuffer) ? static_cast<BodyBuffer*>(buffer) : nullptr;
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Vexa
