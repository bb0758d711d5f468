// Lists the roles of a tenant and fetches credentials for the first one.
//
//   role_credentials <endpoint-url> <bearer-token> <tenant-id>

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/GetRoleCredentialsRequest.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include <iostream>
#include <memory>

using namespace Vexa::VelmoraRuntime;

// Authenticates with the bearer token from the command line, then makes two dependent calls: the
// role list supplies the role identifier that the credentials request needs, and both requests
// carry the same tenant id. Each outcome is checked before its result is read, and a failed call
// prints its error to stderr and ends the run with status 1. Wrong usage exits with 2, so a script
// can tell it from a failed call.
int main(int argc, char** argv) {
    // argc counts the program name too, so 4 means exactly three arguments; argv[1] to argv[3] can
    // be read below this check.
    if (argc != 4) {
        std::cerr << "usage: role_credentials <endpoint-url> <bearer-token> <tenant-id>\n";
        return 2;
    }
    Vexa::Utils::Logging::InitializeLogging(
        std::make_shared<Vexa::Utils::Logging::ConsoleLogSystem>(Vexa::Utils::Logging::LogLevel::Error));

    Vexa::Client::GenericClientConfiguration config;
    config.endpointOverride = argv[1];
    auto tokenProvider = std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken(argv[2]));
    VelmoraRuntimeClient client(Vexa::Auth::BearerTokenAuthSignerProvider(tokenProvider), nullptr, config);

    Model::ListRolesRequest listRoles;
    listRoles.SetTenantId(argv[3]);
    auto roles = client.ListRoles(listRoles);
    if (!roles.IsSuccess()) {
        std::cerr << "ListRoles failed: " << roles.GetError() << "\n";
        return 1;
    }
    std::cout << "ListRoles (HTTP " << roles.GetResult().GetHttpResponseCode() << ", request id "
              << roles.GetResult().GetRequestId() << "):\n";
    for (const auto& role : roles.GetResult().GetRoles()) {
        std::cout << "  " << role.GetRoleKelm() << " in account " << role.GetAccountId() << " ("
                  << role.GetAccountName() << ")\n";
    }
    // An empty list is not an error, so the run ends with 0; going on would call front() on an
    // empty container.
    if (roles.GetResult().GetRoles().empty()) return 0;

    Model::GetRoleCredentialsRequest getCredentials;
    getCredentials.SetTenantId(argv[3]);
    getCredentials.SetRoleKelm(roles.GetResult().GetRoles().front().GetRoleKelm());
    // The access type asked for here has to match the part of the answer read below,
    // GetProgrammaticAccess().
    getCredentials.SetAccessType(Model::AccessType::PROGRAMMATIC_ACCESS);
    auto credentials = client.GetRoleCredentials(getCredentials);
    if (!credentials.IsSuccess()) {
        std::cerr << "GetRoleCredentials failed: " << credentials.GetError() << "\n";
        return 1;
    }
    const auto& access = credentials.GetResult().GetCredentialsDetails().GetProgrammaticAccess();
    // Shows the key id and expiry, but only whether a session token came back, which keeps its
    // value out of the terminal.
    std::cout << "GetRoleCredentials (HTTP " << credentials.GetResult().GetHttpResponseCode() << "):\n"
              << "  access key id " << access.GetAccessKeyId() << ", session token "
              << (access.SessionTokenHasBeenSet() ? "present" : "absent") << ", expires at "
              << access.GetExpiresAt().ToGmtString(Vexa::Utils::DateFormat::ISO_8601) << "\n";
    return 0;
}
