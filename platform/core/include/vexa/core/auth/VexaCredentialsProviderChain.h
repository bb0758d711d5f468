#pragma once

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>

#include <memory>
#include <vector>

namespace Vexa {
namespace Auth {

// Asks its providers in order and answers the first credentials that hold anything (a key, a
// secret or a session token), or empty credentials when none has any. The list is fixed once the chain is built.
class VexaCredentialsProviderChain : public VexaCredentialsProvider {
public:
    VexaCredentials GetVexaCredentials() override;
    void GetVexaCredentialsInto(VexaCredentials& credentials) override;

protected:
    // For the constructors of derived chains.
    void AddProvider(const std::shared_ptr<VexaCredentialsProvider>& provider) { m_providers.push_back(provider); }

private:
    void AskProvidersInto(VexaCredentials& credentials);

    std::vector<std::shared_ptr<VexaCredentialsProvider>> m_providers;
};

// The chain a client uses when the host gives no credentials: the process environment
// (EnvironmentVexaCredentialsProvider). It reads no files and makes no network calls, so the
// profile, region, timeout and instance-metadata settings of the configuration select nothing.
class DefaultVexaCredentialsProviderChain : public VexaCredentialsProviderChain {
public:
    explicit DefaultVexaCredentialsProviderChain(
        const Client::ClientConfiguration::CredentialProviderConfiguration& config = {});
};

}  // namespace Auth
}  // namespace Vexa
