/*
 * Keeps the state of one outgoing request: its headers under lower-case names, its call's deadline
 * and cancellation, and why it must be refused. SetHeaderValue checks a header before storing it;
 * a refusal throws nothing but leaves a message that GetRejectionReason reports later, so a caller
 * that ignored the false result can still learn of it. SetHeaderValue, DeleteHeader and the
 * destructor overwrite a stored value's bytes before letting go of them.
 */
#include <vexa/core/http/HttpRequest.h>

#include <vexa/core/client/CallControl.h>

#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include "../utils/ByteScan.h"
#include "HeaderLookup.h"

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

struct TokenTable {
    bool allowed[256] = {};
    constexpr TokenTable() {
        for (int c = 0; c < 256; ++c) allowed[c] = IsTokenCharacter(static_cast<unsigned char>(c));
    }
};
// Built at compile time, so IsToken costs one array read per byte.
constexpr TokenTable kTokenTable;

// A 64-bit count does not come round in any process's life: no two calls share a number.
std::uint64_t NextCall() {
    static std::atomic<std::uint64_t> calls{0};
    // Relaxed order is enough: the number only has to be unique, and no other data is published
    // through it.
    return calls.fetch_add(1, std::memory_order_relaxed);
}

bool IsToken(const std::string& name) {
    if (name.empty()) return false;
    // Read as unsigned, bytes from 0x80 up index entries 128 to 255; a signed char would give a
    // negative index.
    for (unsigned char c : name)
        if (!kTokenTable.allowed[c]) return false;
    return true;
}

bool IsControlCharacter(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Control characters other than horizontal tab (CR, LF and NUL among them) and DEL. Eight bytes
// at a time: a word with no byte below 0x20 and no DEL byte holds none; any other word is looked
// at byte by byte.
bool HasControlCharacter(const std::string& value) {
    const char* data = value.data();
    const std::size_t size = value.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word = Utils::ByteScan::Word(data + i);
        // A tab also brings a word here, being 0x09: the byte loop then lets it pass and the scan
        // goes on with the next word.
        if (Utils::ByteScan::HasByteBelow(word, 0x20) || Utils::ByteScan::HasByte(word, 0x7f)) {
            for (std::size_t j = i; j < i + 8; ++j)
                if (IsControlCharacter(static_cast<unsigned char>(data[j]))) return true;
        }
    }
    // The last bytes, fewer than eight: for 19 bytes, the words start at 0 and 8, and this loop
    // takes 16 to 18.
    for (; i < size; ++i)
        if (IsControlCharacter(static_cast<unsigned char>(data[i]))) return true;
    return false;
}

void Wipe(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
}

}  // namespace HttpRequestDetail

HttpRequest::HttpRequest(URI uri, HttpMethod method)
    : m_call(HttpRequestDetail::NextCall()), m_uri(std::move(uri)), m_method(method) {}

void HttpRequest::SetCallControl(std::shared_ptr<const Client::CallControl> control) {
    // Both values are taken before the pointer is moved from below. A null control means a call
    // that cannot be cancelled and has no deadline (max).
    m_callCancellable = control != nullptr && control->IsCancellable();
    m_callDeadline = control != nullptr ? control->deadline : std::chrono::steady_clock::time_point::max();
    m_callControl = std::move(control);
}

bool HttpRequest::IsCallCancelled() const { return m_callControl != nullptr && m_callControl->IsCancelled(); }

HttpRequest::~HttpRequest() {
    for (auto& header : m_headers) HttpRequestDetail::Wipe(header.second);
}

bool HttpRequest::SetHeaderValue(const std::string& name, const std::string& value) {
    if (!HttpRequestDetail::IsToken(name)) {
        // The first refusal is kept; later ones return false without replacing its message.
        if (m_rejectedHeaderMessage.empty()) m_rejectedHeaderMessage = "Refused a header whose name is not a valid token";
        return false;
    }
    std::string lowerName = Utils::StringUtils::ToLower(name);
    if (HttpRequestDetail::HasControlCharacter(value)) {
        if (m_rejectedHeaderMessage.empty())
            m_rejectedHeaderMessage = "Refused header \"" + lowerName + "\": its value holds a control character";
        return false;
    }
    const auto found = m_headers.lower_bound(lowerName);
    if (found != m_headers.end() && found->first == lowerName) {
        // Cleared before the assignment, which may free the old buffer with its bytes still in it.
        HttpRequestDetail::Wipe(found->second);
        found->second = value;
    } else {
        // The lower_bound result is the insertion point, so the map needs no second search.
        m_headers.emplace_hint(found, std::move(lowerName), value);
    }
    return true;
}

std::string HttpRequest::GetHeaderValue(const std::string& name) const {
    const auto found = HeaderLookup::Find(m_headers, name);
    // An absent header and an empty one both read as an empty string; HasHeader tells them apart.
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
    // Tests bad() rather than fail(), which a body merely read past its end would also set.
    if (m_body && m_body->bad())
        return "The request body could not be written (a document nested deeper than " +
               std::to_string(Utils::Json::MaxNestingDepth) + " levels, or out of memory)";
    return m_rejectedHeaderMessage;
}

// FNV-1a over the name's bytes.
std::uint64_t HttpRequest::CallKindOf(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the hash's upper bits.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    // Zero is never returned: a hash that comes out as 0 becomes 1.
    return hash == 0 ? 1 : hash;
}

}  // namespace Http
}  // namespace Vexa
