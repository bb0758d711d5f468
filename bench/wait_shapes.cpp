// Load shapes for the wait for a connection: how many calls one HTTP client serves in time, cuts
// after sending (the server did the work for nothing) and never sends, under loads that push
// against its connections, beside an offline oracle replay of the same arrivals.
//
// The program uses only the installed headers of the core and the test server, so the same source
// builds against other revisions of the transport; bench/wait_shapes.sh builds it per revision and
// runs them interleaved. Each shape gets a new client and a new loopback server, which answers
// every call after the service time the shape gives it (sent in the query, so the server needs no
// schedule of its own), or, for a server-paced shape, after the time its schedule gives the attempt
// by the order the attempts arrive, and counts the attempts of each call it receives.
//
//   bench_wait_shapes [--shape=NAME[,NAME...]] [--async-pool=P] [--only=threads|async]
// (a Google Benchmark flag, as the smoke run of every benchmark passes, runs one short shape)
//
// Prints what a call costs beyond the server's delay, then one line per shape:
// "shape NAME served N cut N unsent N oracle N oracle-busy N lost N calls N", for a shape with a
// second endpoint "slow N": how many of the second endpoint's calls were served, and for one whose
// calls on schedule have scopes of their own "scoped N": how many of those were served. A call that was
// not served is cut when the server received it (its last attempt, for a retried call), else never
// sent; "lost" counts the calls cut that the oracle (idle cost) serves.
//
// A shape whose calls run in a call scope (a deadline of their own, shorter than the limit) makes
// its calls through a velmora-runtime client (ListRoles, or GetRoleCredentials, see
// SecondOperation) on that HTTP client, from threads as the others; it runs only where the tree
// has call scopes. Every other shape calls the HTTP client itself from threads.
//
// Where the tree has asynchronous members (and the bench links the velmora-runtime client), each
// shape runs a second time made asynchronously, printed as "shape NAME@async ... late N pool P": its
// calls are ListRolesAsync or GetRoleCredentialsAsync of a client (one per server) on that HTTP
// client's settings, whose executor is a DefaultExecutor of P threads, P the shape's maxConnections
// (--async-pool=P for another size). A call scheduled at a time is submitted at that time by one
// thread (inside its scope, when it has one); a storm's threads become as many chains, each call
// submitted from the handler of the one before. The client's retry strategy makes a retried call's
// second attempt (at once, after a 500 only). Its arrivals are the submissions, and a call answered
// after its limit from its submission is late, not served ("late N").
//
// The oracle knows every service time in advance and serves the calls first come, first served on
// the same number of connections, sending a call only when its answer would come within the call's
// own time (the limit, or its scope when shorter; a call it does not send costs nothing). Its
// service time is the server's delay plus what a call costs beyond it, measured before the shapes
// run: "oracle" takes the idle round trip, "oracle-busy" the cost per call on a connection with
// callers waiting for it (waking them is part of it, as is a machine busy with other work). It
// replays the arrivals of the run it is printed with, as they came (a caller may come a little
// after its time on a busy machine; a storm's callers call again as soon as a call ends). Against a
// server-paced shape it hands out the server's answer times in the order it sends, and sends every
// call that still has time, giving one up after the round trip when its answer would come too
// late: a call it did not send would leave that answer to the next one (see Oracle).

#include "CallEnding.h"
#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#if __has_include(<vexa/velmoraruntime/VelmoraRuntimeClient.h>) && __has_include(<vexa/runtime/AsyncCalls.h>)
#define WAIT_SHAPES_ASYNC 1
#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/GetRoleCredentialsRequest.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include <condition_variable>
#include <functional>
#include <numeric>
#if __has_include(<vexa/core/client/CallScope.h>)
#define WAIT_SHAPES_SCOPES 1
#include <vexa/core/client/CallScope.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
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
    // The call runs in a call scope of this long from its arrival (0: none).
    double scopeMs = 0;
    // What the server knows it by (set as the call is made).
    long id = 0;
    // A storm's call: its thread (-1: a call on schedule) and its place among the thread's calls.
    int thread = -1, nth = 0;
    // When a storm's call ended, from the storm's start.
    double endMs = 0;
};

// Which operation a call made through a client is: the client's kinds are its operations at its
// endpoint, and velmora-runtime has two, so a download is GetRoleCredentials and every other call
// ListRoles, but for the eighty kinds in rotation, where the slow kind ("kind0") is
// GetRoleCredentials and the seventy-nine fast ones share ListRoles.
bool SecondOperation(const Call& call) {
    return std::strcmp(call.kind, "download") == 0 || std::strcmp(call.kind, "kind0") == 0;
}

