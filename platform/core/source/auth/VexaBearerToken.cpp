#include <vexa/core/auth/VexaBearerToken.h>

#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

namespace Vexa {

namespace BearerTokenDetail {

constexpr char kLogTag[] = "VexaAuthBearerSigner";
constexpr char kBearerPrefix[] = "Bearer ";

void WipeText(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
    text.clear();
}

}  // namespace BearerTokenDetail

namespace Auth {

VexaBearerToken::VexaBearerToken(const std::string& token, Utils::DateTime expiration)
    : m_token(token), m_expiration(expiration) {}

VexaBearerToken::VexaBearerToken(const VexaBearerToken& other)
    : m_token(other.m_token), m_expiration(other.m_expiration) {}

VexaBearerToken& VexaBearerToken::operator=(const VexaBearerToken& other) {
    if (this != &other) {
        SetToken(other.m_token);
        m_expiration = other.m_expiration;
    }
    return *this;
}

VexaBearerToken::~VexaBearerToken() { BearerTokenDetail::WipeText(m_token); }

bool VexaBearerToken::IsExpired() const { return m_expiration <= Utils::DateTime::Now(); }

void VexaBearerToken::SetToken(const std::string& token) {
    if (&token == &m_token) return;
    // Wiped first: assigning over the old token could leave its tail in the reused storage.
    BearerTokenDetail::WipeText(m_token);
    m_token = token;
}

}  // namespace Auth

namespace Client {

bool VexaAuthBearerSigner::SignRequest(Http::HttpRequest& request, const char*, const char*, bool) const {
    return SignWithToken(request);
}

bool VexaAuthBearerSigner::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                       bool signBody, SigningRefusal& refusal) const {
    if (IsInsideSignRequest(request)) return SignWithToken(request);
    return VexaAuthSigner::SignRequest(request, region, serviceName, signBody, refusal);
}

bool VexaAuthBearerSigner::SignWithToken(Http::HttpRequest& request) const {
    using namespace BearerTokenDetail;
    if (!m_tokenProvider) {
        Utils::Logging::LogError(kLogTag, "Failed to sign the request: no bearer token provider");
        return false;
    }
    const Auth::VexaBearerToken token = m_tokenProvider->GetVexaBearerToken();
    const char* refusal = nullptr;
    if (token.IsEmpty())
        refusal = "Failed to sign the request: the bearer token is empty";
    else if (token.GetToken().find_first_of("\r\n") != std::string::npos)
        refusal = "Failed to sign the request: the bearer token holds CR or LF";
    else if (token.IsExpired())
        refusal = "Failed to sign the request: the bearer token has expired";
    if (refusal) {
        Utils::Logging::LogError(kLogTag, refusal);
        return false;
    }

    std::string value = kBearerPrefix + token.GetToken();
    const bool accepted = request.SetHeaderValue(Http::AUTHORIZATION_HEADER, value);
    WipeText(value);
    if (!accepted) Utils::Logging::LogError(kLogTag, "Failed to sign the request: the bearer token was refused");
    return accepted;
}

}  // namespace Client
}  // namespace Vexa
