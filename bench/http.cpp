// Per-call cost of the core HTTP client against the same exchange over bare libcurl: a GET with
// a small JSON answer from a server on 127.0.0.1, over a kept-alive connection in both cases.

#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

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

std::size_t AppendToString(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

void BM_BareCurlGet(benchmark::State& state) {
    const std::string url = Server().BaseUrl() + "/roles";
    CURL* handle = curl_easy_init();
    std::string body;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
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
    curl_easy_cleanup(handle);
}
BENCHMARK(BM_BareCurlGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
