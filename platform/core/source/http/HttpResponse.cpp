#include <vexa/core/http/HttpResponse.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/stream/BodyStream.h>

#include "HeaderLookup.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <istream>
#include <streambuf>
#include <new>

namespace Vexa {
namespace Http {

namespace HttpResponseDetail {

// The stream's put position, -1 when it cannot tell (or throws when asked: the stream is the
// caller's).
std::streamoff PutPosition(std::iostream& stream) {
    std::streamoff position = -1;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] { position = static_cast<std::streamoff>(stream.tellp()); })) {
        return -1;
    }
    return position;
}

// The bytes written into the stream since `start`; -1 when the stream failed or cannot tell.
std::streamoff WrittenSince(std::iostream& stream, std::streamoff start) {
    const std::streamoff end = stream.fail() ? -1 : PutPosition(stream);
    return end < 0 || start < 0 ? -1 : end - start;
}

// A running checksum of body bytes, the same whatever pieces the bytes come in: the sum, modulo
// 2^64, of each 8-byte word of the body (little-endian, by its place from the body's start) times
// an odd factor of its own. A word's part is the sum of its bytes' parts, so a piece that starts
// or ends inside a word adds its bytes one at a time, and whole words go eight bytes a step. Any
// one changed byte changes the sum (an odd factor loses no bit).
std::uint64_t WordFactor(std::uint64_t word) { return 0x9E3779B97F4A7C15ull + 2 * word * 0xD6E8FEB86659FD93ull; }

std::uint64_t Checksum(std::uint64_t sum, std::uint64_t at, const char* data, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i < length && (at + i) % 8 != 0; ++i)
        sum += (std::uint64_t{bytes[i]} << (8 * ((at + i) % 8))) * WordFactor((at + i) / 8);
    std::uint64_t factor = WordFactor((at + i) / 8);
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
        sum += word * factor;
        factor += 2 * 0xD6E8FEB86659FD93ull;
    }
    for (; i < length; ++i) sum += (std::uint64_t{bytes[i]} << (8 * ((at + i) % 8))) * WordFactor((at + i) / 8);
    return sum;
}

// Reads exactly `length` bytes of a caller's stream buffer from `start`, through the buffer itself
// (the stream's exception mask plays no part). The buffer is the caller's: what it throws ends
// the reading as a short one (running out of memory is thrown on, a cancelled thread's unwind
// passes).
class BodyReader : public std::streambuf {
public:
    BodyReader(std::streambuf& source, std::streamoff start, std::streamoff length)
        : m_source(source), m_left(length) {
        std::streampos at(-1);
        m_positioned = Utils::HostPartGuard::RunPassingOutOfMemory([&] { at = source.pubseekpos(start, std::ios_base::in); }) &&
                       at == std::streampos(start);
    }
    bool Positioned() const { return m_positioned; }
    // Whether the buffer gave fewer bytes than asked, or threw.
    bool CutShort() const { return m_cutShort; }
    // Reads what the reader left of the body; the checksum of every byte read then.
    // (A chunk is summed whole as it comes in: bytes of it the reader skipped are counted.)
    std::uint64_t ChecksumOfAll() {
        while (!m_cutShort && m_left > 0) {
            setg(nullptr, nullptr, nullptr);
            underflow();
        }
        return m_sum;
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (m_left <= 0) return traits_type::eof();
        const std::streamsize want = static_cast<std::streamsize>(std::min<std::streamoff>(m_left, sizeof(m_chunk)));
        std::streamsize got = 0;
        if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] { got = m_source.sgetn(m_chunk, want); }) || got <= 0) {
            m_cutShort = true;
            m_left = 0;
            return traits_type::eof();
        }
        m_sum = Checksum(m_sum, static_cast<std::uint64_t>(m_read), m_chunk, static_cast<std::size_t>(got));
        m_read += got;
        m_left -= got;
        setg(m_chunk, m_chunk, m_chunk + got);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::streambuf& m_source;
    std::streamoff m_left;
    bool m_positioned = false;
    bool m_cutShort = false;
    std::uint64_t m_sum = 0;
    std::streamoff m_read = 0;
    char m_chunk[4096];
};

}  // namespace HttpResponseDetail

HttpResponse::HttpResponse(const std::shared_ptr<const HttpRequest>& originatingRequest)
    : m_originatingRequest(originatingRequest) {}

bool HttpResponse::IsFor(const HttpRequest& request) const {
    return m_originatingRequest && m_originatingRequest->IsSameCallAs(request);
}

bool HttpResponse::OpenResponseStream() {
    if (!m_originatingRequest) {  // no request, no factory to ask
        m_responseStreamOpened = true;
        return true;
    }
    return OpenResponseStream(m_originatingRequest->GetResponseStreamFactory());
}

bool HttpResponse::OpenResponseStream(const IOStreamFactory& factory) {
    m_responseStreamOpened = true;
    if (!factory) return true;
    // The factory and its stream are the caller's and may throw.
    std::iostream* stream = nullptr;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] { stream = factory(); })) {
        SetClientError(Client::CoreErrors::INTERNAL_FAILURE, "The response stream factory threw an exception");
        return false;
    }
    if (stream == nullptr) return true;
    m_bodyStream = Utils::Stream::ResponseStream(stream);
    m_bodyInMemory = false;
    m_bodyChecksummed = false;
    m_bodyStart = HttpResponseDetail::PutPosition(*stream);
    m_bodyLength = -1;
    m_bodyRewound = false;
    return true;
}