struct Shape {
    const char* name;
    unsigned connections;
    long limitMs;                   // httpRequestTimeoutMs (0: none)
    std::vector<Call> calls;        // the arrivals, for a shape whose calls come on schedule
    int threads = 0, perThread = 0;  // a storm: threads calling back to back
    double stormServiceMs = 0, firstServiceMs = 0, stormScopeMs = 0;
    double spreadMs = 0;  // a storm's thread t (or chain) starts t x this after the storm's start
    unsigned endpoints = 1;  // loopback servers, each its own host:port
    // Made one after another before the shape's calls (their times unused), not counted: the
    // answers the HTTP client has seen of the kind when the shape begins.
    std::vector<Call> warmup{};
    // Server-paced (when not empty): the server answers the n-th attempt it receives after
    // paced[n % size] ms, whichever call it belongs to, so that a call the line does not send
    // leaves its answer time to the next one sent. A call's own service time then says only what
    // it gets when every call before it was sent.
    std::vector<double> paced{};

    // Whether one server carries calls of a second kind ("download" or "kind0", see SecondOperation)
    // beside the others: how many of them are served is printed apart, as "slow-kind N".
    bool SlowKind() const {
        if (endpoints > 1) return false;
        for (const Call& call : calls)
            if (SecondOperation(call)) return true;
        return false;
    }

    bool Scoped() const {
        if (stormScopeMs > 0) return true;
        for (const Call& call : calls)
            if (call.scopeMs > 0) return true;
        return false;
    }
};

// The call's own time: the limit, or its scope when that is shorter (0: none).
double TimeOf(const Call& call, long limitMs) {
    const double limit = static_cast<double>(limitMs);
    if (call.scopeMs <= 0) return limit;
    return limitMs > 0 ? std::min(limit, call.scopeMs) : call.scopeMs;
}

// How many attempts of each call the shape's servers received, by the call's id.
class Received {
public:
    int Add(long id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ++m_counts[id];
    }
    int Of(long id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_counts.find(id);
        return found == m_counts.end() ? 0 : found->second;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<long, int> m_counts;
};

// A call that was not served: cut when the server received its last attempt, else never sent.
Ending NotServed(const Call& call, const Received& received) {
    return received.Of(call.id) >= (call.retried ? 2 : 1) ? Ending::CUT : Ending::UNSENT;
}

// Names the request's kind where the transport knows kinds; nothing where it does not.
template <typename Request>
auto NameKind(Request& request, const char* kind, int) -> decltype(request.SetCallKind(kind), void()) {
    request.SetCallKind(kind);
}
template <typename Request>
void NameKind(Request&, const char*, long) {}

// Whether the call was answered with success, through the HTTP client itself.
bool MakeCall(const Vexa::Http::CurlHttpClient& client, const std::string& base, const Call& call) {
    char target[160];
    std::snprintf(target, sizeof(target), "/%s?ms=%.0f&call=%ld%s", call.kind, call.serviceMs, call.id,
                  call.retried ? "&retried=1" : "");
    auto request = std::make_shared<Vexa::Http::HttpRequest>(Vexa::Http::URI(base + target),
                                                             Vexa::Http::HttpMethod::HTTP_GET);
    NameKind(*request, call.kind, 0);
    const auto answered = [](const Vexa::Http::HttpResponse& response) {
        return !response.HasClientError() && response.GetResponseCode() == 200;
    };
    if (call.retried) {
        const auto first = client.MakeRequest(request);
        if (first->HasClientError() || first->GetResponseCode() != 500) return answered(*first);
    }
    return answered(*client.MakeRequest(request));
}

// Answers after the delay the query names, or by the order of arrival when `paced` is not empty
// (see Shape::paced); the first answer of all takes `firstMs` when set. A retried call's first
// attempt (the first the server receives of its id) is answered 500 at once.
void ServeDelays(VexaTest::LocalHttpServer& server, double firstMs, const std::shared_ptr<Received>& received,
                 const std::vector<double>& paced = {}) {
    auto answered = std::make_shared<std::atomic<long>>(0);
    server.SetRecording(false);
    server.SetHandler([answered, firstMs, received, paced](const VexaTest::RecordedRequest& request) {
        double ms = 0;
        long id = -1;
        bool retried = false;
        for (const auto& pair : request.query) {
            // A client's calls send them as members of its operations.
            if (pair.first == "ms" || pair.first == "maxResults" || pair.first == "sessionDuration")
                ms = std::atof(pair.second.c_str());
            if (pair.first == "call") id = std::atol(pair.second.c_str());
            if (pair.first == "tenantId" && pair.second.size() > 1) id = std::atol(pair.second.c_str() + 1);
            if (pair.first == "retried" || pair.first == "nextToken") retried = true;
        }
        if (received->Add(id) == 1 && retried) return VexaTest::Response::Json(500, "{}");
        const long nth = answered->fetch_add(1);
        if (!paced.empty()) ms = paced[static_cast<std::size_t>(nth) % paced.size()];
        if (nth == 0 && firstMs > 0) ms = firstMs;
        return VexaTest::Response::Json(200, "{}").WithDelay(std::chrono::milliseconds(static_cast<long>(ms)));
    });
}

struct Result {
    long served = 0, cut = 0, unsent = 0, oracle = 0, oracleBusy = 0, calls = 0;
    long lost = 0;        // cut, and served by the oracle (idle cost)
    long slowServed = 0;  // of the second endpoint's calls
    long slowKindServed = 0;  // of the second kind's calls, on one endpoint
    long scopedServed = 0;  // of the calls with a scope of their own
    long late = 0;        // made asynchronously: answered, but after its limit from its submission
    // A storm's time, from its start to its last call's end, and the oracle's (idle cost) in its own
    // time: a storm's callers call again as soon as a call ends, so one told sooner that it will not
    // be served runs through its calls sooner, and its served calls are read against its time. And
    // how long its calls not served took (the median), which says how soon they were told.
    long spanMs = 0, oracleSpanMs = 0, notServedMs = 0;
};

// What a call costs beyond the server's delay: on an idle connection, and on a busy one.
struct Overheads {
    double idleMs = 0, busyMs = 0;
};

// First come, first served on `connections`, each call sent only when it would be answered within
// its own time; which calls it serves, in the order given. A retried call's first attempt takes
// only the round trip; its second attempt comes when the first is answered, with a time of its
// own, and keeps its call's place (it goes before the calls that came after its call, once it has
// come). Server-paced (`paced` not empty), the n-th attempt sent takes paced[n % size], and a call
// not sent would leave its answer time to the next: a call that still has time when a connection
// is free is sent, and given up after the round trip (cut) when its answer would not come in time,
// so that the answer it passes on is the next one's.
std::vector<bool> Oracle(const std::vector<Call>& calls, unsigned connections, long limitMs, double roundTripMs,
                         const std::vector<double>& paced = {}) {
    struct Attempt {
        double place, comes, serviceMs;
        std::size_t call;
        bool first;  // a retried call's first attempt, followed by a second
    };
    std::vector<Attempt> pending;
    for (std::size_t i = 0; i < calls.size(); ++i)
        pending.push_back({calls[i].atMs, calls[i].atMs, calls[i].retried ? 0 : calls[i].serviceMs, i, calls[i].retried});
    std::vector<double> freeAt(connections, 0.0);
    std::vector<bool> served(calls.size(), false);
    std::size_t sent = 0;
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
        const Call& call = calls[attempt.call];
        const double time = TimeOf(call, limitMs);
        const double start = std::max(attempt.comes, connection);
        const double serviceMs = paced.empty() ? attempt.serviceMs : paced[sent % paced.size()];
        const double end = start + serviceMs + roundTripMs;
        if (time > 0 && end > attempt.comes + time) {
            if (!paced.empty() && start < attempt.comes + time) {
                connection = start + roundTripMs;
                ++sent;
            }
            continue;
        }
        connection = end;
        ++sent;
        if (attempt.first) {
            pending.push_back({attempt.place, end, call.serviceMs, attempt.call, false});
        } else {
            served[attempt.call] = true;
        }
    }
    return served;
}

