#pragma once

// Role credentials: a credentials provider a host plugs into any V4-signing client, which asks the
// role-credential service's GetRoleCredentials for the role of an account with a bearer token, and
// keeps and refreshes what it answers (README, "Credentials").

#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/ClientConfiguration.h>

#include <memory>
#include <string>

namespace Vexa {
namespace VelmoraRuntime {

class VelmoraRuntimeClient;

class VelmoraRoleCredentialsProvider final : public Auth::CachingVexaCredentialsProvider {
public:
    // `tokenProvider` gives the bearer token each request to the role-credential service is signed
    // with; `configuration` is that client's own (its region, endpoint override, timeouts).
    VelmoraRoleCredentialsProvider(const std::shared_ptr<Auth::VexaBearerTokenProviderBase>& tokenProvider,
                                   const std::string& accountId, const std::string& roleName,
                                   const Client::ClientConfiguration& configuration);
    ~VelmoraRoleCredentialsProvider() override;

    // Bearer-token sources: a fixed token, or the token a file holds (read again on every request as
    // Auth::ReadTokenFile reads it: trailing blanks and line ends dropped, at most 16 KiB; a file that
    // is missing or cannot be read ends the request with CLIENT_SIGNING_FAILURE naming it).
    static std::shared_ptr<Auth::VexaBearerTokenProviderBase> TokenFromText(const std::string& token);
    static std::shared_ptr<Auth::VexaBearerTokenProviderBase> TokenFromFile(const std::string& path);

    // The provider a profile of the config file names with "role_account_id", "role_name" and
    // "role_token_file" (the file holding the bearer token); null when the profile names no role
    // (neither key). `profile` empty selects as the default chain does. Throws
    // CredentialsSourceError naming the file, profile and line for a malformed file or a role named
    // without its account id or token file.
    static std::shared_ptr<VelmoraRoleCredentialsProvider> FromProfile(const std::string& profile,
                                                                       const Client::ClientConfiguration& configuration);

protected:
    Auth::VexaCredentials FetchCredentials() override;

private:
    std::string m_accountId;
    std::string m_roleName;
    std::unique_ptr<VelmoraRuntimeClient> m_client;
};

}  // namespace VelmoraRuntime
}  // namespace Vexa