bool HttpResponse::AppendToResponseBody(const char* data, std::size_t length) {
    std::iostream& body = GetResponseBody();
    bool written = false;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory(
            [&] { written = static_cast<bool>(body.write(data, static_cast<std::streamsize>(length))); }) ||
        !written) {
        return false;
    }
    if (m_bodyLength < 0) {
        // The first bytes: the body begins where they landed. They are flushed first: a file opened
        // to append places what it writes only when it writes it out.
        bool flushed = false;
        Utils::HostPartGuard::RunPassingOutOfMemory([&] { flushed = static_cast<bool>(body.flush()); });
        const std::streamoff end = flushed ? HttpResponseDetail::PutPosition(body) : -1;
        m_bodyStart = end < 0 ? -1 : end - static_cast<std::streamoff>(length);
        m_bodyLength = 0;
        m_bodyChecksummed = !m_bodyInMemory;
        m_bodyChecksum = 0;
        m_bodyChecksumHigh = 0;
    }
    if (m_bodyChecksummed) {
        const std::uint64_t sum = HttpResponseDetail::Checksum(
            std::uint64_t{m_bodyChecksumHigh} << 32 | m_bodyChecksum, static_cast<std::uint64_t>(m_bodyLength), data, length);
        m_bodyChecksum = static_cast<std::uint32_t>(sum);
        m_bodyChecksumHigh = static_cast<std::uint32_t>(sum >> 32);
    }
    m_bodyLength += static_cast<std::streamoff>(length);
    return true;
}

bool HttpResponse::ReadResponseBodyWith(void (*read)(std::istream& body, void* reader), void* reader) const {
    std::iostream& body = GetResponseBody();
    if (m_bodyInMemory) {
        read(body, reader);
        return true;
    }
    const std::streamoff length = GetResponseBodyLength();
    std::streambuf* const buffer = body.rdbuf();
    if (length < 0 || m_bodyStart < 0 || buffer == nullptr) return false;
    HttpResponseDetail::BodyReader exact(*buffer, m_bodyStart, length);
    if (!exact.Positioned()) return false;
    std::istream in(&exact);
    read(in, reader);
    if (exact.CutShort()) return false;
    // What comes back must be what was written for this call: a stream that took another call's
    // bytes meanwhile (one buffer behind two calls' streams) gives other bytes.
    return !m_bodyChecksummed ||
           (exact.ChecksumOfAll() == (std::uint64_t{m_bodyChecksumHigh} << 32 | m_bodyChecksum) && !exact.CutShort());
}

void HttpResponse::RewindResponseBody() {
    std::iostream& body = GetResponseBody();
    if (!m_bodyRewound) {
        if (m_bodyLength < 0) m_bodyLength = HttpResponseDetail::WrittenSince(body, m_bodyStart);
        m_bodyRewound = true;
    }
    if (m_bodyStart < 0 || body.fail()) return;
    // The caller's stream may throw: it is then left as it is, and its reader finds it so.
    Utils::HostPartGuard::RunPassingOutOfMemory([&] {
        body.seekg(m_bodyStart);
        if (body.fail()) body.clear();  // it cannot seek: read from where it stands
    });
}

std::streamoff HttpResponse::GetResponseBodyLength() const {
    if (m_bodyRewound || m_bodyLength >= 0) return m_bodyLength;
    return HttpResponseDetail::WrittenSince(GetResponseBody(), m_bodyStart);
}

std::string HttpResponse::GetHeader(const std::string& name) const {
    const auto found = HeaderLookup::Find(m_headers, name);
    return found == m_headers.end() ? std::string() : found->second;
}

bool HttpResponse::HasHeader(const std::string& name) const {
    return HeaderLookup::Find(m_headers, name) != m_headers.end();
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto found = m_headers.lower_bound(key);
    if (found != m_headers.end() && found->first == key) {
        found->second += ", ";
        found->second.append(value);
    } else {
        m_headers.emplace_hint(found, std::move(key), std::string(value));
    }
}

Utils::Stream::ResponseStream HttpResponse::SwapResponseStreamOwnership() {
    Utils::Stream::ResponseStream body(std::move(m_bodyStream));
    m_bodyStream = Utils::Stream::ResponseStream();
    m_bodyInMemory = true;
    m_bodyChecksummed = false;
    m_bodyStart = 0;
    m_bodyLength = -1;
    m_bodyRewound = false;
    return body;
}

void HttpResponse::SetClientError(Client::CoreErrors type, std::string message) {
    m_clientErrorType = type;
    m_clientErrorMessage = std::move(message);
}

HttpResponse::HeaderLine HttpResponse::AddHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.compare(0, 5, "HTTP/") == 0) {
        ClearHeaders();
        return HeaderLine::STATUS;
    }
    if (line.empty()) return HeaderLine::END;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeaderLine::IGNORED;
    AddHeader(Utils::StringUtils::TrimView(line.substr(0, colon)), Utils::StringUtils::TrimView(line.substr(colon + 1)));
    return HeaderLine::FIELD;
}

}  // namespace Http
}  // namespace Vexa
