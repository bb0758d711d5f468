// How fairly calls waiting for a connection are served: one HTTP client with a single connection
// (maxConnections = 1), a loopback server answering each call after a fixed delay, and many
// threads calling at once. Served in arrival order, a call waits for at most one call of every
// other thread, so the longest call takes about one "round" (threads x delay); a caller that is
// passed over again and again takes several.
//
// Then a storm: 64 threads x 20 calls, 5 ms answers and a 30 ms httpRequestTimeoutMs, far more
// than one connection can serve in time. Each call ends served within its deadline, cut after it
// was sent (the server did the work for nothing), or never sent. The same storm runs over bare
// libcurl too: one easy handle behind a timed mutex, each call waiting for it until its deadline
// and sent with what is left. Medians of 5 interleaved repetitions of the two.
//
// A line that tells a caller sooner that it will not be served runs through the storm's calls
// sooner, which its served calls alone do not show. So the storm runs a second time over a fixed
// 1.5 s, the 64 threads calling back to back until it is over: the calls served in that time, each
// side (what a host that calls for as long as it runs gets).
//
//   bench_connection_wait [--delay-ms=N]
// (a Google Benchmark flag, as the smoke run of every benchmark passes, runs the storm over 1.5 s
// once each side)
//
// Prints, for 16 threads x 6 calls and for 64 threads x 2 calls, the longest call and its ratio
// to one round; then the storm's three counts, how many calls reached the server and how long the
// storm lasted, each side; then the same counts of the storm over 1.5 s.

#include "CallEnding.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

// How the calls of one storm ended.
struct StormCounts {
    long served = 0;   // answered 200 within the deadline
    long cut = 0;      // sent, then ended without an answer
    long unsent = 0;   // never left the client
    long reached = 0;  // requests the server received
    long wallMs = 0;   // how long the storm lasted
};

constexpr int kStormThreads = 64;
constexpr int kStormCalls = 20;
constexpr long kStormDelayMs = 5;
constexpr long kStormLimitMs = 30;
constexpr long kStormForMs = 1500;  // the storm over a fixed time

using VexaBench::Ending;

// Every thread makes kStormCalls calls back to back through `call` (or, with `forMs`, calls back
// to back until that long after they start); all threads start together.
template <typename Call>
StormCounts Storm(const VexaTest::LocalHttpServer& server, const Call& call, long forMs = 0) {
    std::atomic<bool> go{false};
    std::array<std::atomic<long>, 3> endings{};
    const std::size_t before = server.RequestCount();
    const auto start = Clock::now();
    Clock::time_point until;
    std::vector<std::thread> callers;
    for (int t = 0; t < kStormThreads; ++t) {
        callers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int c = 0; forMs > 0 ? Clock::now() < until : c < kStormCalls; ++c)
                ++endings[static_cast<std::size_t>(call())];
        });
    }
    until = Clock::now() + std::chrono::milliseconds(forMs);
    go = true;
    for (std::thread& caller : callers) caller.join();
    StormCounts counts;
    counts.served = endings[0];
    counts.cut = endings[1];
    counts.unsent = endings[2];
    counts.reached = static_cast<long>(server.RequestCount() - before);
    counts.wallMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return counts;
}

// The SDK's client: its waiting line and deadline.
StormCounts SdkStorm(const VexaTest::LocalHttpServer& server, long forMs = 0) {
    Vexa::Client::ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.maxConnections = 1;
    config.httpRequestTimeoutMs = kStormLimitMs;
    const Vexa::Http::CurlHttpClient client(config);
    const Vexa::Http::URI uri(server.BaseUrl() + "/storm");
    return Storm(server, [&] {
        auto request = std::make_shared<Vexa::Http::HttpRequest>(uri, Vexa::Http::HttpMethod::HTTP_GET);
        return VexaBench::EndingOf(*client.MakeRequest(request));
    }, forMs);
}

std::size_t DropBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Bare libcurl: one easy handle behind a timed mutex; a call waits for it until its deadline and
// is sent with what is left of it.
StormCounts BareStorm(const VexaTest::LocalHttpServer& server, long forMs = 0) {
    CURL* handle = curl_easy_init();
    const std::string url = server.BaseUrl() + "/storm";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DropBody);
    std::timed_mutex connection;
    const StormCounts counts = Storm(server, [&] {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kStormLimitMs);
        std::unique_lock<std::timed_mutex> lock(connection, deadline);
        if (!lock.owns_lock()) return Ending::UNSENT;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Ending::UNSENT;
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        long status = 0;
        if (curl_easy_perform(handle) == CURLE_OK && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status == 200)
            return Ending::SERVED;
        return Ending::CUT;
    }, forMs);
    curl_easy_cleanup(handle);
    return counts;
}

long Median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintStorm(const char* side, const std::vector<StormCounts>& runs, long forMs = 0) {
    std::vector<long> served, cut, unsent, reached, wallMs;
    for (const StormCounts& run : runs) {
        wallMs.push_back(run.wallMs);
        served.push_back(run.served);
        cut.push_back(run.cut);
        unsent.push_back(run.unsent);
        reached.push_back(run.reached);
    }
    char what[48];
    if (forMs > 0) {
        std::snprintf(what, sizeof(what), "calling for %ld ms", forMs);
    } else {
        std::snprintf(what, sizeof(what), "x %d calls", kStormCalls);
    }
    std::printf("connection_wait storm (%d threads %s, %ld ms answers, %ld ms limit, 1 connection), %s: "
                "served in time %ld, cut after sending %ld, never sent %ld; the server received %ld; %ld ms "
                "(medians of %zu)\n",
                kStormThreads, what, kStormDelayMs, kStormLimitMs, side, Median(served), Median(cut),
                Median(unsent), Median(reached), Median(wallMs), runs.size());
}

}  // namespace

int main(int argc, char** argv) {
    long delayMs = 30;
    int timedRepetitions = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--delay-ms=", 11) == 0) delayMs = std::max(1L, std::atol(argv[i] + 11));
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0) timedRepetitions = 1;
    }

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

    VexaTest::LocalHttpServer stormServer;
    stormServer.SetRecording(false);
    stormServer.SetDefaultResponse(
        VexaTest::Response::Json(200, "{}").WithDelay(std::chrono::milliseconds(kStormDelayMs)));
    std::vector<StormCounts> sdk, bare;
    for (int repetition = 0; repetition < 5; ++repetition) {
        sdk.push_back(SdkStorm(stormServer));
        bare.push_back(BareStorm(stormServer));
    }
    PrintStorm("SDK client", sdk);
    PrintStorm("bare libcurl", bare);
    sdk.clear();
    bare.clear();
    for (int repetition = 0; repetition < timedRepetitions; ++repetition) {
        sdk.push_back(SdkStorm(stormServer, kStormForMs));
        bare.push_back(BareStorm(stormServer, kStormForMs));
    }
    PrintStorm("SDK client", sdk, kStormForMs);
    PrintStorm("bare libcurl", bare, kStormForMs);
    return failed == 0 ? 0 : 1;
}