// A storm in the oracle's own time: each thread calls again as soon as its call ends, and a call
// the oracle does not send ends when its own time is up (as one left waiting in a line would);
// the very first call is answered in the shape's first answer's time. Which calls it serves, by
// thread and place among the thread's calls, and when its last call ends (`spanMs`).
std::vector<std::vector<bool>> StormOracle(const Shape& shape, double roundTripMs, double& spanMs) {
    const auto threads = static_cast<std::size_t>(shape.threads);
    std::vector<std::vector<bool>> served(threads, std::vector<bool>(static_cast<std::size_t>(shape.perThread)));
    std::vector<double> comes(threads, 0.0);
    for (std::size_t t = 0; t < threads; ++t) comes[t] = shape.spreadMs * static_cast<double>(t);
    std::vector<int> made(threads, 0);
    std::vector<double> freeAt(shape.connections, 0.0);
    Call call{0, shape.stormServiceMs};
    call.scopeMs = shape.stormScopeMs;
    const double time = TimeOf(call, shape.limitMs);
    for (bool first = true;; first = false) {
        // The next call to come, first come first served.
        std::size_t next = threads;
        for (std::size_t t = 0; t < threads; ++t)
            if (made[t] < shape.perThread && (next == threads || comes[t] < comes[next])) next = t;
        if (next == threads) break;
        double& connection = *std::min_element(freeAt.begin(), freeAt.end());
        const double service = first && shape.firstServiceMs > 0 ? shape.firstServiceMs : shape.stormServiceMs;
        const double end = std::max(comes[next], connection) + service + roundTripMs;
        if (time > 0 && end > comes[next] + time) {
            comes[next] += time;
        } else {
            connection = end;
            comes[next] = end;
            served[next][static_cast<std::size_t>(made[next])] = true;
        }
        ++made[next];
    }
    spanMs = threads > 0 ? *std::max_element(comes.begin(), comes.end()) : 0.0;
    return served;
}

// Which of the calls (in the order given) the oracle serves; for a storm, `spanMs` (when given) is
// set to the time the oracle's storm lasts.
std::vector<bool> OracleServes(const Shape& shape, const std::vector<Call>& arrivals, double roundTripMs,
                               double* spanMs = nullptr) {
    if (shape.threads == 0) return Oracle(arrivals, shape.connections, shape.limitMs, roundTripMs, shape.paced);
    double lasts = 0;
    const auto storm = StormOracle(shape, roundTripMs, lasts);
    if (spanMs != nullptr) *spanMs = lasts;
    std::vector<bool> served;
    for (const Call& call : arrivals)
        served.push_back(storm[static_cast<std::size_t>(call.thread)][static_cast<std::size_t>(call.nth)]);
    return served;
}

