// Per-call cost of the core HTTP client against the same exchange over bare libcurl: a GET with
// a small JSON answer from a server on 127.0.0.1, over a kept-alive connection in both cases.

#include "BareCurl.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const char kAnswer[] = R"({"roles":[{"roleName":"reader","accountId":"123456789012"}],"nextToken":"abc"})";

VexaTest::LocalHttpServer& Server() {
    static VexaTest::LocalHttpServer server;
    server.SetDefaultResponse(VexaTest::Response::Json(200, kAnswer));
    return server;
}

void BM_CurlHttpClientGet(benchmark::State& state) {
    Vexa::Client::ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    const Vexa::Http::CurlHttpClient client(config);
    const Vexa::Http::URI uri(Server().BaseUrl() + "/roles");
    for (auto _ : state) {
        auto request = std::make_shared<Vexa::Http::HttpRequest>(uri, Vexa::Http::HttpMethod::HTTP_GET);
        const auto response = client.MakeRequest(request);
        if (response->GetResponseCode() != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(response->GetResponseBody().rdbuf());
    }
}
BENCHMARK(BM_CurlHttpClientGet)->UseRealTime();

void BM_BareCurlGet(benchmark::State& state) { VexaBench::BareCurlGet(state, Server().BaseUrl() + "/roles"); }
BENCHMARK(BM_BareCurlGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
