// Quarrix quickstart: create a network-protection policy (with its client token), read it back,
// list the policies page after page, tell a typed error, and call again after a retryable error
// that outlasted the client's own retries; one read is also made asynchronously.
//
//   quarrix_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/quarrix/QuarrixClient.h>
#include <vexa/quarrix/model/CreatePolicyRequest.h>
#include <vexa/quarrix/model/GetPolicyRequest.h>
#include <vexa/quarrix/model/ListPoliciesRequest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace Vexa::Quarrix;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    QuarrixClient client(config);

    // The request holds a fresh client token from the start: a retry, or a second call with the
    // same request, creates one policy, not two.
    auto created = client.CreatePolicy(Model::CreatePolicyRequest().WithPolicyName("baseline"));
    if (!created.IsSuccess()) {
        std::cerr << "CreatePolicy failed: " << created.GetError() << "\n";
        return 1;
    }
    std::cout << "created policy " << created.GetResult().GetPolicyId() << "\n";

    auto policy = client.GetPolicy(Model::GetPolicyRequest().WithPolicyIdentifier(created.GetResult().GetPolicyId()));
    if (!policy.IsSuccess()) {
        std::cerr << "GetPolicy failed: " << policy.GetError() << "\n";
        return 1;
    }
    std::cout << "read policy " << policy.GetResult().GetPolicyName() << " version " << policy.GetResult().GetVersion()
              << "\n";

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetPolicyCallable(Model::GetPolicyRequest().WithPolicyIdentifier(created.GetResult().GetPolicyId()));
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetPolicy failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "read policy " << later.GetResult().GetPolicyName() << " asynchronously\n";

    // Every policy, whatever the number of pages the service answers them in.
    auto policies = client.ListPoliciesItems(Model::ListPoliciesRequest());
    std::cout << "policies:";
    for (const auto& summary : policies) std::cout << " " << summary.GetPolicyName();
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (policies.Failed()) {
        std::cerr << "ListPolicies failed (resume from token \"" << policies.GetResumeToken() << "\"): "
                  << policies.GetError() << "\n";
        return 1;
    }

    // Errors are typed: compare with the service's error codes (docs/reference/quarrix.md).
    auto missing = client.GetPolicy(Model::GetPolicyRequest().WithPolicyIdentifier("missing"));
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == QuarrixErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no policy \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    auto busy = client.GetPolicy(Model::GetPolicyRequest().WithPolicyIdentifier("busy"));
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "policy \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetPolicy(Model::GetPolicyRequest().WithPolicyIdentifier("busy"));
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetPolicy failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "read policy " << busy.GetResult().GetPolicyId() << "\n";
    return 0;
}
