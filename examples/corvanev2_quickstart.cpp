// CorvaneV2 quickstart: create an event bus (with its client token), describe it, list the event
// buses page after page, tell a typed error, and call again after a retryable error that outlasted
// the client's own retries.
//
//   corvanev2_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/CreateEventBusRequest.h>
#include <vexa/corvanev2/model/DescribeEventBusRequest.h>
#include <vexa/corvanev2/model/ListEventBusesRequest.h>

#include <chrono>
#include <iostream>
#include <thread>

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

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    auto busy = client.DescribeEventBus(Model::DescribeEventBusRequest().WithEventBusKelm("busy"));
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "event bus \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.DescribeEventBus(Model::DescribeEventBusRequest().WithEventBusKelm("busy"));
    }
    if (!busy.IsSuccess()) {
        std::cerr << "DescribeEventBus failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "read event bus " << busy.GetResult().GetEventBusKelm() << "\n";
    return 0;
}
