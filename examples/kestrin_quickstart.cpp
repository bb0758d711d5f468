// Kestrin quickstart: create a collector (with its client token), read it back, list the
// environments page after page, tell a typed error, and call again after a retryable error that
// outlasted the client's own retries; one read is also made asynchronously.
//
//   kestrin_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/CreateCollectorRequest.h>
#include <vexa/kestrin/model/GetCollectorRequest.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace Vexa::Kestrin;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    KestrinClient client(config);

    // The request holds a fresh client token from the start: a retry, or a second call with the
    // same request, creates one collector, not two.
    Model::CreateCollectorRequest create;
    auto created = client.CreateCollector(create);
    if (!created.IsSuccess()) {
        std::cerr << "CreateCollector failed: " << created.GetError() << "\n";
        return 1;
    }
    const std::string id = created.GetResult().GetCollectorId();
    std::cout << "created collector " << id << "\n";

    auto collector = client.GetCollector(Model::GetCollectorRequest().WithCollectorId(id));
    if (!collector.IsSuccess()) {
        std::cerr << "GetCollector failed: " << collector.GetError() << "\n";
        return 1;
    }
    std::cout << "read collector " << collector.GetResult().GetCollectorId() << "\n";

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetCollectorCallable(Model::GetCollectorRequest().WithCollectorId(id));
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetCollector failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "read collector " << later.GetResult().GetCollectorId() << " asynchronously\n";

    // Every environment, whatever the number of pages the service answers them in.
    auto environments = client.ListEnvironmentsItems(Model::ListEnvironmentsRequest());
    std::cout << "environments:";
    for (const auto& environment : environments) std::cout << " " << environment.GetName();
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (environments.Failed()) {
        std::cerr << "ListEnvironments failed (resume from token \"" << environments.GetResumeToken() << "\"): "
                  << environments.GetError() << "\n";
        return 1;
    }

    // Errors are typed: compare with the service's error codes (docs/reference/kestrin.md).
    auto missing = client.GetCollector(Model::GetCollectorRequest().WithCollectorId("missing"));
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == KestrinErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no collector \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    auto busy = client.GetCollector(Model::GetCollectorRequest().WithCollectorId("busy"));
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "collector \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetCollector(Model::GetCollectorRequest().WithCollectorId("busy"));
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetCollector failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "read collector " << busy.GetResult().GetCollectorId() << "\n";
    return 0;
}
