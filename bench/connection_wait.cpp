// How fairly calls waiting for a connection are served: one HTTP client with a single connection
// (maxConnections = 1), a loopback server answering each call after a fixed delay, and many
// threads calling at once. Served in arrival order, a call waits for at most one call of every
// other thread, so the longest call takes about one "round" (threads x delay); a caller that is
// passed over again and again takes several.
//
//   bench_connection_wait [--delay-ms=N]
//
// Prints, for 16 threads x 6 calls and for 64 threads x 2 calls, the longest call and its ratio
// to one round.

#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    double longestMs = 0;
    long failed = 0;
};

// Every thread makes `calls` calls back to back; all threads start together.
Outcome Run(const Vexa::Http::CurlHttpClient& client, const Vexa::Http::URI& uri, int threads, int calls) {
    std::atomic<bool> go{false};
    std::atomic<long> failed{0};
    std::vector<double> longest(static_cast<std::size_t>(threads), 0.0);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int c = 0; c < calls; ++c) {
                const auto start = Clock::now();
                auto request = std::make_shared<Vexa::Http::HttpRequest>(uri, Vexa::Http::HttpMethod::HTTP_GET);
                if (client.MakeRequest(request)->GetResponseCode() != 200) ++failed;
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                longest[static_cast<std::size_t>(t)] = std::max(longest[static_cast<std::size_t>(t)], ms);
            }
        });
    }
    go = true;
    for (std::thread& caller : callers) caller.join();
    return Outcome{*std::max_element(longest.begin(), longest.end()), failed.load()};
}

}  // namespace

int main(int argc, char** argv) {
    long delayMs = 30;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--delay-ms=", 11) == 0) delayMs = std::max(1L, std::atol(argv[i] + 11));

    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    server.SetDefaultResponse(VexaTest::Response::Json(200, "{}").WithDelay(std::chrono::milliseconds(delayMs)));
    Vexa::Client::ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.maxConnections = 1;
    const Vexa::Http::CurlHttpClient client(config);
    const Vexa::Http::URI uri(server.BaseUrl() + "/wait");

    // Opens the connection first, so every run below reuses it.
    Run(client, uri, 1, 1);
    long failed = 0;
    for (const auto& shape : {std::make_pair(16, 6), std::make_pair(64, 2)}) {
        const Outcome outcome = Run(client, uri, shape.first, shape.second);
        const double roundMs = static_cast<double>(shape.first * delayMs);
        std::printf("connection_wait: %d threads x %d calls, %ld ms answers, 1 connection: longest call %.0f ms "
                    "= %.2f rounds of %.0f ms\n",
                    shape.first, shape.second, delayMs, outcome.longestMs, outcome.longestMs / roundMs, roundMs);
        failed += outcome.failed;
    }
    if (failed != 0) std::printf("connection_wait: %ld calls failed\n", failed);
    return failed == 0 ? 0 : 1;
}
