/*
 * Keeps a body in one growing string and serves it through the standard stream-buffer calls.
 * Appends go to the end, while the get area spans the whole string, so written bytes can be read
 * back in place. Since growth moves the string and an append changes its size, Reserve and Append
 * save the read position, change the string, then rebuild the get area with SetReadPosition.
 * Contents are zeroed before their storage is released.
 */
#include <vexa/core/utils/stream/BodyStream.h>

#include <vexa/core/utils/memory/Memory.h>

#include <algorithm>

namespace Vexa {
namespace Utils {
namespace Stream {

void BodyBuffer::SetReadPosition(std::size_t position) {
    char* base = &m_data[0];
    setg(base, base + position, base + m_data.size());
}

namespace {
void Wipe(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
}
}  // namespace

BodyBuffer::~BodyBuffer() { Wipe(m_data); }

// Grown here rather than by the string, so the outgrown buffer is zeroed before it goes.
void BodyBuffer::MoveInto(std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.append(m_data);
    // The copy must be made first. After the swap `grown` holds the zeroed buffer and frees it on
    // return, so the get area dangles until the caller resets it.
    Wipe(m_data);
    m_data.swap(grown);
}

void BodyBuffer::Reserve(std::size_t capacity) {
    if (capacity <= m_data.capacity()) return;
    const std::size_t position = eback() == nullptr ? 0 : ReadPosition();
    MoveInto(capacity);
    SetReadPosition(position);
}

void BodyBuffer::Append(const char* data, std::size_t count) {
    const std::size_t position = eback() == nullptr ? 0 : ReadPosition();
    const std::size_t size = m_data.size();
    // Subtracting from the capacity cannot wrap, as size + count might. With capacity 100, size 90
    // and count 20, the body moves to max(110, 200) = 200 bytes.
    if (count > m_data.capacity() - size) {
        MoveInto(std::max(size + count, 2 * m_data.capacity()));
    }
    m_data.append(data, count);
    SetReadPosition(position);
}

void BodyBuffer::AppendAll(std::istream& stream) {
    // A last short read fails the stream yet still delivers gcount() bytes: 40 KiB arrives as 16,
    // 16 and 8, then a count of 0 ends the loop.
    char chunk[16 * 1024];
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0) Append(chunk, static_cast<std::size_t>(stream.gcount()));
    Security::SecureMemClear(reinterpret_cast<unsigned char*>(chunk), sizeof chunk);
}

BodyBuffer::int_type BodyBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    Append(&byte, 1);
    return c;
}

std::streamsize BodyBuffer::xsputn(const char* data, std::streamsize count) {
    if (count > 0) Append(data, static_cast<std::size_t>(count));
    return count;
}

BodyBuffer::int_type BodyBuffer::underflow() {
    if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // There is nothing to refill from, as the get area already spans the body.
    return traits_type::eof();
}

// Reads may move anywhere in the body; writes always go to its end, so the put position can only
// be asked for (it is the size).
BodyBuffer::pos_type BodyBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                         std::ios_base::openmode which) {
    const off_type size = static_cast<off_type>(m_data.size());
    if (which & std::ios_base::in) {
        const off_type from = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::end ? size
                                                                : static_cast<off_type>(eback() ? ReadPosition() : 0);
        const off_type target = from + offset;
        if (target < 0 || target > size) return pos_type(off_type(-1));
        if (which & std::ios_base::out) {
            // A request to move both positions succeeds only at the end, where writes go.
            if (target != size) return pos_type(off_type(-1));
        }
        SetReadPosition(static_cast<std::size_t>(target));
        return pos_type(target);
    }
    if (which & std::ios_base::out) {
        // With 10 bytes held, tellp() asks for offset 0 from the current position and gets 10,
        // while seekp(3) gets -1.
        const off_type target = (direction == std::ios_base::beg ? 0 : size) + offset;
        return target == size ? pos_type(target) : pos_type(off_type(-1));
    }
    return pos_type(off_type(-1));
}

BodyBuffer::pos_type BodyBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace Stream
}  // namespace Utils
}  // namespace Vexa
