// Load shapes for the wait for a connection: how many calls one HTTP client serves in time, cuts
// after sending (the server did the work for nothing) and never sends, under loads that push
// against its connections, beside an offline oracle replay of the same arrivals.
//
// The program uses only the installed headers of the core and the test server, so the same source
// builds against other revisions of the transport; bench/wait_shapes.sh builds it per revision and
// runs them interleaved. Each shape gets a new client and a new loopback server, which answers
// every call after the service time the shape gives it (sent in the query, so the server needs no
// schedule of its own).
//
//   bench_wait_shapes [--shape=NAME]
//
// Prints what a call costs beyond the server's delay, then one line per shape:
// "shape NAME served N cut N unsent N oracle N oracle-busy N calls N", and for a shape with a second
// endpoint "slow N": how many of the second endpoint's calls were served.
//
// The oracle knows every service time in advance and serves the calls first come, first served on
// the same number of connections, sending a call only when its answer would come in time (a call it
// does not send costs nothing). Its service time is the server's delay plus what a call costs
// beyond it, measured before the shapes run: "oracle" takes the idle round trip, "oracle-busy" the
// cost per call on a connection with callers waiting for it (waking them is part of it, as is a
// machine busy with other work). It replays the arrivals of the run it is printed with, as
// they came (a caller may come a little after its time on a busy machine; a storm's callers call
// again as soon as a call ends).

#include "CallEnding.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using VexaBench::Ending;

// One call of a shape: when it comes (from the shape's start), how long the server takes to answer
// it, and its kind ("short" or "download"), which names the request where the transport has kinds.
struct Call {
    double atMs;
    double serviceMs;
    const char* kind = "short";
    // Its first attempt is answered 500 at once and the call tries again with the same request
    // (as a client's retry does); served when the second attempt is.
    bool retried = false;
    // Which of the shape's servers (endpoints) answers it.
    unsigned endpoint = 0;
};

struct Shape {
    const char* name;
    unsigned connections;
    long limitMs;                   // httpRequestTimeoutMs (0: none)
    std::vector<Call> calls;        // the arrivals, for a shape whose calls come on schedule
    int threads = 0, perThread = 0;  // a storm: threads calling back to back
    double stormServiceMs = 0, firstServiceMs = 0;
    unsigned endpoints = 1;  // loopback servers, each its own host:port
};

// Names the request's kind where the transport knows kinds; nothing where it does not.
template <typename Request>
auto NameKind(Request& request, const char* kind, int) -> decltype(request.SetCallKind(kind), void()) {
    request.SetCallKind(kind);
}
template <typename Request>
void NameKind(Request&, const char*, long) {}

Ending MakeCall(const Vexa::Http::CurlHttpClient& client, const std::string& base, const Call& call) {
    static std::atomic<long> retriedCalls{0};
    char target[128];
    if (call.retried) {
        std::snprintf(target, sizeof(target), "/%s?ms=%.0f&retried=%ld", call.kind, call.serviceMs, ++retriedCalls);
    } else {
        std::snprintf(target, sizeof(target), "/%s?ms=%.0f", call.kind, call.serviceMs);
    }
    auto request = std::make_shared<Vexa::Http::HttpRequest>(Vexa::Http::URI(base + target),
                                                             Vexa::Http::HttpMethod::HTTP_GET);
    NameKind(*request, call.kind, 0);
    if (call.retried) {
        const auto first = client.MakeRequest(request);
        if (first->HasClientError() || first->GetResponseCode() != 500) return VexaBench::EndingOf(*first);
    }
    return VexaBench::EndingOf(*client.MakeRequest(request));
}

// Answers after the delay the query names; the first answer of all takes `firstMs` when set. A
// retried call's first attempt (one whose "retried" number the server has not seen) is answered
// 500 at once.
void ServeDelays(VexaTest::LocalHttpServer& server, double firstMs) {
    auto answered = std::make_shared<std::atomic<long>>(0);
    auto seen = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
    server.SetRecording(false);
    server.SetHandler([answered, firstMs, seen](const VexaTest::RecordedRequest& request) {
        double ms = 0;
        for (const auto& pair : request.query) {
            if (pair.first == "ms") ms = std::atof(pair.second.c_str());
            if (pair.first == "retried") {
                std::lock_guard<std::mutex> lock(seen->first);
                if (seen->second.insert(pair.second).second) return VexaTest::Response::Json(500, "{}");
            }
        }
        if (answered->fetch_add(1) == 0 && firstMs > 0) ms = firstMs;
        return VexaTest::Response::Json(200, "{}").WithDelay(std::chrono::milliseconds(static_cast<long>(ms)));
    });
}

