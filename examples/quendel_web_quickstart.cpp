// QuendelWeb quickstart: read a web function, list the web functions page after page, and tell a
// typed error.
//
//   quendel_web_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/quendelweb/QuendelWebClient.h>
#include <vexa/quendelweb/model/GetWebFunctionRequest.h>
#include <vexa/quendelweb/model/ListWebFunctionsRequest.h>

#include <iostream>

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
    return 0;
}
