// SkyrellUlvar quickstart: create a monitoring domain (with its client token), read it back, list
// the domains page after page, tell a typed error, and call again after a retryable error that
// outlasted the client's own retries; one read is also made asynchronously.
//
//   skyrellulvar_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/skyrellulvar/SkyrellUlvarClient.h>
#include <vexa/skyrellulvar/model/CreateDomainRequest.h>
#include <vexa/skyrellulvar/model/GetDomainRequest.h>
#include <vexa/skyrellulvar/model/ListDomainsRequest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace Vexa::SkyrellUlvar;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    SkyrellUlvarClient client(config);

    // The request holds a fresh client token from the start: a retry, or a second call with the
    // same request, creates one domain, not two.
    auto created = client.CreateDomain(Model::CreateDomainRequest().WithName("operations"));
    if (!created.IsSuccess()) {
        std::cerr << "CreateDomain failed: " << created.GetError() << "\n";
        return 1;
    }
    const std::string id = created.GetResult().GetDomain().GetDomainId();
    std::cout << "created domain " << id << "\n";

    auto domain = client.GetDomain(Model::GetDomainRequest().WithDomainId(id));
    if (!domain.IsSuccess()) {
        std::cerr << "GetDomain failed: " << domain.GetError() << "\n";
        return 1;
    }
    std::cout << "read domain " << domain.GetResult().GetDomain().GetName() << "\n";

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetDomainCallable(Model::GetDomainRequest().WithDomainId(id));
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetDomain failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "read domain " << later.GetResult().GetDomain().GetName() << " asynchronously\n";

    // Every domain, whatever the number of pages the service answers them in.
    auto domains = client.ListDomainsItems(Model::ListDomainsRequest());
    std::cout << "domains:";
    for (const auto& summary : domains) std::cout << " " << summary.GetName();
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (domains.Failed()) {
        std::cerr << "ListDomains failed (resume from token \"" << domains.GetResumeToken() << "\"): "
                  << domains.GetError() << "\n";
        return 1;
    }

    // Errors are typed: compare with the service's error codes (docs/reference/skyrellulvar.md).
    auto missing = client.GetDomain(Model::GetDomainRequest().WithDomainId("missing"));
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == SkyrellUlvarErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no domain \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    auto busy = client.GetDomain(Model::GetDomainRequest().WithDomainId("busy"));
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "domain \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetDomain(Model::GetDomainRequest().WithDomainId("busy"));
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetDomain failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "read domain " << busy.GetResult().GetDomain().GetDomainId() << "\n";
    return 0;
}
