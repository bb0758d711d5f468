// Parlenza quickstart: create a brand profile (with its client token), read it back, list the brand
// profiles page after page, tell a typed error, and call again after a retryable error that
// outlasted the client's own retries; one read is also made asynchronously.
//
//   parlenza_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/parlenza/ParlenzaClient.h>
#include <vexa/parlenza/model/CreateBrandProfileRequest.h>
#include <vexa/parlenza/model/GetBrandProfileRequest.h>
#include <vexa/parlenza/model/ListBrandProfilesRequest.h>

#include <chrono>
#include <iostream>
#include <thread>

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

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetBrandProfileCallable(Model::GetBrandProfileRequest().WithBrandProfileId(id));
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetBrandProfile failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "read brand profile " << later.GetResult().GetBrandProfileName() << " asynchronously\n";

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

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    auto busy = client.GetBrandProfile(Model::GetBrandProfileRequest().WithBrandProfileId("busy"));
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "brand profile \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetBrandProfile(Model::GetBrandProfileRequest().WithBrandProfileId("busy"));
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetBrandProfile failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "read brand profile " << busy.GetResult().GetBrandProfileId() << "\n";
    return 0;
}