struct Result {
    long served = 0, cut = 0, unsent = 0, oracle = 0, oracleBusy = 0, calls = 0;
    long slowServed = 0;  // of the second endpoint's calls
};

// What a call costs beyond the server's delay: on an idle connection, and on a busy one.
struct Overheads {
    double idleMs = 0, busyMs = 0;
};

// First come, first served on `connections`, each call sent only when it would be answered in time.
// A retried call's first attempt takes only the round trip; its second attempt comes when the first
// is answered, with a limit of its own, and keeps its call's place (it goes before the calls that
// came after its call, once it has come).
long Oracle(std::vector<Call> calls, unsigned connections, long limitMs, double roundTripMs) {
    struct Attempt {
        double place, comes, serviceMs;
        bool second;   // a retried call's first attempt is followed by a second
        bool counts;   // served, it serves its call
    };
    std::vector<Attempt> pending;
    for (const Call& call : calls) {
        if (call.retried) {
            pending.push_back({call.atMs, call.atMs, 0, true, false});
        } else {
            pending.push_back({call.atMs, call.atMs, call.serviceMs, false, true});
        }
    }
    std::vector<Call> retriedAt;  // service of each retried call's second attempt, by its place
    for (const Call& call : calls)
        if (call.retried) retriedAt.push_back(call);
    std::vector<double> freeAt(connections, 0.0);
    long served = 0;
    while (!pending.empty()) {
        double& connection = *std::min_element(freeAt.begin(), freeAt.end());
        // The first in place among those come by the time the connection is free, else the next
        // to come.
        auto chosen = pending.end();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->comes <= connection) {
                if (chosen == pending.end() || chosen->comes > connection || it->place < chosen->place) chosen = it;
            } else if (chosen == pending.end() || (chosen->comes > connection && it->comes < chosen->comes)) {
                chosen = it;
            }
        }
        const Attempt attempt = *chosen;
        pending.erase(chosen);
        const double start = std::max(attempt.comes, connection);
        const double end = start + attempt.serviceMs + roundTripMs;
        if (limitMs > 0 && end > attempt.comes + static_cast<double>(limitMs)) continue;
        connection = end;
        if (attempt.counts) ++served;
        if (attempt.second) {
            const auto call = std::find_if(retriedAt.begin(), retriedAt.end(),
                                           [&](const Call& c) { return c.atMs == attempt.place; });
            pending.push_back({attempt.place, end, call != retriedAt.end() ? call->serviceMs : 0, false, true});
        }
    }
    return served;
}

Result Count(const std::vector<Ending>& endings) {
    Result result;
    for (const Ending ending : endings) {
        if (ending == Ending::SERVED) ++result.served;
        if (ending == Ending::CUT) ++result.cut;
        if (ending == Ending::UNSENT) ++result.unsent;
    }
    result.calls = static_cast<long>(endings.size());
    return result;
}

