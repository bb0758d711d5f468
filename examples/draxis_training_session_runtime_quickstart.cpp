// DraxisTrainingSessionRuntime quickstart: sample a training session (a streamed call: the
// request's body is your stream and the answer comes back unparsed), read an operation's result,
// tell a typed error, and call again after a retryable error that outlasted the client's own
// retries; one read is also made asynchronously.
//
//   draxis_training_session_runtime_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>
#include <vexa/draxistrainingsessionruntime/model/GetTrainingOperationResultRequest.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionRequest.h>

#include <chrono>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using namespace Vexa::DraxisTrainingSessionRuntime;

int main(int argc, char** argv) {
    Vexa::Client::GenericClientConfiguration config;
    if (argc > 1) config.endpointOverride = argv[1];  // else the service's own endpoint for the region
    DraxisTrainingSessionRuntimeClient client(config);

    Model::SampleTrainingSessionRequest sample;
    sample.SetTrainingSessionName("session-1");
    sample.SetBody(std::make_shared<std::stringstream>(R"({"prompt":"hello"})"));
    sample.SetContentType("application/json");
    auto sampled = client.SampleTrainingSession(sample);
    if (!sampled.IsSuccess()) {
        std::cerr << "SampleTrainingSession failed: " << sampled.GetError() << "\n";
        return 1;
    }
    std::istreambuf_iterator<char> begin(sampled.GetResult().GetBody()), end;
    std::cout << "sample answer: " << std::string(begin, end) << "\n";

    auto operation = client.GetTrainingOperationResult(
        Model::GetTrainingOperationResultRequest().WithTrainingSessionName("session-1").WithOperationId("op-1"));
    if (!operation.IsSuccess()) {
        std::cerr << "GetTrainingOperationResult failed: " << operation.GetError() << "\n";
        return 1;
    }
    std::cout << "operation op-1 is "
              << Model::RequestStatusMapper::GetNameForRequestStatus(operation.GetResult().GetStatus()) << "\n";

    // The same read without holding this thread: the call runs on the client's executor, and the
    // future's get() waits for its outcome (it never throws; see the README's "Asynchronous calls").
    auto pending = client.GetTrainingOperationResultCallable(
        Model::GetTrainingOperationResultRequest().WithTrainingSessionName("session-1").WithOperationId("op-1"));
    // ... other work here, while the call is in flight ...
    auto later = pending.get();
    if (!later.IsSuccess()) {
        std::cerr << "GetTrainingOperationResult failed: " << later.GetError() << "\n";
        return 1;
    }
    std::cout << "operation op-1 is "
              << Model::RequestStatusMapper::GetNameForRequestStatus(later.GetResult().GetStatus())
              << " (read asynchronously)\n";

    // Errors are typed: compare with the service's error codes
    // (docs/reference/draxis-training-session-runtime.md).
    auto missing = client.GetTrainingOperationResult(
        Model::GetTrainingOperationResultRequest().WithTrainingSessionName("session-1").WithOperationId("missing"));
    if (!missing.IsSuccess() &&
        missing.GetError().GetErrorType() == DraxisTrainingSessionRuntimeErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no operation \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }

    // A retryable error (ThrottlingException, a 5xx: "retried" in the reference's error tables) is
    // retried by the client itself, up to its retry strategy's attempts (3, the pause growing each
    // time). One that outlasts them still says ShouldRetry(): wait a little, then call again.
    const auto busyRequest =
        Model::GetTrainingOperationResultRequest().WithTrainingSessionName("session-1").WithOperationId("busy");
    auto busy = client.GetTrainingOperationResult(busyRequest);
    for (int call = 2; call <= 3 && !busy.IsSuccess() && busy.GetError().ShouldRetry(); ++call) {
        std::cout << "operation \"busy\": " << busy.GetError().GetExceptionName() << ", calling again\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = client.GetTrainingOperationResult(busyRequest);
    }
    if (!busy.IsSuccess()) {
        std::cerr << "GetTrainingOperationResult failed: " << busy.GetError() << "\n";
        return 1;
    }
    std::cout << "operation busy is "
              << Model::RequestStatusMapper::GetNameForRequestStatus(busy.GetResult().GetStatus()) << "\n";
    return 0;
}
