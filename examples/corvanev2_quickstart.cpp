// CorvaneV2 quickstart: create an event bus (with its client token), describe it, list the event
// buses page after page, and tell a typed error.
//
//   corvanev2_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/CreateEventBusRequest.h>
#include <vexa/corvanev2/model/DescribeEventBusRequest.h>
#include <vexa/corvanev2/model/ListEventBusesRequest.h>

#include <iostream>

using namespace Vexa::CorvaneV2;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    CorvaneV2Client client(config);

    // The request holds a fresh client token from the start: a retry, or a second call with the
    // same request, creates one event bus, not two.
    auto created = client.CreateEventBus(Model::CreateEventBusRequest().WithName("orders"));
    if (!created.IsSuccess()) {
        std::cerr << "CreateEventBus failed: " << created.GetError() << "\n";
        return 1;
    }
    const std::string kelm = created.GetResult().GetEventBusKelm();
    std::cout << "created event bus " << kelm << "\n";

    auto bus = client.DescribeEventBus(Model::DescribeEventBusRequest().WithEventBusKelm(kelm));
    if (!bus.IsSuccess()) {
        std::cerr << "DescribeEventBus failed: " << bus.GetError() << "\n";
        return 1;
    }
    std::cout << "described event bus " << bus.GetResult().GetName() << "\n";

    // Every event bus, whatever the number of pages the service answers them in.
    auto buses = client.ListEventBusesItems(Model::ListEventBusesRequest());
    std::cout << "event buses:";
    for (const auto& summary : buses) std::cout << " " << summary.GetName();
    std::cout << "\n";
    // The loop ends at an error too: without this check a list cut short looks complete. A new
    // walk from GetResumeToken() carries on after the pages this one finished.
    if (buses.Failed()) {
        std::cerr << "ListEventBuses failed (resume from token \"" << buses.GetResumeToken() << "\"): "
                  << buses.GetError() << "\n";
        return 1;
    }

    // Errors are typed: compare with the service's error codes (docs/reference/corvanev2.md).
    auto missing = client.DescribeEventBus(Model::DescribeEventBusRequest().WithEventBusKelm("missing"));
    if (!missing.IsSuccess() && missing.GetError().GetErrorType() == CorvaneV2Errors::RESOURCE_NOT_FOUND) {
        std::cout << "no event bus \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }
    return 0;
}
