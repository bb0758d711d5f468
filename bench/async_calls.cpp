// Asynchronous calls beside synchronous ones, on KestrinClient::GetEnvironment:
// - Cpu_Sync / Cpu_Callable: the process CPU of one call with the transport replaced by a stub that
//   answers at once, made synchronously, or through GetEnvironmentCallable(...).get() on the default
//   executor (their difference is what submission, hand-over and the future add);
// - Throughput_SyncThreads/N / Throughput_Async/N: calls per second through libcurl to a loopback
//   server, made by N threads each calling synchronously, or by one thread keeping N asynchronous
//   calls in flight on the same client.
//
// Run: build/bench/bench/bench_async_calls --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//      --benchmark_report_aggregates_only=true   (medians of 5 interleaved repetitions)
#include "CannedHttpServer.h"
#include "StubHttpClient.h"

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/GetEnvironmentRequest.h>

#include <benchmark/benchmark.h>

#include <deque>
#include <future>
#include <memory>
#include <string>

namespace {

using Vexa::Kestrin::KestrinClient;
using Vexa::Kestrin::Model::GetEnvironmentOutcome;
using Vexa::Kestrin::Model::GetEnvironmentRequest;

const char kAnswer[] = R"({"environmentId":"env-0123456789","name":"production","status":"ACTIVE"})";


std::unique_ptr<KestrinClient> MakeClient(const std::string& endpoint, std::shared_ptr<Vexa::Http::HttpClient> http) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.endpointOverride = endpoint;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    config.httpClient = std::move(http);
    return std::make_unique<KestrinClient>(
        Vexa::Auth::VexaCredentials("AKIDBENCHMARK0000001", "bench-secret-key-000000000000000000000"), nullptr, config);
}

GetEnvironmentRequest Request() {
    GetEnvironmentRequest request;
    request.SetEnvironmentId("env-0123456789");
    return request;
}

bool Check(benchmark::State& state, const GetEnvironmentOutcome& outcome) {
    if (outcome.IsSuccess() && outcome.GetResult().GetName() == "production") return true;
    state.SkipWithError(("call failed: " + outcome.GetError().GetMessage()).c_str());
    return false;
}

void BM_Cpu_Sync(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    for (auto _ : state)
        if (!Check(state, client->GetEnvironment(request))) break;
}
BENCHMARK(BM_Cpu_Sync)->MeasureProcessCPUTime();

void BM_Cpu_Callable(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    for (auto _ : state)
        if (!Check(state, client->GetEnvironmentCallable(request).get())) break;
}
BENCHMARK(BM_Cpu_Callable)->MeasureProcessCPUTime();

// One client and server shared by the threads of a Throughput_SyncThreads row.
struct Shared {
    VexaTest::CannedHttpServer server{"application/json", kAnswer};
    std::unique_ptr<KestrinClient> client = MakeClient(server.BaseUrl(), nullptr);
};
std::unique_ptr<Shared> g_shared;

void BM_Throughput_SyncThreads(benchmark::State& state) {
    if (state.thread_index() == 0) g_shared = std::make_unique<Shared>();
    // Google Benchmark starts the threads' loops together, after thread 0's set-up above.
    const auto request = Request();
    for (auto _ : state)
        if (!Check(state, g_shared->client->GetEnvironment(request))) break;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Throughput_SyncThreads)->ThreadRange(8, 16)->UseRealTime();

void BM_Throughput_Async(benchmark::State& state) {
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const auto client = MakeClient(server.BaseUrl(), nullptr);
    const auto request = Request();
    const auto inFlight = static_cast<std::size_t>(state.range(0));
    std::deque<std::future<GetEnvironmentOutcome>> calls;
    for (std::size_t i = 0; i < inFlight; ++i) calls.push_back(client->GetEnvironmentCallable(request));
    for (auto _ : state) {
        if (!Check(state, calls.front().get())) break;
        calls.pop_front();
        calls.push_back(client->GetEnvironmentCallable(request));
    }
    for (auto& call : calls) call.wait();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Throughput_Async)->Arg(8)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