Result Run(const Shape& shape, const Overheads& overheads) {
    std::vector<std::unique_ptr<VexaTest::LocalHttpServer>> servers;
    std::vector<std::string> bases;
    for (unsigned e = 0; e < shape.endpoints; ++e) {
        servers.push_back(std::make_unique<VexaTest::LocalHttpServer>());
        ServeDelays(*servers.back(), shape.firstServiceMs);
        bases.push_back(servers.back()->BaseUrl());
    }
    Vexa::Client::ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.maxConnections = shape.connections;
    config.httpRequestTimeoutMs = shape.limitMs;
    const Vexa::Http::CurlHttpClient client(config);
    const std::string& base = bases[0];
    std::vector<Call> arrivals = shape.calls;
    std::vector<Ending> endings;
    const auto start = Clock::now() + std::chrono::milliseconds(200);  // every caller started

    if (shape.threads > 0) {
        // A storm: every thread calls again as soon as its call ends; the arrivals are recorded.
        std::mutex logMutex;
        std::vector<std::thread> callers;
        for (int t = 0; t < shape.threads; ++t) {
            callers.emplace_back([&] {
                std::this_thread::sleep_until(start);
                for (int c = 0; c < shape.perThread; ++c) {
                    Call call{Ms(Clock::now() - start).count(), shape.stormServiceMs};
                    const Ending ending = MakeCall(client, base, call);
                    std::lock_guard<std::mutex> lock(logMutex);
                    arrivals.push_back(call);
                    endings.push_back(ending);
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
        if (shape.firstServiceMs > 0 && !arrivals.empty()) {
            std::min_element(arrivals.begin(), arrivals.end(), [](const Call& a, const Call& b) {
                return a.atMs < b.atMs;
            })->serviceMs = shape.firstServiceMs;
        }
    } else {
        // Calls on schedule: enough callers that each call goes out at its time.
        endings.assign(shape.calls.size(), Ending::CUT);
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> callers;
        const std::size_t workers = std::min<std::size_t>(shape.calls.size(), 400);
        for (std::size_t w = 0; w < workers; ++w) {
            callers.emplace_back([&] {
                for (std::size_t i = next++; i < shape.calls.size(); i = next++) {
                    const Call& call = shape.calls[i];
                    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(call.atMs * 1000)));
                    arrivals[i].atMs = Ms(Clock::now() - start).count();  // as it came
                    endings[i] = MakeCall(client, bases[call.endpoint], call);
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
    }
    Result result = Count(endings);
    for (std::size_t i = 0; i < endings.size() && shape.threads == 0; ++i)
        if (shape.calls[i].endpoint == 1 && endings[i] == Ending::SERVED) ++result.slowServed;
    result.oracle = Oracle(arrivals, shape.connections, shape.limitMs, overheads.idleMs);
    result.oracleBusy = Oracle(arrivals, shape.connections, shape.limitMs, overheads.busyMs);
    return result;
}

// The loopback round trip of a call answered at once on an idle connection (the median of 21), and
// what each call adds to the server's 5 ms on a busy one: 32 threads x 4 calls back to back on one
// connection, without a limit (the storm's waking of callers, on this machine as loaded as it is).
Overheads MeasureOverheads() {
    VexaTest::LocalHttpServer server;
    ServeDelays(server, 0);
    Vexa::Client::ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.maxConnections = 1;
    config.httpRequestTimeoutMs = 0;
    const Vexa::Http::CurlHttpClient client(config);
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        const auto begin = Clock::now();
        MakeCall(client, server.BaseUrl(), Call{0, 0});
        times.push_back(Ms(Clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    Overheads overheads;
    overheads.idleMs = times[times.size() / 2];
    constexpr int kThreads = 32, kCalls = 4;
    const auto begin = Clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&] {
            for (int c = 0; c < kCalls; ++c) MakeCall(client, server.BaseUrl(), Call{0, 5});
        });
    for (std::thread& caller : callers) caller.join();
    overheads.busyMs = std::max(0.0, Ms(Clock::now() - begin).count() / (kThreads * kCalls) - 5.0);
    return overheads;
}

// Service times of 3 to 7 ms (5 on average), the same for every run.
double Varied(std::size_t i) { return 3.0 + static_cast<double>((i * 7) % 5); }

std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    const auto storm = [&](const char* name, double firstMs) {
        Shape shape{name, 1, 30, {}};
        shape.threads = 64;
        shape.perThread = 20;
        shape.stormServiceMs = 5;
        shape.firstServiceMs = firstMs;
        shapes.push_back(shape);
    };
    storm("storm", 0);
    storm("storm-first-40ms", 40);
    storm("storm-first-100ms", 100);

    // Steady overload: a quarter more calls than the connections can serve, 30 ms limit.
    for (const unsigned connections : {1u, 4u}) {
        Shape shape{connections == 1 ? "overload-1-connection" : "overload-4-connections", connections, 30, {}};
        const double every = 4.0 / connections;
        for (std::size_t i = 0; i < 500 * connections; ++i) shape.calls.push_back({every * i, Varied(i)});
        shapes.push_back(shape);
    }
    {
        // Ten answers of 90 ms, then a burst of 200 calls of 5 ms, one a millisecond; 100 ms limit.
        Shape shape{"slow-then-fast-burst", 1, 100, {}};
        for (int i = 0; i < 10; ++i) shape.calls.push_back({100.0 * i, 90});
        for (int i = 0; i < 200; ++i) shape.calls.push_back({1000.0 + i, 5});
        shapes.push_back(shape);
    }
    {
        // A hundred calls of 5 ms, then forty of 60 ms every 30 ms; 100 ms limit.
        Shape shape{"fast-then-slow", 1, 100, {}};
        for (int i = 0; i < 100; ++i) shape.calls.push_back({10.0 * i, 5});
        for (int i = 0; i < 40; ++i) shape.calls.push_back({1000.0 + 30.0 * i, 60});
        shapes.push_back(shape);
    }
    {
        // Downloads of 300 ms every 250 ms beside short calls of 5 ms every 20 ms; 500 ms limit.
        Shape shape{"downloads-beside-short-calls", 1, 500, {}};
        for (int i = 0; i < 16; ++i) shape.calls.push_back({250.0 * i, 300, "download"});
        for (int i = 0; i < 200; ++i) shape.calls.push_back({10.0 + 20.0 * i, 5});
        shapes.push_back(shape);
    }
    {
        // A hundred short calls of 5 ms, then twenty downloads of 300 ms every 150 ms; 500 ms limit.
        Shape shape{"short-calls-then-downloads", 1, 500, {}};
        for (int i = 0; i < 100; ++i) shape.calls.push_back({10.0 * i, 5});
        for (int i = 0; i < 20; ++i) shape.calls.push_back({1000.0 + 150.0 * i, 300, "download"});
        shapes.push_back(shape);
    }
    {
        // A new client: a hundred calls of 5 ms at once; 100 ms limit.
        Shape shape{"new-client-burst", 1, 100, {}};
        for (int i = 0; i < 100; ++i) shape.calls.push_back({0, 5});
        shapes.push_back(shape);
    }
    {
        // 300 calls of 5 ms every 3 ms, the first answered after 900 ms; 1000 ms limit.
        Shape shape{"first-answer-900ms", 1, 1000, {}};
        for (int i = 0; i < 300; ++i) shape.calls.push_back({3.0 * i, i == 0 ? 900.0 : 5.0});
        shapes.push_back(shape);
    }
    {
        // Two calls cut at their 500 ms deadline (answers of 700 ms), then 48 calls answered in
        // 1 ms, four at once every 10 ms, on two connections.
        Shape shape{"two-cuts-then-fast", 2, 500, {}};
        shape.calls.push_back({0, 700});
        shape.calls.push_back({0, 700});
        for (int i = 0; i < 48; ++i) shape.calls.push_back({600.0 + 10.0 * (i / 4), 1});
        shapes.push_back(shape);
    }
    // The cliff: pairs of calls answered in 0.7, 0.75 or 0.8 of a 300 ms limit (a few ms of
    // jitter), the second coming 195 ms into the first; a pair every 700 ms.
    for (const double share : {0.7, 0.75, 0.8}) {
        static const char* const names[] = {"cliff-0.7", "cliff-0.75", "cliff-0.8"};
        Shape shape{names[share < 0.72 ? 0 : share < 0.77 ? 1 : 2], 1, 300, {}};
        for (int pair = 0; pair < 8; ++pair) {
            const double jitter = static_cast<double>((pair * 3) % 7) - 3.0;
            shape.calls.push_back({700.0 * pair, 300 * share + jitter});
            shape.calls.push_back({700.0 * pair + 195, 300 * share - jitter});
        }
        shapes.push_back(shape);
    }
    {
        // A slow kind (12 calls of 100 ms, one every 250 ms) behind a deep line of a fast kind
        // (5 ms, one every 4 ms: more than the connection carries); 500 ms limit.
        Shape shape{"slow-kind-behind-fast-line", 1, 500, {}};
        for (int i = 0; i < 750; ++i) shape.calls.push_back({4.0 * i, 5});
        for (int i = 0; i < 12; ++i) shape.calls.push_back({100.0 + 250.0 * i, 100, "download"});
        shapes.push_back(shape);
    }
    {
        // One operation against a slow endpoint (300 ms) and a fast one (10 ms, another server) in
        // turn, a call every 60 ms, on two connections; 500 ms limit.
        Shape shape{"one-operation-slow-and-fast-endpoint", 2, 500, {}};
        shape.endpoints = 2;
        for (int i = 0; i < 100; ++i) {
            Call call{60.0 * i, i % 2 == 0 ? 300.0 : 10.0, "operation"};
            call.endpoint = static_cast<unsigned>(i % 2);
            shape.calls.push_back(call);
        }
        shapes.push_back(shape);
    }
    // One kind answering in 5 ms or in 900 ms at random (one call in `oneIn` slow, the same draw for
    // every run), 150 calls `everyMs` apart on one connection; 1000 ms limit.
    const auto quickOrSlow = [&](const char* name, unsigned oneIn, double everyMs) {
        Shape shape{name, 1, 1000, {}};
        std::uint32_t draw = 12345;
        for (int i = 0; i < 150; ++i) {
            draw = draw * 1103515245u + 12345u;
            shape.calls.push_back({everyMs * i, (draw >> 16) % oneIn == 0 ? 900.0 : 5.0});
        }
        shapes.push_back(shape);
    };
    quickOrSlow("one-kind-5ms-or-900ms", 8, 100);
    quickOrSlow("one-kind-5ms-or-900ms-quarter-slow", 4, 60);
    {
        // One operation on a fast endpoint (5 ms, a call every 12 ms) and a slow one (another
        // server, 200 ms, 12 calls 300 ms apart), on one connection; 500 ms limit. "slow" counts
        // the slow endpoint's calls served.
        Shape shape{"one-operation-slow-endpoint-beside-fast", 1, 500, {}};
        shape.endpoints = 2;
        for (int i = 0; i < 300; ++i) shape.calls.push_back({12.0 * i, 5, "operation"});
        for (int i = 0; i < 12; ++i) {
            Call call{100.0 + 300.0 * i, 200, "operation"};
            call.endpoint = 1;
            shape.calls.push_back(call);
        }
        shapes.push_back(shape);
    }
    {
        // 80 kinds in rotation, one of them slow (150 ms, the others 5 ms), a call every 8 ms;
        // 300 ms limit.
        static std::vector<std::string> kinds;
        if (kinds.empty())
            for (int k = 0; k < 80; ++k) kinds.push_back("kind" + std::to_string(k));
        Shape shape{"80-kinds-one-slow", 1, 300, {}};
        for (int i = 0; i < 400; ++i)
            shape.calls.push_back({8.0 * i, i % 80 == 0 ? 150.0 : 5.0, kinds[static_cast<std::size_t>(i % 80)].c_str()});
        shapes.push_back(shape);
    }
    {
        // Answers of 0.9 of a 200 ms limit (180 ms, one every 150 ms), then of 2 % (4 ms, one
        // every 3 ms).
        Shape shape{"answers-drop-0.9-to-2-percent", 1, 200, {}};
        for (int i = 0; i < 10; ++i) shape.calls.push_back({150.0 * i, 180});
        for (int i = 0; i < 300; ++i) shape.calls.push_back({1600.0 + 3.0 * i, 4});
        shapes.push_back(shape);
    }
    {
        // Four answers of 420 ms (500 ms limit), then 10 s idle, then 64 calls of 10 ms at once.
        Shape shape{"burst-after-10s-idle", 1, 500, {}};
        for (int i = 0; i < 4; ++i) shape.calls.push_back({450.0 * i, 420});
        for (int i = 0; i < 64; ++i) shape.calls.push_back({1800.0 + 10000.0, 10});
        shapes.push_back(shape);
    }
    {
        // Overload of retried calls: each call's first attempt is answered 500, and it tries again
        // at once; 400 calls, one every 4 ms, each answer 3 ms; 50 ms limit.
        Shape shape{"retries-after-500-overload", 1, 50, {}};
        for (int i = 0; i < 400; ++i) {
            Call call{4.0 * i, 3};
            call.retried = true;
            shape.calls.push_back(call);
        }
        shapes.push_back(shape);
    }
    {
        // No limit: 200 calls of 5 ms at once all wait and are served.
        Shape shape{"limit-0", 1, 0, {}};
        for (int i = 0; i < 200; ++i) shape.calls.push_back({0, 5});
        shapes.push_back(shape);
    }
    return shapes;
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--shape=", 8) == 0) only = argv[i] + 8;
    const Overheads overheads = MeasureOverheads();
    std::printf("overhead idle %.3f ms busy %.3f ms\n", overheads.idleMs, overheads.busyMs);
    for (const Shape& shape : Shapes()) {
        if (only != nullptr && std::strcmp(only, shape.name) != 0) continue;
        const Result result = Run(shape, overheads);
        std::printf("shape %s served %ld cut %ld unsent %ld oracle %ld oracle-busy %ld calls %ld", shape.name,
                    result.served, result.cut, result.unsent, result.oracle, result.oracleBusy, result.calls);
        if (shape.endpoints > 1) std::printf(" slow %ld", result.slowServed);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
