// Per-call cost of the client base against the same exchange over bare libcurl: a GET with a
// small JSON answer from a server on 127.0.0.1, over a kept-alive connection in both cases. The
// client base builds the HTTP request, signs it (V4), sends it under its retry strategy and
// parses the JSON answer; bare libcurl only moves the bytes.

#include "BareCurl.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/http/URI.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const char kAnswer[] = R"({"roles":[{"roleName":"reader","accountId":"123456789012"}],"nextToken":"abc"})";

// The server keeps every request it receives, so each run gets a fresh one and both benchmarks
// run the same number of exchanges.
constexpr int kExchangesPerRun = 20000;

std::unique_ptr<VexaTest::LocalHttpServer> StartServer() {
    auto server = std::make_unique<VexaTest::LocalHttpServer>();
    server->SetDefaultResponse(VexaTest::Response::Json(200, kAnswer));
    return server;
}

class ListRolesRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "ListRoles"; }
    std::string SerializePayload() const override { return {}; }
    Vexa::HeaderValueCollection GetHeaders() const override {
        return {{Vexa::Http::CONTENT_TYPE_HEADER, Vexa::Http::JSON_CONTENT_TYPE},
                {Vexa::Http::API_VERSION_HEADER, "2018-05-10"}};
    }
    void AddQueryStringParameters(Vexa::Http::URI& uri) const override { uri.AddQueryStringParameter("maxResults", "10"); }
};

void BM_VexaJsonClientGet(benchmark::State& state) {
    const auto server = StartServer();
    const auto credentials = std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials("AKIDBENCH", "bench-secret-key"));
    const Vexa::Client::VexaJsonClient client(
        Vexa::Client::ClientConfiguration(),
        std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, "velmora", "north-1"),
        std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    const Vexa::Http::URI uri(server->BaseUrl() + "/roles");
    const ListRolesRequest request;
    for (auto _ : state) {
        auto outcome = client.MakeRequest(uri, request, Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
        if (!outcome.IsSuccess()) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(outcome.GetResult().GetPayload());
    }
}
BENCHMARK(BM_VexaJsonClientGet)->Iterations(kExchangesPerRun)->UseRealTime();

void BM_BareCurlGet(benchmark::State& state) {
    const auto server = StartServer();
    VexaBench::BareCurlGet(state, server->BaseUrl() + "/roles?maxResults=10");
}
BENCHMARK(BM_BareCurlGet)->Iterations(kExchangesPerRun)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
