// Asynchronous calls beside synchronous ones, on KestrinClient::GetEnvironment:
// - Cpu_Sync / Cpu_Callable: the process CPU of one call with the transport replaced by a stub that
//   answers at once, made synchronously, or through GetEnvironmentCallable(...).get() on the default
//   executor (their difference is what submission, hand-over and the future add), and Cpu_BareHandOff
//   the same call handed to one bare std::thread worker and back through a std::promise: one
//   isolated round trip, each call waited for before the next starts;
// - Cpu_CallableInFlight/N / Cpu_BareInFlight/N: the steady state of the same calls, one thread
//   keeping N of them in flight (it waits for the oldest and starts another), through the client's
//   executor or handed to the bare worker; Cpu_Sync is their synchronous counterpart;
// - Cpu_SyncShared / Cpu_AsyncAtOnceShared: eight threads sharing one client on the stub, calling
//   synchronously or through GetEnvironmentAsync on an executor that runs the call at once (the
//   asynchronous road's own cost when many threads use it together, without a hand-over);
// - Throughput_SyncThreads/N / Throughput_AsyncChained/N / Throughput_BareChained/N: calls per
//   second through libcurl to a loopback server, made by N threads each calling synchronously, by
//   N chains of asynchronous calls on the same client, each call started from the handler of the
//   one before, or by the same chains of synchronous calls on a bare pool of as many threads as the
//   default executor's; like the threads, the chains run without a pause for the whole row;
// - Throughput_Async/N / Throughput_BareFutures/N: one thread keeping N asynchronous calls in
//   flight through their futures (it waits for the oldest and starts another), on the client's
//   executor, or handed to the bare pool, each call's outcome handed back through a std::promise.
//   The bare rows are what each pattern costs without this library.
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
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/GetEnvironmentRequest.h>

#include <benchmark/benchmark.h>

#include <atomic>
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


std::unique_ptr<KestrinClient> MakeClient(const std::string& endpoint, std::shared_ptr<Vexa::Http::HttpClient> http,
                                          std::shared_ptr<Vexa::Utils::Threading::Executor> executor = nullptr) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.endpointOverride = endpoint;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    config.httpClient = std::move(http);
    if (executor) config.executor = std::move(executor);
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

// The bare standard library doing the same hand-over: threads taking tasks from one queue under a
// mutex and condition variable, each call's outcome handed back through a std::promise. With one
// thread, the floor of what a hand-over to another thread and back costs on this machine.
class BarePool {
public:
    explicit BarePool(std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) m_threads.emplace_back([this] { Run(); });
    }
    ~BarePool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads) thread.join();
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
    std::vector<std::thread> m_threads;
};

void BM_Cpu_BareHandOff(benchmark::State& state) {
    const auto client = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    BarePool worker(1);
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
    BarePool worker(1);
    KeepInFlight(state, [&] {
        auto promise = std::make_shared<std::promise<GetEnvironmentOutcome>>();
        auto future = promise->get_future();
        worker.Post([&client, &request, promise] { promise->set_value(client->GetEnvironment(request)); });
        return future;
    });
}
BENCHMARK(BM_Cpu_BareInFlight)->Arg(4)->Arg(16)->MeasureProcessCPUTime()->Apply(FixedIterations);

// An executor that runs each task at once, on the thread that submits it.
class AtOnceExecutor : public Vexa::Utils::Threading::Executor {
public:
    bool Submit(std::function<void()>&& task) override {
        task();
        return true;
    }
};

// Eight threads sharing one client on the stub transport, calling synchronously or through
// GetEnvironmentAsync on an executor that runs the call at once: what the asynchronous road itself
// adds (the request's copy, the client's gate, the handler) when many threads use it together,
// without a hand-over.
std::unique_ptr<KestrinClient> g_cpuClient;

void BM_Cpu_SyncShared(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_cpuClient = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer));
    const auto request = Request();
    for (auto _ : state)
        if (!Check(state, g_cpuClient->GetEnvironment(request))) break;
}
BENCHMARK(BM_Cpu_SyncShared)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

