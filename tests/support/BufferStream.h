#pragma once

#include <iostream>
#include <utility>

namespace VexaTest {

// A stream reading and writing through its own buffer of type BUFFER, made from the given arguments:
// the body streams of the tests differ only in their buffer.
template <typename BUFFER>
class BufferStream : public std::iostream {
public:
    template <typename... ARGS>
    explicit BufferStream(ARGS&&... args) : std::iostream(nullptr), m_buffer(std::forward<ARGS>(args)...) {
        rdbuf(&m_buffer);
    }

    const BUFFER& Buffer() const { return m_buffer; }

private:
    BUFFER m_buffer;
};

}  // namespace VexaTest