// The shape's result: its calls' endings (each in the place of its arrival), and the oracle's
// replay of the arrivals as they came.
Result Tally(const Shape& shape, const std::vector<Ending>& endings, const std::vector<Call>& arrivals,
             const Overheads& overheads) {
    Result result;
    double oracleSpanMs = 0;
    const std::vector<bool> oracle = OracleServes(shape, arrivals, overheads.idleMs, &oracleSpanMs);
    const std::vector<bool> oracleBusy = OracleServes(shape, arrivals, overheads.busyMs);
    if (shape.threads > 0) {
        std::vector<double> notServed;
        double spanMs = 0;
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            spanMs = std::max(spanMs, arrivals[i].endMs);
            if (endings[i] != Ending::SERVED) notServed.push_back(arrivals[i].endMs - arrivals[i].atMs);
        }
        const auto middle = notServed.begin() + static_cast<std::ptrdiff_t>(notServed.size() / 2);
        if (!notServed.empty()) std::nth_element(notServed.begin(), middle, notServed.end());
        result.spanMs = std::lround(spanMs);
        result.oracleSpanMs = std::lround(oracleSpanMs);
        result.notServedMs = notServed.empty() ? 0 : std::lround(*middle);
    }
    for (std::size_t i = 0; i < endings.size(); ++i) {
        const Ending ending = endings[i];
        if (ending == Ending::SERVED) ++result.served;
        if (ending == Ending::CUT) ++result.cut;
        if (ending == Ending::UNSENT) ++result.unsent;
        if (ending == Ending::LATE) ++result.late;
        if (ending == Ending::CUT && oracle[i]) ++result.lost;
        if (arrivals[i].endpoint == 1 && ending == Ending::SERVED) ++result.slowServed;
        if (SecondOperation(arrivals[i]) && ending == Ending::SERVED) ++result.slowKindServed;
        if (arrivals[i].scopeMs > 0 && ending == Ending::SERVED) ++result.scopedServed;
        result.oracle += oracle[i] ? 1 : 0;
        result.oracleBusy += oracleBusy[i] ? 1 : 0;
    }
    result.calls = static_cast<long>(endings.size());
    return result;
}

// The shape's servers, one per endpoint, each answering after the delays its calls ask for.
std::vector<std::unique_ptr<VexaTest::LocalHttpServer>> Servers(const Shape& shape,
                                                                const std::shared_ptr<Received>& received) {
    std::vector<std::unique_ptr<VexaTest::LocalHttpServer>> servers;
    for (unsigned e = 0; e < shape.endpoints; ++e) {
        servers.push_back(std::make_unique<VexaTest::LocalHttpServer>());
        ServeDelays(*servers.back(), shape.firstServiceMs, received, shape.paced);
    }
    return servers;
}

Vexa::Client::ClientConfiguration TransportSettings(const Shape& shape) {
    Vexa::Client::ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.maxConnections = shape.connections;
    config.httpRequestTimeoutMs = shape.limitMs;
    return config;
}

// The `nth` call of a storm's thread (or chain), coming now.
Call StormCall(const Shape& shape, Clock::time_point start, int thread, int nth) {
    Call call{Ms(Clock::now() - start).count(), shape.stormServiceMs};
    call.scopeMs = shape.stormScopeMs;
    call.thread = thread;
    call.nth = nth;
    return call;
}

// How the calls of a shape are made from threads: one call, answered with success or not.
using CallMaker = std::function<bool(const Call&)>;

