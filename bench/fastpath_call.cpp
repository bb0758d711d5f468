// One small signed call end to end, side by side with bare libcurl, plus the client's own CPU per
// call with the transport replaced by a stub:
// - Call_Client: KestrinClient::GetEnvironment (build, sign, send over libcurl to a loopback
//   server, read the typed result) against a server that answers from prepared bytes and keeps
//   nothing;
// - Call_BareCurl: one easy handle sending the identical header lines (taken from a call the
//   client made to a recording server before the runs) to the same kind of server, the body
//   collected into a string;
// - Stub_Client: the same call with an HTTP client that answers at once with the same bytes, so
//   only the client's work is left (build, endpoint, sign, retry bookkeeping, typed read).
// Every row reports the allocations per call made on the calling thread (this program's malloc).

#include "fastpath_allocations.h"

#include "CannedHttpServer.h"
#include "StubHttpClient.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/GetEnvironmentRequest.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char kAnswer[] =
    R"({"environmentId":"env-0123456789","environmentKelm":"kelm:kestrin:north-1:123456789012:environment/env-0123456789",)"
    R"("name":"production","status":"ACTIVE","createdAt":"2024-05-01T07:08:10Z","updatedAt":"2024-05-02T07:08:10Z"})";

Vexa::Client::GenericClientConfiguration Config(const std::string& endpoint) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.endpointOverride = endpoint;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    return config;
}

std::unique_ptr<Vexa::Kestrin::KestrinClient> MakeClient(Vexa::Client::GenericClientConfiguration config) {
    return std::make_unique<Vexa::Kestrin::KestrinClient>(
        Vexa::Auth::VexaCredentials("AKIDBENCHMARK0000001", "bench-secret-key-000000000000000000000",
                                    "bench-session-token-0000000000"),
        nullptr, config);
}

Vexa::Kestrin::Model::GetEnvironmentRequest Request() {
    Vexa::Kestrin::Model::GetEnvironmentRequest request;
    request.SetEnvironmentId("env-0123456789");
    return request;
}

// One call of the client, checked; false (and the run skipped) when it failed.
bool Call(benchmark::State& state, const Vexa::Kestrin::KestrinClient& client,
          const Vexa::Kestrin::Model::GetEnvironmentRequest& request) {
    const auto outcome = client.GetEnvironment(request);
    if (!outcome.IsSuccess() || outcome.GetResult().GetName() != "production") {
        state.SkipWithError(("call failed: " + outcome.GetError().GetMessage()).c_str());
        return false;
    }
    benchmark::DoNotOptimize(outcome.GetResult().GetEnvironmentId().data());
    return true;
}

// The target and header lines of the client's request, as a recording server received them.
struct Exchange {
    std::string target;
    std::vector<std::string> headerLines;
};

const Exchange& ClientExchange() {
    static const Exchange exchange = [] {
        VexaTest::LocalHttpServer recorder;
        recorder.SetDefaultResponse(VexaTest::Response::Json(200, kAnswer));
        const auto client = MakeClient(Config(recorder.BaseUrl()));
        client->GetEnvironment(Request());
        Exchange out;
        const auto requests = recorder.Requests();
        if (requests.empty()) return out;
        out.target = requests.front().target;
        bool accept = false;
        for (const auto& header : requests.front().headers) {
            if (header.first == "host" || header.first == "content-length") continue;  // curl writes these
            accept = accept || header.first == "accept";
            out.headerLines.push_back(header.first + ": " + header.second);
        }
        if (!accept) out.headerLines.push_back("Accept:");  // the client sends none
        return out;
    }();
    return exchange;
}

// Recorded before the runs.
const bool kExchangeRecorded = !ClientExchange().target.empty();

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_Call_Client(benchmark::State& state) {
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const auto client = MakeClient(Config(server.BaseUrl()));
    const auto request = Request();
    if (!Call(state, *client, request)) return;  // connection made before the runs, as for bare curl
    VexaBench::AllocationCount allocations;
    for (auto _ : state)
        if (!Call(state, *client, request)) break;
    allocations.Stop();
    state.counters["allocs"] = allocations.PerIteration(state);
}
BENCHMARK(BM_Call_Client)->UseRealTime()->Apply(VexaBench::FixedIterations);

void BM_Call_BareCurl(benchmark::State& state) {
    const Exchange& exchange = ClientExchange();
    if (!kExchangeRecorded) {
        state.SkipWithError("the client's request was not recorded");
        return;
    }
    const VexaTest::CannedHttpServer server("application/json", kAnswer);
    const std::string url = server.BaseUrl() + exchange.target;
    curl_slist* headers = nullptr;
    for (const auto& line : exchange.headerLines) headers = curl_slist_append(headers, line.c_str());
    CURL* handle = curl_easy_init();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(handle);
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        body.clear();
        long status = 0;
        if (curl_easy_perform(handle) != CURLE_OK ||
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    allocations.Stop();
    state.counters["allocs"] = allocations.PerIteration(state);
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
}
BENCHMARK(BM_Call_BareCurl)->UseRealTime()->Apply(VexaBench::FixedIterations);


// Stub calls back to back, with or without a scope open on the calling thread.
void StubCalls(benchmark::State& state, bool inScope) {
    auto config = Config("http://127.0.0.1:9");
    config.httpClient = std::make_shared<VexaBench::StubHttpClient>(kAnswer);
    const auto client = MakeClient(config);
    const auto request = Request();
    std::optional<Vexa::Client::CallScope> scope;
    if (inScope) scope.emplace(std::chrono::hours(1));
    if (!Call(state, *client, request)) return;
    VexaBench::AllocationCount allocations;
    for (auto _ : state)
        if (!Call(state, *client, request)) break;
    allocations.Stop();
    state.counters["allocs"] = allocations.PerIteration(state);
}

void BM_Stub_Client(benchmark::State& state) { StubCalls(state, false); }
BENCHMARK(BM_Stub_Client)->Apply(VexaBench::FixedIterations);

// The same call inside a scope with a deadline (an hour away) open on the calling thread: what a
// call's bounds cost it, its waits' registrations and the deadline's bounds included.
void BM_Stub_ClientInScope(benchmark::State& state) { StubCalls(state, true); }
BENCHMARK(BM_Stub_ClientInScope)->Apply(VexaBench::FixedIterations);

}  // namespace

BENCHMARK_MAIN();
