#pragma once
// Stream buffers of the kinds a host may hand the SDK as a response stream that cannot give a body
// back the usual way.

#include <ios>
#include <streambuf>
#include <string>

namespace VexaTest {

// A stream that cannot tell or seek its positions, as a pipe: written bytes are read back in order.
class UnseekableBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) m_data += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    int_type underflow() override {
        if (m_read >= m_data.size()) return traits_type::eof();
        setg(&m_data[m_read], &m_data[m_read], &m_data[m_read] + (m_data.size() - m_read));
        m_read = m_data.size();
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string m_data;
    std::size_t m_read = 0;
};

// A stream buffer that takes writes and tells its put position, but cannot seek or be read: a
// stream a host opened for writing only.
class WriteOnlyBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++m_written;
        return traits_type::not_eof(c);
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        if (offset == 0 && direction == std::ios_base::cur && which == std::ios_base::out) return pos_type(m_written);
        return pos_type(off_type(-1));
    }

private:
    std::streamoff m_written = 0;
};

}  // namespace VexaTest
