#include <vexa/core/auth/VexaBearerToken.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

#include <new>
#include <string>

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
    using namespace BearerTokenDetail;
    // This run's reason replaces whatever an earlier signer left on the request.
    request.ClearSigningRefusal();
    const auto refuse = [&request](CoreErrors code, const std::string& message) {
        return Refuse(request, code, message, kLogTag);
    };
    if (!m_tokenProvider) return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The signer has no bearer token provider");
    Auth::VexaBearerToken token;
    // Running out of memory is thrown on, to the call's out-of-memory error. A token source of the
    // SDK's (a token file) that failed says why, naming itself.
    std::string sourceFailure;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] {
            try {
                token = m_tokenProvider->GetVexaBearerToken();
            } catch (const Auth::CredentialsSourceError& failure) {
                sourceFailure = failure.what();
                throw;
            }
        })) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, sourceFailure.empty()
                                                              ? std::string("The bearer token provider threw an exception")
                                                              : sourceFailure);
    }
    if (token.IsEmpty()) return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token is empty");
    if (token.GetToken().find_first_of("\r\n") != std::string::npos) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token holds CR or LF");
    }
    if (token.IsExpired()) return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The bearer token has expired");

    std::string value = kBearerPrefix + token.GetToken();
    const bool accepted = request.SetHeaderValue(Http::AUTHORIZATION_HEADER, value);
    WipeText(value);
    if (!accepted) return refuse(CoreErrors::INVALID_PARAMETER_VALUE, request.GetRejectionReason());
    // A header refused before the signer ran: the request may not be sent.
    if (request.HasRejectedHeader()) return refuse(CoreErrors::INVALID_PARAMETER_VALUE, request.GetRejectionReason());
    return true;
}

}  // namespace Client
}  // namespace Vexa
