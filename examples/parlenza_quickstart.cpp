// Parlenza quickstart: create a brand profile (with its client token), read it back, list the
// brand profiles page after page, and tell a typed error.
//
//   parlenza_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/parlenza/ParlenzaClient.h>
#include <vexa/parlenza/model/CreateBrandProfileRequest.h>
#include <vexa/parlenza/model/GetBrandProfileRequest.h>
#include <vexa/parlenza/model/ListBrandProfilesRequest.h>

#include <iostream>

using namespace Vexa::Parlenza;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    ParlenzaClient client(config);

    // The request holds a fresh client token from the start: a retry, or a second call with the
    // same request, creates one brand profile, not two.
    auto created = client.CreateBrandProfile(Model::CreateBrandProfileRequest().WithBrandProfileName("acme"));
    if (!created.IsSuccess()) {
        std::cerr << "CreateBrandProfile failed: " << created.GetError() << "\n";
        return 1;
    }
    const std::string id = created.GetResult().GetBrandProfileId();
    std::cout << "created brand profile " << id << "\n";

    auto profile = client.GetBrandProfile(Model::GetBrandProfileRequest().WithBrandProfileId(id));
    if (!profile.IsSuccess()) {
        std::cerr << "GetBrandProfile failed: " << profile.GetError() << "\n";
        return 1;
    }
    std::cout << "read brand profile " << profile.GetResult().GetBrandProfileName() << "\n";

    // Every brand profile, whatever the number of pages the service answers them in.
    auto profiles = client.ListBrandProfilesItems(Model::ListBrandProfilesRequest());
    std::cout << "brand profiles:";
    for (const auto& info : profiles) std::cout << " " << info.GetBrandProfileName();
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (profiles.Failed()) {
        std::cerr << "ListBrandProfiles failed (resume from token \"" << profiles.GetResumeToken() << "\"): "
                  << profiles.GetError() << "\n";
        return 1;
    }

    // Errors are typed: compare with the service's error codes (docs/reference/parlenza.md).
    auto missing = client.GetBrandProfile(Model::GetBrandProfileRequest().WithBrandProfileId("missing"));
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == ParlenzaErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no brand profile \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }
    return 0;
}
