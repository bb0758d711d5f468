#include <vexa/core/auth/VexaCredentialsProviderChain.h>

#include <vexa/core/utils/logging/LogSystem.h>

namespace Vexa {
namespace Auth {

VexaCredentials VexaCredentialsProviderChain::GetVexaCredentials() {
    for (const auto& provider : m_providers) {
        VexaCredentials credentials = provider->GetVexaCredentials();
        if (!credentials.IsEmpty()) return credentials;
    }
    Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, "VexaCredentialsProviderChain",
                            "No provider of the chain holds credentials; requests go unsigned");
    return VexaCredentials();
}

DefaultVexaCredentialsProviderChain::DefaultVexaCredentialsProviderChain(
    const Client::ClientConfiguration::CredentialProviderConfiguration&) {
    AddProvider(std::make_shared<EnvironmentVexaCredentialsProvider>());
}

}  // namespace Auth
}  // namespace Vexa
