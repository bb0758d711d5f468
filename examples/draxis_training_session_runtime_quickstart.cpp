// DraxisTrainingSessionRuntime quickstart: sample a training session (a streamed call: the
// request's body is your stream and the answer comes back unparsed), read an operation's result,
// and tell a typed error.
//
//   draxis_training_session_runtime_quickstart [endpoint-url]
//
// Credentials come from VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, the region from VEXA_REGION.

#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>
#include <vexa/draxistrainingsessionruntime/model/GetTrainingOperationResultRequest.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionRequest.h>

#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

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

    // Errors are typed: compare with the service's error codes
    // (docs/reference/draxis-training-session-runtime.md).
    auto missing = client.GetTrainingOperationResult(
        Model::GetTrainingOperationResultRequest().WithTrainingSessionName("session-1").WithOperationId("missing"));
    if (!missing.IsSuccess() &&
        missing.GetError().GetErrorType() == DraxisTrainingSessionRuntimeErrors::RESOURCE_NOT_FOUND) {
        std::cout << "no operation \"missing\" (" << missing.GetError().GetExceptionName() << ")\n";
    }
    return 0;
}