// The shape's calls from threads: a storm's threads calling back to back, or enough threads that
// each call goes out at its time. The warm-up calls go first, one after another. Each call's
// arrival and ending are recorded in the same place.
Result RunFromThreads(const Shape& shape, const Overheads& overheads, const Received& received,
                      const CallMaker& make) {
    long nextId = 0;
    for (Call call : shape.warmup) {
        call.id = nextId++;
        make(call);
    }
    std::vector<Call> arrivals = shape.calls;
    std::vector<bool> answered;
    const auto start = Clock::now() + std::chrono::milliseconds(200);  // every caller started

    if (shape.threads > 0) {
        // A storm: every thread calls again as soon as its call ends; the arrivals are recorded.
        std::mutex logMutex;
        std::atomic<long> ids{nextId};
        std::vector<std::thread> callers;
        for (int t = 0; t < shape.threads; ++t) {
            callers.emplace_back([&, t] {
                std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(shape.spreadMs * 1000 * t)));
                for (int c = 0; c < shape.perThread; ++c) {
                    Call call = StormCall(shape, start, t, c);
                    call.id = ids++;
                    const bool served = make(call);
                    call.endMs = Ms(Clock::now() - start).count();
                    std::lock_guard<std::mutex> lock(logMutex);
                    arrivals.push_back(call);
                    answered.push_back(served);
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
    } else {
        // Calls on schedule: enough callers that each call goes out at its time.
        answered.assign(shape.calls.size(), false);
        for (std::size_t i = 0; i < arrivals.size(); ++i) arrivals[i].id = nextId + static_cast<long>(i);
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> callers;
        const std::size_t workers = std::min<std::size_t>(shape.calls.size(), 400);
        for (std::size_t w = 0; w < workers; ++w) {
            callers.emplace_back([&] {
                for (std::size_t i = next++; i < shape.calls.size(); i = next++) {
                    std::this_thread::sleep_until(start +
                                                  std::chrono::microseconds(static_cast<long>(arrivals[i].atMs * 1000)));
                    Call call = arrivals[i];
                    call.atMs = Ms(Clock::now() - start).count();  // as it came
                    answered[i] = make(call);
                    arrivals[i].atMs = call.atMs;
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
    }
    std::vector<Ending> endings;
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        endings.push_back(answered[i] ? Ending::SERVED : NotServed(arrivals[i], received));
    return Tally(shape, endings, arrivals, overheads);
}

// The shape from threads, each calling the HTTP client itself.
Result Run(const Shape& shape, const Overheads& overheads) {
    const auto received = std::make_shared<Received>();
    const auto servers = Servers(shape, received);
    const Vexa::Http::CurlHttpClient client(TransportSettings(shape));
    return RunFromThreads(shape, overheads, *received, [&](const Call& call) {
        return MakeCall(client, servers[call.endpoint]->BaseUrl(), call);
    });
}

#ifdef WAIT_SHAPES_ASYNC
namespace Velmora = Vexa::VelmoraRuntime;

// The retry of a retried call, as MakeCall makes it by hand: a second attempt at once after an
// attempt answered 500, nothing else retried.
class RetryAfter500Once : public Vexa::Client::RetryStrategy {
public:
    bool ShouldRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>& error,
                     long attemptedRetries) const override {
        return attemptedRetries == 0 && static_cast<int>(error.GetResponseCode()) == 500;
    }
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>&, long) const override {
        return 0;
    }
    long GetMaxAttempts() const override { return 2; }
};

// The calls' requests: the server knows a call by its tenant ("c" and its id), reads its service
// time from a member, and takes a call with a next token for a retried one.
Velmora::Model::GetRoleCredentialsRequest CredentialsRequest(const Call& call) {
    Velmora::Model::GetRoleCredentialsRequest request;
    request.SetTenantId("c" + std::to_string(call.id));
    request.SetRoleKelm("reader");
    request.SetAccessType(Velmora::Model::AccessType::PROGRAMMATIC_ACCESS);
    request.SetSessionDuration(static_cast<int>(call.serviceMs + 0.5));
    return request;
}

Velmora::Model::ListRolesRequest RolesRequest(const Call& call) {
    Velmora::Model::ListRolesRequest request;
    request.SetTenantId("c" + std::to_string(call.id));
    request.SetMaxResults(static_cast<int>(call.serviceMs + 0.5));
    if (call.retried) request.SetNextToken("retried");
    return request;
}

// Clients (one per server) sharing one HTTP client on the shape's settings and an executor of
// `poolSize` threads.
std::vector<std::unique_ptr<Velmora::VelmoraRuntimeClient>> Clients(
    const Shape& shape, const std::vector<std::unique_ptr<VexaTest::LocalHttpServer>>& servers, std::size_t poolSize) {
    Vexa::Client::GenericClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.maxConnections = shape.connections;
    config.httpRequestTimeoutMs = shape.limitMs;
    config.httpClient = std::make_shared<Vexa::Http::CurlHttpClient>(config);
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(
        poolSize, Vexa::Utils::Threading::DefaultExecutor::kDefaultQueueLimit);
    config.retryStrategy = std::make_shared<RetryAfter500Once>();
    std::vector<std::unique_ptr<Velmora::VelmoraRuntimeClient>> clients;
    for (const auto& server : servers) {
        config.endpointOverride = server->BaseUrl();
        clients.push_back(std::make_unique<Velmora::VelmoraRuntimeClient>(
            Vexa::Auth::BearerTokenAuthSignerProvider(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
                Vexa::Auth::VexaBearerToken("bench-token"))),
            nullptr, config));
    }
    return clients;
}

// The call's own scope, open while this lives (none when the call has no scope of its own).
struct OwnScope {
    explicit OwnScope(const Call& call) {
#ifdef WAIT_SHAPES_SCOPES
        if (call.scopeMs > 0) scope.emplace(std::chrono::milliseconds(static_cast<long>(call.scopeMs)));
#else
        (void)call;
#endif
    }
#ifdef WAIT_SHAPES_SCOPES
    std::optional<Vexa::Client::CallScope> scope;
#endif
};

// The shape from threads, each calling a client synchronously (inside the call's scope).
Result RunThroughClient(const Shape& shape, const Overheads& overheads) {
    const auto received = std::make_shared<Received>();
    const auto servers = Servers(shape, received);
    const auto clients = Clients(shape, servers, 1);
    return RunFromThreads(shape, overheads, *received, [&](const Call& call) {
        const OwnScope scope(call);
        const Velmora::VelmoraRuntimeClient& client = *clients[call.endpoint];
        if (SecondOperation(call)) return client.GetRoleCredentials(CredentialsRequest(call)).IsSuccess();
        return client.ListRoles(RolesRequest(call)).IsSuccess();
    });
}

// Counts the calls still to end, and wakes the shape's thread once none is left.
class Outstanding {
public:
    explicit Outstanding(std::size_t calls) : m_left(calls) {}
    void Done() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_left == 0) m_none.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_none.wait(lock, [this] { return m_left == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_none;
    std::size_t m_left;
};

// Starts `call` on `client` (ListRolesAsync, or GetRoleCredentialsAsync, see SecondOperation), in
// its scope, and hands whether it was served to `then` on the executor's thread: an answer that
// came after the call's time from its submission (twice the limit for a retried call, whose
// attempts each have the limit) is LATE, not served, and a call not answered is told apart by
// `notServed` once it has ended.
void SubmitCall(const Velmora::VelmoraRuntimeClient& client, const Call& call, long limitMs,
                std::function<void(Ending)> done, const Received& received) {
    const auto submitted = Clock::now();
    const double inTimeMs = call.retried && call.scopeMs <= 0 ? 2.0 * static_cast<double>(limitMs) : TimeOf(call, limitMs);
    auto then = [done = std::move(done), submitted, inTimeMs, call, &received](bool success) {
        Ending ending = success ? Ending::SERVED : NotServed(call, received);
        if (ending == Ending::SERVED && inTimeMs > 0 && Ms(Clock::now() - submitted).count() > inTimeMs)
            ending = Ending::LATE;
        done(ending);
    };
    const OwnScope scope(call);
    if (SecondOperation(call)) {
        client.GetRoleCredentialsAsync(
            CredentialsRequest(call),
            [then](const Velmora::VelmoraRuntimeClient*, const Velmora::Model::GetRoleCredentialsRequest&,
                   Velmora::Model::GetRoleCredentialsOutcome outcome,
                   const std::shared_ptr<const Vexa::Client::AsyncCallerContext>&) { then(outcome.IsSuccess()); });
        return;
    }
    client.ListRolesAsync(RolesRequest(call), [then](const Velmora::VelmoraRuntimeClient*,
                                                     const Velmora::Model::ListRolesRequest&,
                                                     Velmora::Model::ListRolesOutcome outcome,
                                                     const std::shared_ptr<const Vexa::Client::AsyncCallerContext>&) {
        then(outcome.IsSuccess());
    });
}

// The shape made asynchronously: the same HTTP client settings and servers' answers, the calls
// submitted to clients (one per server, sharing that HTTP client and an executor of `poolSize`
// threads) instead of made by threads. The warm-up calls go first, one after another.
Result RunAsync(const Shape& shape, const Overheads& overheads, std::size_t poolSize) {
    const auto received = std::make_shared<Received>();
    const auto servers = Servers(shape, received);
    auto clients = Clients(shape, servers, poolSize);
    long nextId = 0;
    for (Call call : shape.warmup) {
        call.id = nextId++;
        if (SecondOperation(call)) {
            clients[call.endpoint]->GetRoleCredentialsCallable(CredentialsRequest(call)).get();
        } else {
            clients[call.endpoint]->ListRolesCallable(RolesRequest(call)).get();
        }
    }
    std::vector<Call> arrivals = shape.calls;
    std::vector<Ending> endings;
    std::mutex logMutex;
    const auto start = Clock::now() + std::chrono::milliseconds(200);

    if (shape.threads > 0) {
        // A storm: each thread becomes a chain, its next call submitted from the handler of the one
        // before.
        const std::size_t total = static_cast<std::size_t>(shape.threads) * static_cast<std::size_t>(shape.perThread);
        Outstanding outstanding(total);
        std::atomic<long> ids{nextId};
        std::function<void(int, int)> next = [&](int chain, int nth) {
            Call call = StormCall(shape, start, chain, nth);
            call.id = ids++;
            SubmitCall(
                *clients[0], call, shape.limitMs,
                [&, call](Ending ending) {
                    {
                        Call ended = call;
                        ended.endMs = Ms(Clock::now() - start).count();
                        std::lock_guard<std::mutex> lock(logMutex);
                        arrivals.push_back(ended);
                        endings.push_back(ending);
                    }
                    if (call.nth + 1 < shape.perThread) next(call.thread, call.nth + 1);
                    outstanding.Done();
                },
                *received);
        };
        for (int t = 0; t < shape.threads; ++t) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(shape.spreadMs * 1000 * t)));
            next(t, 0);
        }
        outstanding.Wait();
    } else {
        // Calls on schedule: one thread submits each at its time, in the order of their times.
        endings.assign(shape.calls.size(), Ending::CUT);
        for (std::size_t i = 0; i < arrivals.size(); ++i) arrivals[i].id = nextId + static_cast<long>(i);
        std::vector<std::size_t> order(shape.calls.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return shape.calls[a].atMs < shape.calls[b].atMs; });
        Outstanding outstanding(shape.calls.size());
        for (const std::size_t i : order) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(arrivals[i].atMs * 1000)));
            arrivals[i].atMs = Ms(Clock::now() - start).count();  // as it came
            SubmitCall(
                *clients[arrivals[i].endpoint], arrivals[i], shape.limitMs,
                [&endings, &outstanding, i](Ending ending) {
                    endings[i] = ending;
                    outstanding.Done();
                },
                *received);
        }
        outstanding.Wait();
    }
    clients.clear();
    return Tally(shape, endings, arrivals, overheads);
}
#endif

