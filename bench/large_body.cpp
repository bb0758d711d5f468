// Peak memory of one call that receives a large JSON body, each case in a fresh child process:
// the old road (body kept in a string stream, copied out again for the parser, no limit), the
// default road (body parsed where it was received), and the default body limit set below the
// body's size (the call ends with an error once the limit is crossed).
//
//   bench_large_body [--mib=N]      (body size; default 8 MiB for CI's smoke run)

#include "ChildPeak.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/HttpTypes.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class GetRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "GetBig"; }
    std::string SerializePayload() const override { return {}; }
    Vexa::HeaderValueCollection GetHeaders() const override { return {}; }
};

enum class Road { OLD_COPY, IN_PLACE, LIMITED };

// Runs one call in this (child) process and reports its peak growth in KiB through `out`.
int RunCase(Road road, std::size_t bodyBytes, int out) {
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    {
        std::string text;
        text.reserve(bodyBytes);
        text += "{\"items\": [\"";
        text.append(bodyBytes - 16, 'x');
        text += "\"]}";
        // Chunked, so the server sends the body without copying it again.
        server.Enqueue(VexaTest::Response::Json(200, std::move(text)).Chunked());
    }
    Vexa::Client::ClientConfiguration configuration;
    configuration.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    configuration.maxResponseBodyBytes = road == Road::LIMITED ? bodyBytes / 8 : 0;
    auto credentials = std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
        Vexa::Auth::VexaCredentials("AKIDBIG", "big-secret"));
    Vexa::Client::VexaJsonClient client(configuration,
                                        std::make_shared<Vexa::Client::VexaAuthV4Signer>(credentials, "big", "north-1"),
                                        std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    GetRequest request;
    if (road == Road::OLD_COPY) request.SetResponseStreamFactory([] { return new std::stringstream(); });
    const long before = VexaBench::PeakKiB();
    const auto outcome = client.MakeRequest(Vexa::Http::URI(server.BaseUrl() + "/big"), request,
                                            Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
    const long grown = VexaBench::PeakKiB() - before;
    if (write(out, &grown, sizeof grown) != sizeof grown) return 1;
    return (road == Road::LIMITED) == outcome.IsSuccess() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = VexaBench::MiBArgument(argc, argv, "--mib=", 8);
    // Five rounds, the three roads interleaved in each; the server's copy of the body is made before
    // the baseline, so only the client's share is measured.
    const Road roads[] = {Road::OLD_COPY, Road::IN_PLACE, Road::LIMITED};
    std::vector<long> grown[3];
    int failures = 0;
    for (int round = 0; round < 5; ++round) {
        for (Road road : roads) {
            long kib = -1;
            if (!VexaBench::RunInChild([&](int out) { return RunCase(road, mib << 20, out); }, kib) || kib < 0)
                ++failures;
            grown[static_cast<int>(road)].push_back(kib);
        }
    }
    const char* names[] = {"kept in a string stream, copied for the parser, no limit", "parsed where received",
                           "limit at 1/8 of the body (call ends with an error)"};
    for (int i = 0; i < 3; ++i) {
        std::sort(grown[i].begin(), grown[i].end());
        const long median = grown[i][grown[i].size() / 2];
        std::printf("large body %zu MiB, %-56s: peak grew %ld MiB (%.2fx the body), median of 5\n", mib, names[i],
                    median / 1024, static_cast<double>(median) / static_cast<double>(mib << 10));
    }
    return failures == 0 ? 0 : 1;
}
