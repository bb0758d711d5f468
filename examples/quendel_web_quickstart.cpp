// QuendelWeb quickstart: read a web function, list the web functions page after page, tell a typed
// error, and call again after a retryable error that outlasted the client's own retries; one read
// is also made asynchronously.
//
//   quendel_web_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/quendelweb/QuendelWebClient.h>
#include <vexa/quendelweb/model/GetWebFunctionRequest.h>
#include <vexa/quendelweb/model/ListWebFunctionsRequest.h>

#include <chrono>
#include <iostream>
#include <thread>

using namespace Vexa::QuendelWeb;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    QuendelWebClient client(config);

    auto function = client.GetWebFunction(Model::GetWebFunctionRequest().WithFunctionName("greeter"));
    if (!function.IsSuccess()) {
        std::cerr << "GetWebFunction failed: " << function.GetError() << "\n";
        return 1;
    }
    std::cout << "read web function " << function.GetResult().GetFunctionName() << "\n";

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetWebFunctionCallable(Model::GetWebFunctionRequest().WithFunctionName("greeter"));
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetWebFunction failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "read web function " << later.GetResult().GetFunctionName() << " asynchronously\n";

    // Every web function, whatever the number of pages the service answers them in.
    auto functions = client.ListWebFunctionsItems(Model::ListWebFunctionsRequest());
    std::cout << "web functions:";
    for (const auto& summary : functions) std::cout << " " << summary.GetFunctionName();
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (functions.Failed()) {
        std::cerr << "ListWebFunctions failed (resume from token \"" << functions.GetResumeToken() << "\"): "
                  << functions.GetError() << "\n";
        return 1;
    }

    // Errors are typed: compare with the service's error codes (docs/reference/quendel-web.md).
    auto missing = client.GetWebFunction(Model::GetWebFunctionRequest().WithFunctionName("missing"));
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == QuendelWebErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no web function \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    auto busy = client.GetWebFunction(Model::GetWebFunctionRequest().WithFunctionName("busy"));
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "web function \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetWebFunction(Model::GetWebFunctionRequest().WithFunctionName("busy"));
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetWebFunction failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "read web function " << busy.GetResult().GetFunctionName() << "\n";
    return 0;
}
