// SkyrellUlvar quickstart: create a monitoring domain (with its client token), read it back, list
// the domains page after page, and tell a typed error.
//
//   skyrellulvar_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/skyrellulvar/SkyrellUlvarClient.h>
#include <vexa/skyrellulvar/model/CreateDomainRequest.h>
#include <vexa/skyrellulvar/model/GetDomainRequest.h>
#include <vexa/skyrellulvar/model/ListDomainsRequest.h>

#include <iostream>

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
    return 0;
}
