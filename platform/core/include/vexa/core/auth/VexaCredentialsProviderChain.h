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

// The chain a client uses when the host gives no credentials, in this order:
// 1. the process environment (EnvironmentVexaCredentialsProvider);
// 2. the profile of the shared files, or the credentials command it names
//    (ProfileVexaCredentialsProvider; the configuration's `profile`, else VEXA_PROFILE, else
//    "default"; `retrieveTimeoutMs` bounds the command);
// 3. the local credentials endpoint (EndpointVexaCredentialsProvider), unless `disableImds` is set
//    or VEXA_CREDENTIALS_ENDPOINT_DISABLED is "true"; `retrieveTimeoutMs` bounds each attempt.
// The first source that answers credentials is used; a source that fails (a malformed file, a
// failed command) ends the lookup with its error rather than handing over to the next source.
class DefaultVexaCredentialsProviderChain : public VexaCredentialsProviderChain {
public:
    explicit DefaultVexaCredentialsProviderChain(
        const Client::ClientConfiguration::CredentialProviderConfiguration& config = {});
};

}  // namespace Auth
}  // namespace Vexa
