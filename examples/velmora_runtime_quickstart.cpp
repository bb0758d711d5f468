// VelmoraRuntime quickstart: list the roles of a tenant page after page, fetch credentials for one,
// tell a typed error, and call again after a retryable error that outlasted the client's own
// retries; one read is also made asynchronously. The service takes a bearer token (here from
// VEXA_BEARER_TOKEN).
//
//   velmora_runtime_quickstart [endpoint-url]

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/GetRoleCredentialsRequest.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace Vexa::VelmoraRuntime;

int main(int argc, char** argv) {
    const char* token = std::getenv("VEXA_BEARER_TOKEN");
    if (token == nullptr) {
        std::cerr << "set VEXA_BEARER_TOKEN\n";
        return 2;
    }
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    auto tokens = std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken(token));
    VelmoraRuntimeClient client(Vexa::Auth::BearerTokenAuthSignerProvider(tokens), nullptr, config);

    // Every role of the tenant, whatever the number of pages the service answers them in.
    auto roles = client.ListRolesItems(Model::ListRolesRequest().WithTenantId("tenant-1"));
    std::string first;
    std::cout << "roles:";
    for (const auto& role : roles) {
        std::cout << " " << role.GetRoleKelm();
        if (first.empty()) first = role.GetRoleKelm();
    }
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (roles.Failed()) {
        std::cerr << "ListRoles failed (resume from token \"" << roles.GetResumeToken() << "\"): "
                  << roles.GetError() << "\n";
        return 1;
    }

    Model::GetRoleCredentialsRequest get;
    get.SetTenantId("tenant-1");
    get.SetRoleKelm(first);
    get.SetAccessType(Model::AccessType::PROGRAMMATIC_ACCESS);
    auto credentials = client.GetRoleCredentials(get);
    if (!credentials.IsSuccess()) {
        std::cerr << "GetRoleCredentials failed: " << credentials.GetError() << "\n";
        return 1;
    }
    std::cout << "credentials for " << first << ": access key id "
              << credentials.GetResult().GetCredentialsDetails().GetProgrammaticAccess().GetAccessKeyId() << "\n";

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetRoleCredentialsCallable(get);
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetRoleCredentials failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "credentials for " << first << ", asynchronously: access key id "
              << later.GetResult().GetCredentialsDetails().GetProgrammaticAccess().GetAccessKeyId() << "\n";

    // Errors are typed: compare with the service's error codes (docs/reference/velmora-runtime.md).
    get.SetRoleKelm("missing");
    auto missing = client.GetRoleCredentials(get);
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == VelmoraRuntimeErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no role \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    get.SetRoleKelm("busy");
    auto busy = client.GetRoleCredentials(get);
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "role \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetRoleCredentials(get);
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetRoleCredentials failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "credentials for busy: access key id "
              << busy.GetResult().GetCredentialsDetails().GetProgrammaticAccess().GetAccessKeyId() << "\n";
    return 0;
}
