#include <vexa/core/auth/VexaCredentialsProviderChain.h>

#include <vexa/core/utils/logging/LogSystem.h>

namespace Vexa {
namespace Auth {

VexaCredentials VexaCredentialsProviderChain::GetVexaCredentials() {
    VexaCredentials credentials;
    GetVexaCredentialsInto(credentials);
    return credentials;
}

void VexaCredentialsProviderChain::GetVexaCredentialsInto(VexaCredentials& credentials) {
    for (const auto& provider : m_providers) {
        provider->GetVexaCredentialsInto(credentials);
        if (!credentials.IsEmpty()) return;
    }
    Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, "VexaCredentialsProviderChain",
                            "No provider of the chain holds credentials; requests go unsigned");
    credentials = VexaCredentials();
}

DefaultVexaCredentialsProviderChain::DefaultVexaCredentialsProviderChain(
    const Client::ClientConfiguration::CredentialProviderConfiguration&) {
    AddProvider(std::make_shared<EnvironmentVexaCredentialsProvider>());
}

}  // namespace Auth
}  // namespace Vexa