// The loopback round trip of a call answered at once on an idle connection (the median of 21), and
// what each call adds to the server's 5 ms on a busy one: 32 threads x 4 calls back to back on one
// connection, without a limit (the storm's waking of callers, on this machine as loaded as it is).
Overheads MeasureOverheads() {
    VexaTest::LocalHttpServer server;
    ServeDelays(server, 0, std::make_shared<Received>());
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
    const auto storm = [&](const char* name, double firstMs, double spreadMs = 0) {
        Shape shape{name, 1, 30, {}};
        shape.threads = 64;
        shape.perThread = 20;
        shape.stormServiceMs = 5;
        shape.firstServiceMs = firstMs;
        shape.spreadMs = spreadMs;
        shapes.push_back(shape);
    };
    storm("storm", 0);
    storm("storm-first-40ms", 40);
    storm("storm-first-100ms", 100);
    // The same after a slow first answer, the threads starting one after another over the limit
    // (one every 0.47 ms): the line fills from the first call on, and the first in it never has
    // the time an answer takes when the connection comes.
    storm("storm-first-40ms-spread", 40, 30.0 / 64);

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

    // A call every 100 ms for 30 s, 1000 ms limit, each answered in 5 ms or in 900 ms: one call in
    // `oneIn` slow at random (the same draw for every run), or as `slow(i)` says.
    const auto fastOrSlow = [&](const char* name, unsigned connections, const std::function<bool(int)>& slow) {
        Shape shape{name, connections, 1000, {}};
        for (int i = 0; i < 300; ++i) shape.calls.push_back({100.0 * i, slow(i) ? 900.0 : 5.0});
        shapes.push_back(shape);
    };
    const auto oneIn = [](unsigned n) {
        return [n, draw = std::uint32_t{12345}](int) mutable {
            draw = draw * 1103515245u + 12345u;
            return (draw >> 16) % n == 0;
        };
    };
    fastOrSlow("5-or-900ms-1-in-4-2-connections", 2, oneIn(4));
    fastOrSlow("5-or-900ms-1-in-4-1-connection", 1, oneIn(4));
    fastOrSlow("5-or-900ms-1-in-2-2-connections", 2, oneIn(2));
    fastOrSlow("5-or-900ms-1-in-2-1-connection", 1, oneIn(2));
    fastOrSlow("5-or-900ms-1-in-8-1-connection", 1, oneIn(8));
    // Slow answers in bursts: twenty of 5 ms, then five of 900 ms, over and over.
    fastOrSlow("5-or-900ms-bursts-1-connection", 1, [](int i) { return i % 25 >= 20; });
    {
        // Answer times that ramp from 20 ms to 900 ms over 15 s and back over the next 15 s.
        Shape shape{"answers-ramp-20-to-900ms-and-back", 1, 1000, {}};
        for (int i = 0; i < 300; ++i) {
            const double up = i < 150 ? i / 150.0 : (300 - i) / 150.0;
            shape.calls.push_back({100.0 * i, 20.0 + 880.0 * up});
        }
        shapes.push_back(shape);
    }
    {
        // A kind's answers shift: thirty of 5 ms and two of 2 s (3000 ms limit), then every answer
        // takes 300 ms; two threads of ten calls, each call in a scope of 1500 ms (the twenty
        // counted). Every call has time for its answer.
        Shape shape{"answers-shift-to-300ms", 1, 3000, {}};
        for (int i = 0; i < 32; ++i) shape.warmup.push_back({0, i == 15 || i == 31 ? 2000.0 : 5.0});
        shape.threads = 2;
        shape.perThread = 10;
        shape.stormServiceMs = 300;
        shape.stormScopeMs = 1500;
        shapes.push_back(shape);
    }

    // Calls of one kind with a scope of their own beside plain calls (1000 ms limit), on one
    // connection: a plain call and a scoped one every `everyMs`, both at once.
    const auto scopedBesidePlain = [&](const char* name, double answerMs, double everyMs, double scopeMs,
                                       double forMs) {
        Shape shape{name, 1, 1000, {}};
        for (int i = 0; i * everyMs < forMs; ++i) {
            shape.calls.push_back({everyMs * i, answerMs});
            Call scoped{everyMs * i, answerMs};
            scoped.scopeMs = scopeMs;
            shape.calls.push_back(scoped);
        }
        shapes.push_back(shape);
    };
    // More than the connection carries: 30 ms answers, each kind every 40 ms, 200 ms scopes.
    scopedBesidePlain("scoped-200ms-beside-plain-overload", 30, 40, 200, 24000);
    // A light load: 10 ms answers, each kind every 100 ms, 50 ms scopes.
    scopedBesidePlain("scoped-50ms-beside-plain-light", 10, 100, 50, 30000);
    {
        // More than four connections carry: 10 ms answers, a call every 2 ms for 3.2 s, 200 ms
        // limit (about 100 calls in flight at the peak).
        Shape shape{"overload-4-connections-every-2ms", 4, 200, {}};
        for (int i = 0; i < 1600; ++i) shape.calls.push_back({2.0 * i, 10});
        shapes.push_back(shape);
    }

    // Server-paced (see Shape::paced): the server, not the call, chooses how long an answer takes.
    {
        // Slow answers in bursts: the server answers twenty attempts in 5 ms, then five in 900 ms,
        // over and over; a call every 100 ms for 30 s, 1000 ms limit.
        Shape shape{"server-bursts-5-or-900ms-1-connection", 1, 1000, {}};
        shape.paced.assign(20, 5.0);
        shape.paced.insert(shape.paced.end(), 5, 900.0);
        for (std::size_t i = 0; i < 300; ++i) shape.calls.push_back({100.0 * i, shape.paced[i % shape.paced.size()]});
        shapes.push_back(shape);
    }
    {
        // Eighty kinds in rotation and one slow kind before them ("kind0"), a call every 8 ms, 300 ms
        // limit: the server answers every 81st attempt in 400 ms (the slow kind's place when every
        // call is sent), the others in 5 ms.
        static std::vector<std::string> kinds;
        if (kinds.empty())
            for (int k = 0; k <= 80; ++k) kinds.push_back("kind" + std::to_string(k));
        Shape shape{"server-80-kinds-and-a-slow-one-1-connection", 1, 300, {}};
        shape.paced.assign(kinds.size(), 5.0);
        shape.paced[0] = 400;
        for (std::size_t i = 0; i < 1000; ++i)
            shape.calls.push_back({8.0 * i, shape.paced[i % kinds.size()], kinds[i % kinds.size()].c_str()});
        shapes.push_back(shape);
    }
    return shapes;
}

}  // namespace

