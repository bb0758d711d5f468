#pragma once

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/utils/DateTime.h>

#include <memory>
#include <string>

namespace Vexa {
namespace Auth {

// A bearer token and the time it stops being valid. The token is wiped
// (Vexa::Security::SecureMemClear) before its storage is released or overwritten.
class VexaBearerToken {
public:
    VexaBearerToken() = default;
    explicit VexaBearerToken(const std::string& token,
                             Utils::DateTime expiration = VexaCredentials::NeverExpires());
    VexaBearerToken(const VexaBearerToken& other);
    VexaBearerToken& operator=(const VexaBearerToken& other);
    ~VexaBearerToken();

    const std::string& GetToken() const { return m_token; }
    const Utils::DateTime& GetExpiration() const { return m_expiration; }
    bool IsEmpty() const { return m_token.empty(); }
    bool IsExpired() const;

    void SetToken(const std::string& token);
    void SetExpiration(const Utils::DateTime& expiration) { m_expiration = expiration; }

private:
    std::string m_token;
    Utils::DateTime m_expiration = VexaCredentials::NeverExpires();
};

// A source of bearer tokens, called from any thread for every request it signs. A provider that
// throws makes the bearer signer refuse the request ("The bearer token provider threw an exception").
class VexaBearerTokenProviderBase {
public:
    virtual ~VexaBearerTokenProviderBase() = default;
    virtual VexaBearerToken GetVexaBearerToken() = 0;
};

// A fixed token given by the host.
class SimpleVexaBearerTokenProvider : public VexaBearerTokenProviderBase {
public:
    explicit SimpleVexaBearerTokenProvider(const VexaBearerToken& token) : m_token(token) {}
    VexaBearerToken GetVexaBearerToken() override { return m_token; }

private:
    const VexaBearerToken m_token;
};

}  // namespace Auth

namespace Client {

// Sets "authorization: Bearer <token>" from its token provider. It refuses (answers false, with
// the reason recorded on the request) a missing token provider or one that throws, an empty or
// expired token and a token holding CR or LF (CLIENT_SIGNING_FAILURE), and a request that may not
// be sent (INVALID_PARAMETER_VALUE, with the request's own reason).
class VexaAuthBearerSigner : public VexaAuthSigner {
public:
    explicit VexaAuthBearerSigner(const std::shared_ptr<Auth::VexaBearerTokenProviderBase>& tokenProvider)
        : m_tokenProvider(tokenProvider) {}

    const char* GetName() const override { return Auth::BEARER_SIGNER; }

    using VexaAuthSigner::SignRequest;
    // Region, service name and signBody play no part in bearer authentication.
    bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                     bool signBody) const override;

private:
    std::shared_ptr<Auth::VexaBearerTokenProviderBase> m_tokenProvider;
};

}  // namespace Client
}  // namespace Vexa
