// Arbitrary bytes as a response body through every training-session runtime operation result read from JSON.
#include "JsonResultReaders.h"

#include <vexa/draxistrainingsessionruntime/model/ExecuteSamplingOperationResult.h>
#include <vexa/draxistrainingsessionruntime/model/ExecuteTrainingOperationResult.h>
#include <vexa/draxistrainingsessionruntime/model/GetSamplingOperationResultResult.h>
#include <vexa/draxistrainingsessionruntime/model/GetTrainingOperationResultResult.h>

using namespace Vexa::DraxisTrainingSessionRuntime::Model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzJsonResults::ReadWithEach<
        ExecuteSamplingOperationResult, ExecuteTrainingOperationResult, GetSamplingOperationResultResult,
        GetTrainingOperationResultResult>(data, size);
}