void Print(const Shape& shape, const char* suffix, const Result& result) {
    std::printf("shape %s%s served %ld cut %ld unsent %ld oracle %ld oracle-busy %ld lost %ld calls %ld", shape.name,
                suffix, result.served, result.cut, result.unsent, result.oracle, result.oracleBusy, result.lost,
                result.calls);
    if (shape.endpoints > 1) std::printf(" slow %ld", result.slowServed);
    if (shape.SlowKind()) std::printf(" slow-kind %ld", result.slowKindServed);
    if (shape.threads == 0 && shape.Scoped()) std::printf(" scoped %ld", result.scopedServed);
    if (*suffix != '\0') std::printf(" late %ld", result.late);
    if (shape.threads > 0)
        std::printf(" span %ld oracle-span %ld not-served-ms %ld", result.spanMs, result.oracleSpanMs,
                    result.notServedMs);
}

// Whether `name` is one of the comma-separated `names`.
static bool Named(const char* names, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* at = names;; ++at) {
        if (std::strncmp(at, name, length) == 0 && (at[length] == ',' || at[length] == '\0')) return true;
        at = std::strchr(at, ',');
        if (at == nullptr) return false;
    }
}

int main(int argc, char** argv) {
    const char* only = nullptr;
    const char* road = "";  // "threads", "async" or both
    std::size_t asyncPool = 0;  // 0: each shape's maxConnections
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--shape=", 8) == 0) only = argv[i] + 8;
        if (std::strncmp(argv[i], "--only=", 7) == 0) road = argv[i] + 7;
        if (std::strncmp(argv[i], "--async-pool=", 13) == 0) asyncPool = std::strtoul(argv[i] + 13, nullptr, 10);
        // The smoke run of every benchmark passes a Google Benchmark flag: one short shape shows
        // the program works, where every shape takes a quarter of an hour.
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0 && only == nullptr) only = "two-cuts-then-fast";
    }
    const Overheads overheads = MeasureOverheads();
    std::printf("overhead idle %.3f ms busy %.3f ms\n", overheads.idleMs, overheads.busyMs);
    for (const Shape& shape : Shapes()) {
        if (only != nullptr && !Named(only, shape.name)) continue;
#ifndef WAIT_SHAPES_SCOPES
        if (shape.Scoped()) continue;  // the tree has no call scopes
#endif
        if (std::strcmp(road, "async") != 0) {
#ifdef WAIT_SHAPES_ASYNC
            Print(shape, "", shape.Scoped() ? RunThroughClient(shape, overheads) : Run(shape, overheads));
#else
            Print(shape, "", Run(shape, overheads));
#endif
            std::printf("\n");
            std::fflush(stdout);
        }
#ifdef WAIT_SHAPES_ASYNC
        if (std::strcmp(road, "threads") != 0) {
            const std::size_t pool = asyncPool > 0 ? asyncPool : shape.connections;
            Print(shape, "@async", RunAsync(shape, overheads, pool));
            std::printf(" pool %zu\n", pool);
            std::fflush(stdout);
        }
#else
        (void)asyncPool;
#endif
    }
    return 0;
}
