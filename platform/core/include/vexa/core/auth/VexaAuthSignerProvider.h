#pragma once

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>

#include <memory>
#include <string>
#include <vector>

namespace Vexa {
namespace Auth {

class VexaBearerTokenProviderBase;
class VexaCredentialsProvider;

// Finds the signer a request names. Providers are filled before they are handed to a client and
// only read afterwards, from any thread.
class VexaAuthSignerProvider {
public:
    virtual ~VexaAuthSignerProvider() = default;
    // The signer registered under the name, or null (logged at error level) when there is none. A
    // host's provider that throws ends the call with CLIENT_SIGNING_FAILURE ("The signer provider
    // threw an exception"), nothing sent.
    virtual std::shared_ptr<Client::VexaAuthSigner> GetSigner(const std::string& signerName) const = 0;
};

// The signers of a V4-signing client: the V4 signer (YENDRAL_SIGNER) and the null signer
// (NULL_SIGNER) for anonymous access.
class DefaultAuthSignerProvider : public VexaAuthSignerProvider {
public:
    DefaultAuthSignerProvider(const std::shared_ptr<VexaCredentialsProvider>& credentialsProvider,
                              const std::string& serviceName, const std::string& region,
                              Client::VexaAuthV4Signer::PayloadSigningPolicy signingPolicy =
                                  Client::VexaAuthV4Signer::PayloadSigningPolicy::REQUEST_DEPENDENT,
                              bool urlEscapePath = true);
    // Serves the given signer (under its own name) and the null signer; a given signer named like
    // the null signer is served in its place.
    explicit DefaultAuthSignerProvider(const std::shared_ptr<Client::VexaAuthSigner>& signer);

    // Registers a further signer; one with the name of a held signer replaces it.
    void AddSigner(const std::shared_ptr<Client::VexaAuthSigner>& signer);
    std::shared_ptr<Client::VexaAuthSigner> GetSigner(const std::string& signerName) const override;

private:
    std::vector<std::shared_ptr<Client::VexaAuthSigner>> m_signers;
};

// The signers of a bearer-token client: the bearer signer (BEARER_SIGNER) and the null signer.
// Copies hold their own list of the same shared signers. A service client copies the provider it
// is given, so the class is final: a host's subclass would lose its own code in the copy. A host
// adds its own signers with AddSigner instead.
class BearerTokenAuthSignerProvider final : public VexaAuthSignerProvider {
public:
    explicit BearerTokenAuthSignerProvider(const std::shared_ptr<VexaBearerTokenProviderBase>& tokenProvider);

    // Registers a further signer; one with the name of a held signer replaces it.
    void AddSigner(const std::shared_ptr<Client::VexaAuthSigner>& signer);
    std::shared_ptr<Client::VexaAuthSigner> GetSigner(const std::string& signerName) const override;

private:
    std::vector<std::shared_ptr<Client::VexaAuthSigner>> m_signers;
};

}  // namespace Auth
}  // namespace Vexa
