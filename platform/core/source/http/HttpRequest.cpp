#include <vexa/core/http/HttpRequest.h>

#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <cstring>
#include <istream>

namespace Vexa {
namespace Http {

namespace HttpRequestDetail {

// RFC 9110 token: the only characters a header name may hold.
bool IsToken(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
    }
    return true;
}

// Control characters other than horizontal tab (CR, LF and NUL among them) and DEL.
bool HasControlCharacter(const std::string& value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

void Wipe(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
}

}  // namespace HttpRequestDetail

HttpRequest::HttpRequest(URI uri, HttpMethod method) : m_uri(std::move(uri)), m_method(method) {}

HttpRequest::~HttpRequest() {
    for (auto& header : m_headers) HttpRequestDetail::Wipe(header.second);
}

bool HttpRequest::SetHeaderValue(const std::string& name, const std::string& value) {
    if (!HttpRequestDetail::IsToken(name)) {
        if (m_rejectedHeaderMessage.empty()) m_rejectedHeaderMessage = "Refused a header whose name is not a valid token";
        return false;
    }
    const std::string lowerName = Utils::StringUtils::ToLower(name);
    if (HttpRequestDetail::HasControlCharacter(value)) {
        if (m_rejectedHeaderMessage.empty())
            m_rejectedHeaderMessage = "Refused header \"" + lowerName + "\": its value holds a control character";
        return false;
    }
    std::string& slot = m_headers[lowerName];
    HttpRequestDetail::Wipe(slot);
    slot = value;
    return true;
}

std::string HttpRequest::GetHeaderValue(const std::string& name) const {
    const auto found = m_headers.find(Utils::StringUtils::ToLower(name));
    return found == m_headers.end() ? std::string() : found->second;
}

bool HttpRequest::HasHeader(const std::string& name) const {
    return m_headers.count(Utils::StringUtils::ToLower(name)) != 0;
}

void HttpRequest::DeleteHeader(const std::string& name) {
    const auto found = m_headers.find(Utils::StringUtils::ToLower(name));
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

}  // namespace Http
}  // namespace Vexa
