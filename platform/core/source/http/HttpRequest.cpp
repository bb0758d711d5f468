#include <vexa/core/http/HttpRequest.h>

#include <vexa/core/utils/StringUtils.h>

#include <cstring>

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

bool HasLineBreakOrNul(const std::string& value) { return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace HttpRequestDetail

HttpRequest::HttpRequest(URI uri, HttpMethod method) : m_uri(std::move(uri)), m_method(method) {}

bool HttpRequest::SetHeaderValue(const std::string& name, const std::string& value) {
    if (!HttpRequestDetail::IsToken(name)) {
        if (m_rejectedHeaderMessage.empty()) m_rejectedHeaderMessage = "Refused a header whose name is not a valid token";
        return false;
    }
    const std::string lowerName = Utils::StringUtils::ToLower(name);
    if (HttpRequestDetail::HasLineBreakOrNul(value)) {
        if (m_rejectedHeaderMessage.empty())
            m_rejectedHeaderMessage = "Refused header \"" + lowerName + "\": its value holds CR, LF or NUL";
        return false;
    }
    m_headers[lowerName] = value;
    return true;
}

std::string HttpRequest::GetHeaderValue(const std::string& name) const {
    const auto found = m_headers.find(Utils::StringUtils::ToLower(name));
    return found == m_headers.end() ? std::string() : found->second;
}

bool HttpRequest::HasHeader(const std::string& name) const {
    return m_headers.count(Utils::StringUtils::ToLower(name)) != 0;
}

void HttpRequest::DeleteHeader(const std::string& name) { m_headers.erase(Utils::StringUtils::ToLower(name)); }

void HttpRequest::SetContentLength(std::uint64_t length) { m_headers[CONTENT_LENGTH_HEADER] = std::to_string(length); }

std::string HttpRequest::GetRejectionReason() const {
    if (m_uri.HasInvalidPathSegment()) return m_uri.GetInvalidPathSegmentMessage();
    return m_rejectedHeaderMessage;
}

}  // namespace Http
}  // namespace Vexa
