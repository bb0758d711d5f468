#include <vexa/core/http/URI.h>

#include <vexa/core/utils/StringUtils.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace Vexa {
namespace Http {

bool s_preservePathSeparators = false;

namespace UriDetail {

constexpr std::uint16_t DefaultPort(Scheme scheme) { return scheme == Scheme::HTTP ? 80 : 443; }

// The port text after the host's ':': digits only, 1 to 65535. An empty text means the scheme's
// default (0); anything else that is not such a number gives nothing.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return std::nullopt;
    }
    if (text.empty()) return std::uint16_t{0};
    if (port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace UriDetail

URI::URI(const std::string& uri) { ParseURIParts(uri); }

URI::URI(const char* uri) { ParseURIParts(uri ? uri : ""); }

URI& URI::operator=(const std::string& uri) {
    ParseURIParts(uri);
    return *this;
}

URI& URI::operator=(const char* uri) {
    ParseURIParts(uri ? uri : "");
    return *this;
}

void URI::RecordInvalidUri(const std::string& message) {
    if (m_invalidPathSegmentMessage.empty()) m_invalidPathSegmentMessage = message;
}

void URI::RecordRefusedPrefix(const std::string& message) {
    RecordInvalidUri(message);
    m_prefixRefused = true;
}

void URI::ParseURIParts(const std::string& uri) {
    *this = URI();
    std::string rest = uri.substr(0, uri.find('#'));

    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = rest.substr(0, schemeEnd);
        if (Utils::StringUtils::CaselessCompare(scheme, "http")) {
            m_scheme = Scheme::HTTP;
        } else if (Utils::StringUtils::CaselessCompare(scheme, "https")) {
            m_scheme = Scheme::HTTPS;
        } else {
            // Never silently another scheme: the request is refused instead.
            RecordRefusedPrefix("Invalid URI: the scheme is neither http nor https");
        }
        rest.erase(0, schemeEnd + 3);
    }

    const std::size_t authorityEnd = rest.find_first_of("/?");
    std::string authority = rest.substr(0, authorityEnd);
    rest.erase(0, authority.size());
    // User information ("user:password@host") would be read apart by other URL parsers and would
    // end up in the Host header: refused.
    if (authority.find('@') != std::string::npos)
        RecordRefusedPrefix("Invalid URI: the authority may not hold user information");
    // The host ends at its first ':', or after the ']' of an IPv6 literal ("[::1]:8080"); what
    // follows must be nothing or ':' and the port. A port that is not a number from 1 to 65535
    // is refused rather than replaced by the scheme's default, and a literal without its ']'
    // rather than taken whole as the host.
    const bool literal = !authority.empty() && authority[0] == '[';
    const std::size_t closing = literal ? authority.find(']') : std::string::npos;
    if (literal && closing == std::string::npos)
        RecordRefusedPrefix("Invalid URI: the IPv6 address has no closing ']'");
    const std::size_t hostEnd = literal ? std::min(closing, authority.size() - 1) + 1
                                        : std::min(authority.find(':'), authority.size());
    if (hostEnd < authority.size()) {
        const auto port = authority[hostEnd] == ':'
                              ? UriDetail::ParsePort(std::string_view(authority).substr(hostEnd + 1))
                              : std::nullopt;
        if (port) {
            m_port = *port;
        } else {
            RecordRefusedPrefix("Invalid URI: the port is not a number from 1 to 65535");
        }
        authority.erase(hostEnd);
    }
    m_authority = std::move(authority);

    const std::size_t queryStart = rest.find('?');
    const std::string path = rest.substr(0, queryStart);
    for (const std::string& item : Utils::StringUtils::Split(path, '/'))
        AppendPathSegment(Utils::StringUtils::URLDecode(item));
    m_hasTrailingSlash = !m_pathSegments.empty() && path.back() == '/';

    if (queryStart == std::string::npos) return;
    for (const std::string& pair : Utils::StringUtils::Split(rest.substr(queryStart + 1), '&')) {
        const std::size_t equals = pair.find('=');
        m_queryStringParameters.emplace_back(
            Utils::StringUtils::URLDecode(pair.substr(0, equals)),
            equals == std::string::npos ? std::string() : Utils::StringUtils::URLDecode(pair.substr(equals + 1)));
    }
}

std::uint16_t URI::GetPort() const { return m_port != 0 ? m_port : UriDetail::DefaultPort(m_scheme); }

void URI::SetPath(const std::string& path) {
    m_pathSegments.clear();
    m_hasTrailingSlash = false;
    // A refused scheme, authority or port stays refused whatever the new path.
    if (!m_prefixRefused) m_invalidPathSegmentMessage.clear();
    AddPathSegments(path);
}

// A path is mostly built from a few texts and labels: room for them at once.
void URI::ReservePathSegments() {
    if (m_pathSegments.capacity() == 0) m_pathSegments.reserve(4);
}

void URI::AddPathSegmentsText(std::string_view text) {
    ReservePathSegments();
    const bool keepEmpty = s_preservePathSeparators;
    // A leading '/' of the first text added to an empty path gives no empty first segment.
    const bool skipLeadingEmpty = keepEmpty && m_pathSegments.empty() && !m_hasTrailingSlash;
    if (!text.empty()) {
        std::size_t start = 0;
        for (bool firstItem = true;; firstItem = false) {
            const std::size_t at = text.find('/', start);
            const std::size_t end = at == std::string_view::npos ? text.size() : at;
            const bool empty = end == start;
            if ((keepEmpty || !empty) && !(firstItem && empty && skipLeadingEmpty))
                AppendPathSegment(std::string(text.substr(start, end - start)));
            if (at == std::string_view::npos) break;
            start = at + 1;
        }
    }
    m_hasTrailingSlash = !text.empty() && text.back() == '/';
}

void URI::AddPathSegmentText(std::string_view text) {
    ReservePathSegments();
    std::string segment;
    const std::size_t begin = text.find_first_not_of('/');
    if (begin != std::string_view::npos) segment.assign(text.substr(begin, text.find_last_not_of('/') + 1 - begin));
    AppendPathSegment(std::move(segment));
    m_hasTrailingSlash = false;
}

void URI::RecordInvalidPathSegment(const std::string& segment) {
    RecordInvalidUri("Invalid path segment \"" + segment + "\": a path label may not be \".\" or \"..\"");
}

namespace UriDetail {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Appends the text percent-encoded: every byte but the RFC 3986 unreserved characters.
void AppendEncoded(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : text) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 3);
        }
    }
}

}  // namespace UriDetail

