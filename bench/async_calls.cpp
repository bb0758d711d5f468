// Asynchronous calls beside synchronous ones, on KestrinClient::GetEnvironment:
// - Cpu_Sync / Cpu_Callable: the process CPU of one call with the transport replaced by a stub that
//   answers at once, made synchronously, or through GetEnvironmentCallable(...).get() on the default
//   executor (their difference is what submission, hand-over and the future add), and Cpu_BareHandOff
//   the same call handed to one bare std::thread worker and back through a std::promise: one
//   isolated round trip, each call waited for before the next starts;
// - Cpu_CallableInFlight/N / Cpu_BareInFlight/N: the steady state of the same calls, one thread
//   keeping N of them in flight (it waits for the oldest and starts another), through the client's
//   executor or handed to the bare worker; Cpu_Sync is their synchronous counterpart;
// - Throughput_SyncThreads/N / Throughput_Async/N: calls per second through libcurl to a loopback
//   server, made by N threads each calling synchronously, by one thread keeping N asynchronous
//   calls in flight on the same client through their futures, or by N chains of calls each started
//   from the handler of the one before (Throughput_AsyncChained/N).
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

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// With VEXA_BENCH_ITERATIONS set, a CPU row runs exactly that many iterations (for instruction
// counts under callgrind, as bench/fastpath_instructions.sh takes them).
void FixedIterations(benchmark::internal::Benchmark* row) {
    if (const char* count = std::getenv("VEXA_BENCH_ITERATIONS")) row->Iterations(std::atoll(count));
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
BENCHMARK(BM_Cpu_Sync)->MeasureProcessCPUTime()->Apply(FixedIterations);

void BM_Cpu_Callable(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    for (auto _ : state)
        if (!Check(state, client->GetEnvironmentCallable(request).get())) break;
}
BENCHMARK(BM_Cpu_Callable)->MeasureProcessCPUTime()->Apply(FixedIterations);

// The bare standard library doing the same hand-over: one thread taking tasks from a queue under a
// mutex and condition variable, each call's outcome handed back through a std::promise. The floor
// of what a hand-over to another thread and back costs on this machine.
class BareWorker {
public:
    BareWorker() : m_thread([this] { Run(); }) {}
    ~BareWorker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty()) return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

void BM_Cpu_BareHandOff(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    BareWorker worker;
    for (auto _ : state) {
        auto promise = std::make_shared<std::promise<GetEnvironmentOutcome>>();
        auto future = promise->get_future();
        worker.Post([&client, &request, promise] { promise->set_value(client->GetEnvironment(request)); });
        if (!Check(state, future.get())) break;
    }
}
BENCHMARK(BM_Cpu_BareHandOff)->MeasureProcessCPUTime()->Apply(FixedIterations);

// Keeps `inFlight` calls started by `start` in flight: waits for the oldest, starts the next.
template <typename Start>
void KeepInFlight(benchmark::State& state, Start&& start) {
    const auto inFlight = static_cast<std::size_t>(state.range(0));
    std::deque<std::future<GetEnvironmentOutcome>> calls;
    for (std::size_t i = 0; i < inFlight; ++i) calls.push_back(start());
    for (auto _ : state) {
        if (!Check(state, calls.front().get())) break;
        calls.pop_front();
        calls.push_back(start());
    }
    for (auto& call : calls) call.wait();
}

void BM_Cpu_CallableInFlight(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    KeepInFlight(state, [&] { return client->GetEnvironmentCallable(request); });
}
BENCHMARK(BM_Cpu_CallableInFlight)->Arg(4)->Arg(16)->MeasureProcessCPUTime()->Apply(FixedIterations);

void BM_Cpu_BareInFlight(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    BareWorker worker;
    KeepInFlight(state, [&] {
        auto promise = std::make_shared<std::promise<GetEnvironmentOutcome>>();
        auto future = promise->get_future();
        worker.Post([&client, &request, promise] { promise->set_value(client->GetEnvironment(request)); });
        return future;
    });
}
BENCHMARK(BM_Cpu_BareInFlight)->Arg(4)->Arg(16)->MeasureProcessCPUTime()->Apply(FixedIterations);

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
    KeepInFlight(state, [&] { return client->GetEnvironmentCallable(request); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Throughput_Async)->Arg(8)->Arg(16)->UseRealTime();

// N chains of calls through handlers: each handler starts its chain's next call (no thread waits
// for a future), 20 calls a chain per iteration.
void BM_Throughput_AsyncChained(benchmark::State& state) {
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const auto client = MakeClient(server.BaseUrl(), nullptr);
    const auto request = Request();
    const int chains = static_cast<int>(state.range(0));
    constexpr int kPerChain = 20;
    std::mutex mutex;
    std::condition_variable done;
    int left = 0;
    bool failed = false;
    // Starts a call whose handler counts it and starts the next one while `remaining` says so.
    std::function<void(int)> start = [&](int remaining) {
        client->GetEnvironmentAsync(request, [&, remaining](const KestrinClient*, const GetEnvironmentRequest&,
                                                            GetEnvironmentOutcome outcome, const auto&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                failed = failed || !outcome.IsSuccess();
                if (--left == 0) done.notify_one();
            }
            if (remaining > 1) start(remaining - 1);
        });
    };
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            left = chains * kPerChain;
        }
        for (int c = 0; c < chains; ++c) start(kPerChain);
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return left == 0; });
    }
    if (failed) state.SkipWithError("a call failed");
    state.SetItemsProcessed(state.iterations() * chains * kPerChain);
}
BENCHMARK(BM_Throughput_AsyncChained)->Arg(8)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
