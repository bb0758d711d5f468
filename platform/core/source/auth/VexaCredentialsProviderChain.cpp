/*
 * Finds credentials by asking a list of providers in turn and stopping at the first that yields
 * credentials or a bare session token. Both public getters end in the same loop, one returning a
 * new object and the other filling the caller's. The default chain registers environment and
 * profile sources, then an endpoint source unless configuration or environment turns it off.
 */
#include <vexa/core/auth/VexaCredentialsProviderChain.h>

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace Vexa {
namespace Auth {

VexaCredentials VexaCredentialsProviderChain::GetVexaCredentials() {
    VexaCredentials credentials;
    AskProvidersInto(credentials);
    return credentials;
}

void VexaCredentialsProviderChain::GetVexaCredentialsInto(VexaCredentials& credentials) {
    // A derived chain may answer other credentials from GetVexaCredentials(): ask it then.
    if (typeid(*this) != typeid(VexaCredentialsProviderChain) &&
        typeid(*this) != typeid(DefaultVexaCredentialsProviderChain)) {
        // The base version of this call goes straight to the provider loop, never back here, so a
        // derived chain that doesn't override it causes no recursion.
        credentials = GetVexaCredentials();
        return;
    }
    AskProvidersInto(credentials);
}

void VexaCredentialsProviderChain::AskProvidersInto(VexaCredentials& credentials) {
    for (const auto& provider : m_providers) {
        provider->GetVexaCredentialsInto(credentials);
        // A session token alone is kept too, so that the signer refuses it rather than dropping it.
        if (!credentials.IsEmpty() || !credentials.GetSessionToken().empty()) return;
    }
    Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, "VexaCredentialsProviderChain",
                            "No provider of the chain holds credentials; requests go unsigned");
    // Clears what a reused object held before the call; with an empty chain the loop never touches
    // it.
    credentials = VexaCredentials();
}

DefaultVexaCredentialsProviderChain::DefaultVexaCredentialsProviderChain(
    const Client::ClientConfiguration::CredentialProviderConfiguration& config) {
    AddProvider(std::make_shared<EnvironmentVexaCredentialsProvider>());
    AddProvider(std::make_shared<ProfileVexaCredentialsProvider>(config.profile, config.retrieveTimeoutMs));
    const char* disabled = std::getenv("VEXA_CREDENTIALS_ENDPOINT_DISABLED");
    // The match is exact: "TRUE" or "1" leaves the endpoint enabled, as does an unset variable.
    if (!config.disableImds && (disabled == nullptr || std::strcmp(disabled, "true") != 0)) {
        AddProvider(std::make_shared<EndpointVexaCredentialsProvider>(config.retrieveTimeoutMs));
    }
}

}  // namespace Auth
}  // namespace Vexa
