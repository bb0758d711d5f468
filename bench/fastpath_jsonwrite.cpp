// JSON writing of a large request (~1.3 MB of readable JSON, 12,000 list items in nested
// structures), side by side with the bare library writing the same bytes:
// - Request: UpdateEnvironmentRequest::SerializePayload, what an operation does with the request;
// - Tree: the same text through a value tree (each structure's Jsonize() moved into its parent,
//   then JsonValue's readable writer), the way requests were written before they wrote straight
//   into one writer;
// - Bare: RapidJSON's pretty writer straight from the values.
// Every run also reports the allocations per write (counted by this program's own malloc).

#include "fastpath_allocations.h"

#include "UpdateEnvironmentWriting.h"

#include <vexa/core/utils/json/JsonSerializer.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using Vexa::Kestrin::Model::UpdateEnvironmentRequest;

namespace {

const UpdateEnvironmentRequest& Request() {
    static const UpdateEnvironmentRequest request = VexaBench::LargeUpdate();
    return request;
}

std::string WriteThroughTree(const UpdateEnvironmentRequest& request) {
    Vexa::Utils::Json::JsonValue payload;
    payload.WithString("name", request.GetName());
    payload.WithObject("configuration", request.GetConfiguration().Jsonize());
    return payload.View().WriteReadable();
}

std::string WriteBare(const UpdateEnvironmentRequest& request) {
    rapidjson::StringBuffer buffer;
    VexaBench::WriteUpdateEnvironmentBare(request, buffer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The three sides write the same bytes.
bool SameText() {
    static const bool same = [] {
        const std::string text = Request().SerializePayload();
        return text.size() > 1000000 && text == WriteThroughTree(Request()) && text == WriteBare(Request());
    }();
    return same;
}

// One row: write(request) gives the size of the text it wrote.
template <typename WRITE>
void Row(benchmark::State& state, WRITE write) {
    const UpdateEnvironmentRequest& request = Request();
    std::size_t bytes = 0;
    VexaBench::AllocationCount allocations;
    for (auto _ : state) bytes = write(request);
    allocations.Stop();
    if (!SameText()) state.SkipWithError("the texts differ");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["allocs"] = allocations.PerIteration(state);
}

template <typename TEXT>
std::size_t Kept(const TEXT& text) {
    benchmark::DoNotOptimize(text.data());
    return text.size();
}

void BM_JsonWrite_Request(benchmark::State& state) {
    Row(state, [](const UpdateEnvironmentRequest& request) { return Kept(request.SerializePayload()); });
}

void BM_JsonWrite_Tree(benchmark::State& state) {
    Row(state, [](const UpdateEnvironmentRequest& request) { return Kept(WriteThroughTree(request)); });
}

// The bare side keeps its text in RapidJSON's buffer (no copy into a std::string).
void BM_JsonWrite_Bare(benchmark::State& state) {
    Row(state, [](const UpdateEnvironmentRequest& request) {
        rapidjson::StringBuffer buffer;
        VexaBench::WriteUpdateEnvironmentBare(request, buffer);
        const std::size_t size = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
        return size;
    });
}

BENCHMARK(BM_JsonWrite_Request)->Unit(benchmark::kMillisecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_JsonWrite_Tree)->Unit(benchmark::kMillisecond)->Apply(VexaBench::FixedIterations);
BENCHMARK(BM_JsonWrite_Bare)->Unit(benchmark::kMillisecond)->Apply(VexaBench::FixedIterations);

}  // namespace

BENCHMARK_MAIN();
