#include <vexa/core/http/HttpRequest.h>

#include <vexa/core/client/CallControl.h>

#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include "../utils/ByteScan.h"
#include "HeaderLookup.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <istream>

namespace Vexa {
namespace Http {

namespace HttpRequestDetail {

// RFC 9110 token characters: the only characters a header name may hold.
constexpr bool IsTokenCharacter(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '#' ||
           c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' || c == '+' || c == '-' || c == '.' || c == '^' ||
           c == '_' || c == '`' || c == '|' || c == '~';
}

// What a byte is in a header name: a token character, and an upper-case letter besides.
enum NameByte : unsigned char { kTokenByte = 1, kUpperByte = 2 };

struct NameTable {
    unsigned char kind[256] = {};
    constexpr NameTable() {
        for (int c = 0; c < 256; ++c)
            kind[c] = static_cast<unsigned char>((IsTokenCharacter(static_cast<unsigned char>(c)) ? kTokenByte : 0) |
                                                 (c >= 'A' && c <= 'Z' ? kUpperByte : 0));
    }
};
constexpr NameTable kNameTable;

// A 64-bit count does not come round in any process's life: no two calls share a number.
std::uint64_t NextCall() {
    static std::atomic<std::uint64_t> calls{0};
    return calls.fetch_add(1, std::memory_order_relaxed);
}

// One pass over a header name: 0 when it is not a token (empty, or some byte outside the token
// characters); else kTokenByte, with kUpperByte added when some letter is upper case.
inline unsigned NameKind(const std::string& name) {
    unsigned every = kTokenByte;
    unsigned some = 0;
    for (const unsigned char c : name) {
        every &= kNameTable.kind[c];
        some |= kNameTable.kind[c];
    }
    if (name.empty() || every == 0) return 0;
    return kTokenByte | (some & kUpperByte);
}

inline bool IsControlCharacter(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// High bits set in the bytes of `word` that are below 0x20 or are DEL (and possibly in bytes after
// the first such one): zero when it holds none.
inline std::uint64_t ControlBytes(std::uint64_t word) {
    using Utils::ByteScan::kHighs;
    using Utils::ByteScan::kOnes;
    const std::uint64_t del = word ^ (0x7f * kOnes);
    return (((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del)) & kHighs;
}

inline bool HasControlCharacterIn(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (IsControlCharacter(static_cast<unsigned char>(data[i]))) return true;
    return false;
}

// Control characters other than horizontal tab (CR, LF and NUL among them) and DEL. Sixteen bytes
// at a time, as two words: words with no byte below 0x20 and no DEL byte hold none; any other pair
// is looked at byte by byte. A word never starts past the value's last eight bytes (the last ones
// may overlap those before), so a value of eight bytes or more has no byte left to look at alone.
bool HasControlCharacter(const std::string& value) {
    const char* data = value.data();
    const std::size_t size = value.size();
    if (size < 8) return HasControlCharacterIn(data, size);
    const std::size_t last = size - 8;
    for (std::size_t i = 0;; i += 16) {
        const char* first = data + std::min(i, last);
        const char* second = data + std::min(i + 8, last);
        if ((ControlBytes(Utils::ByteScan::Word(first)) | ControlBytes(Utils::ByteScan::Word(second))) != 0 &&
            (HasControlCharacterIn(first, 8) || HasControlCharacterIn(second, 8)))
            return true;
        if (i + 16 >= size) return false;
    }
}

void Wipe(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
}

}  // namespace HttpRequestDetail

HttpRequest::HttpRequest(URI uri, HttpMethod method)
    : m_call(HttpRequestDetail::NextCall()), m_uri(std::move(uri)), m_method(method) {}

void HttpRequest::SetCallControl(std::shared_ptr<const Client::CallControl> control) {
    m_callCancellable = control != nullptr && control->IsCancellable();
    m_callDeadline = control != nullptr ? control->deadline : std::chrono::steady_clock::time_point::max();
    m_callControl = std::move(control);
}

bool HttpRequest::IsCallCancelled() const { return m_callControl != nullptr && m_callControl->IsCancelled(); }

HttpRequest::~HttpRequest() {
    for (auto& header : m_headers) HttpRequestDetail::Wipe(header.second);
}

bool HttpRequest::SetHeaderValue(const std::string& name, const std::string& value) {
    const unsigned kind = HttpRequestDetail::NameKind(name);
    if (kind == 0) {
        if (m_rejectedHeaderMessage.empty()) m_rejectedHeaderMessage = "Refused a header whose name is not a valid token";
        return false;
    }
    // A name already in lower case (every name the SDK sets itself) is copied as it stands.
    std::string lowerName = (kind & HttpRequestDetail::kUpperByte) ? Utils::StringUtils::ToLower(name) : name;
    if (HttpRequestDetail::HasControlCharacter(value)) {
        if (m_rejectedHeaderMessage.empty())
            m_rejectedHeaderMessage = "Refused header \"" + lowerName + "\": its value holds a control character";
        return false;
    }
    const auto found = m_headers.lower_bound(lowerName);
    if (found != m_headers.end() && found->first == lowerName) {
        HttpRequestDetail::Wipe(found->second);
        found->second = value;
    } else {
        m_headers.emplace_hint(found, std::move(lowerName), value);
    }
    return true;
}

std::string HttpRequest::GetHeaderValue(const std::string& name) const {
    const auto found = HeaderLookup::Find(m_headers, name);
    return found == m_headers.end() ? std::string() : found->second;
}

bool HttpRequest::HasHeader(const std::string& name) const {
    return HeaderLookup::Find(m_headers, name) != m_headers.end();
}

void HttpRequest::DeleteHeader(const std::string& name) {
    const auto found = HeaderLookup::Find(m_headers, name);
    if (found == m_headers.end()) return;
    HttpRequestDetail::Wipe(found->second);
    m_headers.erase(found);
}

void HttpRequest::SetContentLength(std::uint64_t length) { m_headers[CONTENT_LENGTH_HEADER] = std::to_string(length); }

std::string HttpRequest::GetRejectionReason() const {
    if (m_uri.HasInvalidPathSegment()) return m_uri.GetInvalidPathSegmentMessage();
    if (m_body && m_body->bad())
        return "The request body could not be written (a document nested deeper than " +
               std::to_string(Utils::Json::MaxNestingDepth) + " levels, or out of memory)";
    return m_rejectedHeaderMessage;
}

// FNV-1a over the name's bytes.
std::uint64_t HttpRequest::CallKindOf(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash == 0 ? 1 : hash;
}

}  // namespace Http
}  // namespace Vexa