void BM_Cpu_AsyncAtOnceShared(benchmark::State& state) {
    if (state.thread_index() == 0)
        g_cpuClient = MakeClient("http://127.0.0.1:9", std::make_shared<VexaBench::StubHttpClient>(kAnswer),
                                 std::make_shared<AtOnceExecutor>());
    const auto request = Request();
    bool succeeded = true;
    for (auto _ : state) {
        g_cpuClient->GetEnvironmentAsync(request, [&succeeded](const KestrinClient*, const GetEnvironmentRequest&,
                                                               GetEnvironmentOutcome outcome, const auto&) {
            succeeded = succeeded && outcome.IsSuccess();
        });
    }
    if (!succeeded) state.SkipWithError("a call failed");
}
BENCHMARK(BM_Cpu_AsyncAtOnceShared)->Threads(8)->MeasureProcessCPUTime()->UseRealTime();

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

void BM_Throughput_BareFutures(benchmark::State& state) {
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const auto client = MakeClient(server.BaseUrl(), nullptr);
    const auto request = Request();
    BarePool pool(Vexa::Utils::Threading::DefaultExecutor::kDefaultPoolSize);
    KeepInFlight(state, [&] {
        auto promise = std::make_shared<std::promise<GetEnvironmentOutcome>>();
        auto future = promise->get_future();
        pool.Post([&client, &request, promise] { promise->set_value(client->GetEnvironment(request)); });
        return future;
    });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Throughput_BareFutures)->Arg(8)->Arg(16)->UseRealTime();

// Keeps N chains of calls going for the whole row, as N synchronous threads keep N calls in
// flight: `startCall(ended)` starts one call, and `ended(succeeded)` runs as it ends and starts
// the chain's next one. An iteration waits for the next 160 outcomes; the chains start before the
// first iteration and stop after the last.
void KeepChainsGoing(benchmark::State& state,
                     const std::function<void(const std::function<void(bool)>&)>& startCall) {
    const int chains = static_cast<int>(state.range(0));
    constexpr long kPerIteration = 160;
    std::mutex mutex;
    std::condition_variable progress;
    std::atomic<long> outcomes{0};
    std::atomic<long> awaited{0};  // the count of outcomes the benchmark's thread waits for
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    int running = chains;
    std::function<void(bool)> ended = [&](bool succeeded) {
        if (!succeeded) failed.store(true);
        if (++outcomes == awaited.load()) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.notify_one();
        }
        if (!stopping.load()) return startCall(ended);
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        progress.notify_one();
    };
    for (int c = 0; c < chains; ++c) startCall(ended);
    for (auto _ : state) {
        awaited += kPerIteration;
        std::unique_lock<std::mutex> lock(mutex);
        progress.wait(lock, [&] { return outcomes.load() >= awaited.load(); });
    }
    stopping.store(true);
    {
        std::unique_lock<std::mutex> lock(mutex);
        progress.wait(lock, [&] { return running == 0; });
    }
    if (failed.load()) state.SkipWithError("a call failed");
    state.SetItemsProcessed(state.iterations() * kPerIteration);
}

// N chains of asynchronous calls: each call's handler starts its chain's next one (no thread
// waits for a future).
void BM_Throughput_AsyncChained(benchmark::State& state) {
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const auto client = MakeClient(server.BaseUrl(), nullptr);
    const auto request = Request();
    KeepChainsGoing(state, [&](const std::function<void(bool)>& ended) {
        client->GetEnvironmentAsync(request, [&ended](const KestrinClient*, const GetEnvironmentRequest&,
                                                      GetEnvironmentOutcome outcome, const auto&) {
            ended(outcome.IsSuccess());
        });
    });
}
BENCHMARK(BM_Throughput_AsyncChained)->Arg(8)->Arg(16)->UseRealTime();

// The same chains on the bare pool: each task makes the synchronous call and posts the chain's
// next task.
void BM_Throughput_BareChained(benchmark::State& state) {
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const auto client = MakeClient(server.BaseUrl(), nullptr);
    const auto request = Request();
    BarePool pool(Vexa::Utils::Threading::DefaultExecutor::kDefaultPoolSize);
    KeepChainsGoing(state, [&](const std::function<void(bool)>& ended) {
        pool.Post([&] { ended(client->GetEnvironment(request).IsSuccess()); });
    });
}
BENCHMARK(BM_Throughput_BareChained)->Arg(8)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
