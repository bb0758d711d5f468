#pragma once

#include <vexa/core/http/URI.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace Vexa {
namespace Internal {
namespace Endpoint {

// How requests to an endpoint are signed, when the endpoint says so.
class EndpointAuthScheme {
public:
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    const std::optional<std::string>& GetSigningName() const { return m_signingName; }
    void SetSigningName(std::string value) { m_signingName = std::move(value); }

    const std::optional<std::string>& GetSigningRegion() const { return m_signingRegion; }
    void SetSigningRegion(std::string value) { m_signingRegion = std::move(value); }

    // Several regions joined by ',' (for signers that sign for a set of regions).
    const std::optional<std::string>& GetSigningRegionSet() const { return m_signingRegionSet; }
    void SetSigningRegionSet(std::string value) { m_signingRegionSet = std::move(value); }

private:
    std::string m_name;
    std::optional<std::string> m_signingName;
    std::optional<std::string> m_signingRegion;
    std::optional<std::string> m_signingRegionSet;
};

struct EndpointAttributes {
    std::optional<EndpointAuthScheme> authScheme;
};

}  // namespace Endpoint
}  // namespace Internal

namespace Endpoint {

// A resolved endpoint: the URI that an operation appends its path to, optional attributes and
// extra headers for every request to it.
class VexaEndpoint {
public:
    using HeaderCollection = std::map<std::string, std::string>;

    VexaEndpoint() = default;
    explicit VexaEndpoint(Http::URI uri) : m_uri(std::move(uri)) {}

    const Http::URI& GetURI() const { return m_uri; }
    Http::URI& GetURI() { return m_uri; }
    void SetURI(Http::URI uri) { m_uri = std::move(uri); }
    std::string GetURL() const { return m_uri.GetURIString(); }

    const std::optional<Internal::Endpoint::EndpointAttributes>& GetAttributes() const { return m_attributes; }
    void SetAttributes(Internal::Endpoint::EndpointAttributes attributes) { m_attributes = std::move(attributes); }

    const HeaderCollection& GetHeaders() const { return m_headers; }
    void SetHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }

private:
    Http::URI m_uri;
    std::optional<Internal::Endpoint::EndpointAttributes> m_attributes;
    HeaderCollection m_headers;
};

}  // namespace Endpoint
}  // namespace Vexa
