// Peak memory of one call that receives a large JSON body, each case in a fresh child process:
// the old road (body kept in a string stream, copied out again for the parser, no limit), the
// default road (body parsed where it was received), and the default body limit set below the
// body's size (the call ends with an error once the limit is crossed).
//
//   bench_large_body [--mib=N]      (body size; default 8 MiB for CI's smoke run)

#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/HttpTypes.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace {

class GetRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "GetBig"; }
    std::string SerializePayload() const override { return {}; }
    Vexa::HeaderValueCollection GetHeaders() const override { return {}; }
};

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

enum class Road { OLD_COPY, IN_PLACE, LIMITED };

// Runs one call in this (child) process and prints its peak growth.
int RunCase(Road road, std::size_t bodyBytes) {
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    {
        std::string text = "{\"items\": [\"" + std::string(bodyBytes - 16, 'x') + "\"]}";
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
    const long before = PeakKiB();
    const auto outcome = client.MakeRequest(Vexa::Http::URI(server.BaseUrl() + "/big"), request,
                                            Vexa::Http::HttpMethod::HTTP_GET, Vexa::Auth::YENDRAL_SIGNER);
    const long grown = PeakKiB() - before;
    const char* names[] = {"kept in a string stream, copied for the parser", "parsed where received",
                           "limit at 1/8 of the body"};
    std::printf("large body %zu MiB, %-48s: %s, peak grew %ld MiB (%.2fx the body)\n", bodyBytes >> 20,
                names[static_cast<int>(road)], outcome.IsSuccess() ? "result" : outcome.GetError().GetMessage().c_str(),
                grown / 1024, static_cast<double>(grown) * 1024 / static_cast<double>(bodyBytes));
    std::fflush(stdout);
    return (road == Road::LIMITED) == outcome.IsSuccess() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 8;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--mib=", 6) == 0) mib = static_cast<std::size_t>(std::max(1, std::atoi(argv[i] + 6)));
    // The server's copy of the body is made before the baseline; only the client's share is measured.
    int failures = 0;
    for (Road road : {Road::OLD_COPY, Road::IN_PLACE, Road::LIMITED}) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) _exit(RunCase(road, mib << 20));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
