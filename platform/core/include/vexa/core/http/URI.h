#pragma once

#include <vexa/core/http/Scheme.h>
#include <vexa/core/utils/StringUtils.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vexa {
namespace Http {

// When true, AddPathSegments keeps the empty items between adjacent '/' (so "a//b" keeps its
// empty middle segment); when false (the default) they are dropped. Set it before clients start.
extern bool s_preservePathSeparators;

// Query parameters in the order they were added; a key may repeat.
using QueryStringParameterCollection = std::vector<std::pair<std::string, std::string>>;

// A request URL: scheme, authority (host), port, a path kept as a list of decoded segments with
// a trailing-slash flag, and ordered query parameters.
//
// Rendering percent-encodes every path segment and every query key and value (RFC 3986
// unreserved characters stay), so a '/' inside one segment goes out as "%2F" and a value can
// never change the shape of the path or the query. A segment that is exactly "." or ".." cannot
// be made safe that way (servers fold it into the path); the URI records it, and such a URI must
// not be sent: see HasInvalidPathSegment().
class URI {
public:
    URI() = default;
    // Parses "scheme://host[:port][/path][?query][#fragment]". "http" selects HTTP, "https" or a
    // missing scheme HTTPS; any other scheme, user information before the host, and a port that is
    // not all digits or not from 1 to 65535 make the URI one that must not be sent (an empty port
    // means the scheme's default). Path segments and query keys and values are percent-decoded.
    URI(const std::string& uri);
    URI(const char* uri);
    URI& operator=(const std::string& uri);
    URI& operator=(const char* uri);

    Scheme GetScheme() const { return m_scheme; }
    void SetScheme(Scheme scheme) { m_scheme = scheme; }

    const std::string& GetAuthority() const { return m_authority; }
    void SetAuthority(const std::string& authority) { m_authority = authority; }

    // The explicit port, or the scheme's default (80 or 443) when none was given.
    std::uint16_t GetPort() const;
    void SetPort(std::uint16_t port) { m_port = port; }

    const std::vector<std::string>& GetPathSegments() const { return m_pathSegments; }
    bool HasTrailingSlash() const { return m_hasTrailingSlash; }

    // The path with its segments unencoded, for example "/a b/c"; "/" for an empty path.
    std::string GetPath() const;
    // The path as sent, every segment percent-encoded, for example "/a%20b/c".
    std::string GetURLEncodedPath() const;
    // Replaces the path by the '/'-separated items of `path` (unencoded text), with the same
    // splitting rules as AddPathSegments.
    void SetPath(const std::string& path);

    // Appends every '/'-separated item of the value's text as a segment. Empty items are kept
    // only when s_preservePathSeparators is true; a leading '/' of the first text added to an
    // empty path then still gives no empty first segment. The trailing-slash flag ends up telling
    // whether the text ends with '/'.
    template <typename T>
    void AddPathSegments(T pathSegments) {
        if constexpr (IsText<T>()) {
            AddPathSegmentsText(ViewOf(pathSegments));
        } else {
            AddPathSegmentsText(StreamedText(pathSegments));
        }
    }

    // Appends the value's text as exactly one segment, without its leading and trailing '/'
    // (inner '/' stay and are encoded when rendered); an empty result is appended too. Clears the
    // trailing-slash flag.
    template <typename T>
    void AddPathSegment(T pathSegment) {
        if constexpr (IsText<T>()) {
            AddPathSegmentText(ViewOf(pathSegment));
        } else {
            AddPathSegmentText(StreamedText(pathSegment));
        }
    }

    // True when a path segment is exactly "." or "..", or the scheme, authority or port was
    // refused; such a URI must not be sent. SetPath forgets only a refused path.
    bool HasInvalidPathSegment() const { return !m_invalidPathSegmentMessage.empty(); }
    // Why the path cannot be sent (empty when it can).
    const std::string& GetInvalidPathSegmentMessage() const { return m_invalidPathSegmentMessage; }

    void AddQueryStringParameter(const std::string& key, const std::string& value);
    const QueryStringParameterCollection& GetQueryStringParameters() const { return m_queryStringParameters; }
    // "?k1=v1&k2=v2" with keys and values percent-encoded, in insertion order; "" without parameters.
    std::string GetQueryString() const;

    // "scheme://authority[:port]" + encoded path (+ query string). The port is written only when
    // it differs from the scheme's default.
    std::string GetURIString(bool includeQueryString = true) const;

private:
    // Texts taken as they are; any other value is written as a stream would write it.
    template <typename T>
    static constexpr bool IsText() {
        return std::is_same<T, std::string>::value || std::is_same<T, std::string_view>::value ||
               std::is_same<T, const char*>::value || std::is_same<T, char*>::value;
    }
    static std::string_view ViewOf(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }
    static std::string_view ViewOf(std::string_view text) { return text; }
    template <typename T>
    static std::string StreamedText(const T& value) {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    }
    void ReservePathSegments();
    void AddPathSegmentsText(std::string_view text);
    void AddPathSegmentText(std::string_view text);
    void ParseURIParts(const std::string& uri);
    void AppendPathSegment(std::string segment) {
        if (segment == "." || segment == "..") RecordInvalidPathSegment(segment);
        m_pathSegments.push_back(std::move(segment));
    }
    void RecordInvalidPathSegment(const std::string& segment);
    void RecordInvalidUri(const std::string& message);
    // Records a refused scheme, authority or port (which a new path does not undo).
    void RecordRefusedPrefix(const std::string& message);
    std::string RenderPath(bool encode) const;
    void AppendPath(std::string& out, bool encode) const;
    void AppendQueryString(std::string& out) const;

    Scheme m_scheme = Scheme::HTTPS;
    std::string m_authority;
    std::uint16_t m_port = 0;  // 0: the scheme's default
    std::vector<std::string> m_pathSegments;
    bool m_hasTrailingSlash = false;
    QueryStringParameterCollection m_queryStringParameters;
    std::string m_invalidPathSegmentMessage;
    bool m_prefixRefused = false;
};

}  // namespace Http
}  // namespace Vexa
