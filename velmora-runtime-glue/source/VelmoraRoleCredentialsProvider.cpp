/*
 * Fetches a role's temporary credentials with a bearer token and hands them to the caching base
 * class, which decides when FetchCredentials runs. FromProfile turns a config profile into
 * constructor arguments, while the token sources supply what the client signs its requests with. A
 * token taken from a file is read at request time, so a problem with it surfaces as a failed call
 * in FetchCredentials and not at construction. Failures there become a CredentialsSourceError that
 * starts with the role and account.
 */
#include <vexa/velmoraruntime/VelmoraRoleCredentialsProvider.h>

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/GetRoleCredentialsRequest.h>

#include <string>
#include <utility>

namespace Vexa {
namespace VelmoraRuntime {

namespace VelmoraRoleCredentialsDetail {

// The token a file holds, read again for each request. `what` names the file in errors.
class FileTokenProvider : public Auth::VexaBearerTokenProviderBase {
public:
    FileTokenProvider(std::string path, std::string what) : m_path(std::move(path)), m_what(std::move(what)) {}
    // Nothing is kept between calls, so a token replaced on disk is picked up by the next request
    // without a new provider.
    Auth::VexaBearerToken GetVexaBearerToken() override { return Auth::ReadTokenFile(m_path, m_what); }

private:
    const std::string m_path;
    const std::string m_what;
};

}  // namespace VelmoraRoleCredentialsDetail

VelmoraRoleCredentialsProvider::VelmoraRoleCredentialsProvider(
    const std::shared_ptr<Auth::VexaBearerTokenProviderBase>& tokenProvider, const std::string& accountId,
    const std::string& roleName, const Client::ClientConfiguration& configuration)
    : Auth::CachingVexaCredentialsProvider(SourceKey(), "The role credentials of role \"" + roleName + "\" in account \"" +
                                           accountId + "\""),
      m_accountId(accountId),
      m_roleName(roleName),
      m_client(std::make_unique<VelmoraRuntimeClient>(Auth::BearerTokenAuthSignerProvider(tokenProvider),
                                                      configuration)) {}

// Defaulted here and not in the header, where VelmoraRuntimeClient is only declared: the
// unique_ptr needs the complete type to delete it.
VelmoraRoleCredentialsProvider::~VelmoraRoleCredentialsProvider() = default;

std::shared_ptr<Auth::VexaBearerTokenProviderBase> VelmoraRoleCredentialsProvider::TokenFromText(
    const std::string& token) {
    return std::make_shared<Auth::SimpleVexaBearerTokenProvider>(Auth::VexaBearerToken(token));
}

std::shared_ptr<Auth::VexaBearerTokenProviderBase> VelmoraRoleCredentialsProvider::TokenFromFile(
    const std::string& path) {
    // The text is the start of a sentence that the read error completes with the path and the
    // reason, as in "The role token file /tmp/t does not exist".
    return std::make_shared<VelmoraRoleCredentialsDetail::FileTokenProvider>(path, "The role token file");
}

std::shared_ptr<VelmoraRoleCredentialsProvider> VelmoraRoleCredentialsProvider::FromProfile(
    const std::string& profile, const Client::ClientConfiguration& configuration) {
    const std::string name = Auth::SelectedProfileName(profile);
    std::string path;
    const Auth::ProfileSection section = Auth::ReadConfigProfile(name, &path);
    const Auth::ProfileSection::Entry* accountId = section.Find("role_account_id");
    const Auth::ProfileSection::Entry* roleName = section.Find("role_name");
    const Auth::ProfileSection::Entry* tokenFile = section.Find("role_token_file");
    // A role_token_file on its own does not count as naming a role, so such a profile gives null
    // too.
    if (accountId == nullptr && roleName == nullptr) return nullptr;
    // An absent key and an empty value are treated alike, and the first one in this order is
    // reported. Passing the loop also guarantees that the three pointers used below are not null.
    for (const char* key : {"role_account_id", "role_name", "role_token_file"}) {
        if (section.Find(key) == nullptr || section.Find(key)->value.empty()) {
            // At least one of the two is set after the check above. The error gives the line of
            // the account id if there is one, else that of the role name.
            const Auth::ProfileSection::Entry* named = accountId ? accountId : roleName;
            throw Auth::CredentialsSourceError("The file " + path + ", profile \"" + name + "\", line " +
                                               std::to_string(named->line) + ": the profile names a role but no \"" +
                                               key + "\"");
        }
    }
    // The account and role are fixed from here on, while the token file's content is read anew for
    // each request. The long text makes a later read error point back to the config line that
    // named the file.
    auto tokens = std::make_shared<VelmoraRoleCredentialsDetail::FileTokenProvider>(
        tokenFile->value,
        "The file " + path + ", profile \"" + name + "\", line " + std::to_string(tokenFile->line) + ": its role_token_file");
    return std::make_shared<VelmoraRoleCredentialsProvider>(tokens, accountId->value, roleName->value, configuration);
}

Auth::VexaCredentials VelmoraRoleCredentialsProvider::FetchCredentials() {
    // Worded as in the constructor's call to the base class; a change to one belongs in both.
    const std::string source = "The role credentials of role \"" + m_roleName + "\" in account \"" + m_accountId + "\"";
    Model::GetRoleCredentialsRequest request;
    request.SetTenantId(m_accountId);
    request.SetRoleKelm(m_roleName);
    request.SetAccessType(Model::AccessType::PROGRAMMATIC_ACCESS);
    const auto outcome = m_client->GetRoleCredentials(request);
    if (!outcome.IsSuccess()) {
        // An error refused before sending (a token file missing, say) has no name of its own.
        // The service's text, quoted with its control characters escaped.
        const std::string name = Utils::StringUtils::EscapeControlCharacters(outcome.GetError().GetExceptionName());
        throw Auth::CredentialsSourceError(source + ": GetRoleCredentials failed: " + (name.empty() ? "" : name + ": ") +
                                           Utils::StringUtils::EscapeControlCharacters(outcome.GetError().GetMessage()));
    }
    // A reference into `outcome`, which therefore has to stay alive until the credentials are
    // built.
    const auto& access = outcome.GetResult().GetCredentialsDetails().GetProgrammaticAccess();
    if (access.GetAccessKeyId().empty() || access.GetSecretAccessKey().empty()) {
        throw Auth::CredentialsSourceError(source + ": GetRoleCredentials answered no access key id or no secret");
    }
    // An answer without an expiry is treated as lasting for good.
    Utils::DateTime expiration = Auth::VexaCredentials::NeverExpires();
    if (access.ExpiresAtHasBeenSet()) {
        expiration = access.GetExpiresAt();
        // Credentials expiring at this very moment are refused as well.
        if (expiration <= Utils::DateTime::Now()) {
            throw Auth::CredentialsSourceError(source + ": GetRoleCredentials answered credentials that expired at " +
                                               expiration.ToGmtString(Utils::DateFormat::ISO_8601));
        }
    }
    // The session token is passed on unchecked, even when empty, and the account id is the
    // configured one, not a part of the answer.
    return Auth::VexaCredentials(access.GetAccessKeyId(), access.GetSecretAccessKey(), access.GetSessionToken(),
                                 expiration, m_accountId);
}

}  // namespace VelmoraRuntime
}  // namespace Vexa