std::string URI::RenderPath(bool encode) const {
    std::string path;
    AppendPath(path, encode);
    return path;
}

void URI::AppendPath(std::string& path, bool encode) const {
    const std::size_t start = path.size();
    for (const std::string& segment : m_pathSegments) {
        path += '/';
        if (encode) {
            UriDetail::AppendEncoded(path, segment);
        } else {
            path += segment;
        }
    }
    // An empty last segment already ends the path with '/'.
    if (path.size() == start || (m_hasTrailingSlash && path.back() != '/')) path += '/';
}

std::string URI::GetPath() const { return RenderPath(false); }

std::string URI::GetURLEncodedPath() const { return RenderPath(true); }

void URI::AddQueryStringParameter(const std::string& key, const std::string& value) {
    m_queryStringParameters.emplace_back(key, value);
}

std::string URI::GetQueryString() const {
    std::string query;
    AppendQueryString(query);
    return query;
}

void URI::AppendQueryString(std::string& out) const {
    bool first = true;
    for (const auto& parameter : m_queryStringParameters) {
        out += first ? '?' : '&';
        first = false;
        UriDetail::AppendEncoded(out, parameter.first);
        out += '=';
        UriDetail::AppendEncoded(out, parameter.second);
    }
}

std::string URI::GetURIString(bool includeQueryString) const {
    std::string uri;
    uri.reserve(16 + m_authority.size() + 64);
    uri += SchemeToString(m_scheme);
    uri += "://";
    uri += m_authority;
    if (m_port != 0 && m_port != UriDetail::DefaultPort(m_scheme)) {
        uri += ':';
        uri += std::to_string(m_port);
    }
    AppendPath(uri, true);
    if (includeQueryString) AppendQueryString(uri);
    return uri;
}

}  // namespace Http
}  // namespace Vexa
