// A seeded, randomised test of the whole stack: several threads make calls on JSON (Kestrin) and
// CBOR (SkyrellUlvar) clients against a local server, and one seed picks, for every call, how the
// server answers (at once, late, past the deadline, chunked or dripping, a dropped connection, a
// body cut short, unparsable or oversized, 5xx, 429 and 4xx errors, redirects), how a host part
// misbehaves (throws, runs out of memory, answers null, blocks, cancels its thread; the parts are
// the credentials and endpoint providers, the retry strategy, a host transport, the response-stream
// factory, the request's handlers, the log system and telemetry) and whether a client is destroyed
// while calls are in flight. It also picks the road of each call: the plain operation, its Callable
// or Async form (on an executor that may be full, refuse, throw, run the call inline, drop it, or
// have its pool thread cancelled by a part) or a walk over a listing's pages or items (one page
// answered as the server choice says); whether a client is destroyed with calls queued on it; and
// whether the call is made inside a scope of its own (a deadline, a cancellation triggered from
// another thread at a random moment, or both), calls queued on a client about to be destroyed
// included; whether an asynchronous call's handler blocks; and one client's credentials come from a
// profile's credentials command, a process that takes a while and answers credentials that soon
// need a refresh. Half the rounds open with a storm on one connection after a slow first answer,
// some of whose calls must be answered.
//
// After every call: the process lives, the call ended once (an Async call's handler ran once), with
// success or with an error naming the misbehaving part, the executor, the server or the client's
// shutdown; a successful body is the call's own (each call's tag comes back in its answer, a walk's
// pages in order); the call ended within a bound of its deadlines; every span it opened was ended
// once, with a status, whether it returned or was left by a forced unwind; no handler of the call
// runs, and no request of it reaches the server, well after it ended (none at all when the executor
// did not run it); a client's destruction, and the executor's, ended in bounded time. A round that
// hangs is reported with its seed and the process ends. Leaks are the address sanitizer's to find
// (the asan build), races the thread sanitizer's (the tsan build).
//
// The seed replays the choices of every call, not the threads' interleaving: a failure that
// depends on the schedule may need a few replays. Settings (environment):
//   VEXA_SIM_SEED=N       run the one seed N (the replay command printed on a failure sets it)
//   VEXA_SIM_SEEDS=N      run N seeds (default 16), from VEXA_SIM_FIRST_SEED (default: random)
//   VEXA_SIM_ENABLE=a,b   turn fault classes on, VEXA_SIM_DISABLE=a,b turn them off (see kClasses)
//   VEXA_SIM_VERBOSE=1    print every call's plan and how it ended

#include <gtest/gtest.h>

#include "LocalHttpServer.h"
#include "TempFile.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/telemetry/Meter.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/telemetry/Tracer.h>
#include <vexa/core/telemetry/TracingSpan.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/LogSystemInterface.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/core/endpoint/EndpointProviderBase.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/KestrinEndpointProvider.h>
#include <vexa/kestrin/model/GetEnvironmentRequest.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>
#include <vexa/skyrellulvar/SkyrellUlvarClient.h>
#include <vexa/skyrellulvar/SkyrellUlvarEndpointProvider.h>
#include <vexa/skyrellulvar/model/GetAccessProfileRequest.h>
#include <vexa/skyrellulvar/model/ListAccessProfilesRequest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// --- fault classes ---------------------------------------------------------------------------------

// Each class of misbehaviour has a switch (VEXA_SIM_ENABLE / VEXA_SIM_DISABLE). Two are off by
// default. null-client-when-queued asks a null client of every call ended NOT_INITIALIZED by its
// client's destruction, which is stricter than the library's promise: a call the executor started
// just before the shutdown passes the client's gate and is refused by the operation itself, with the
// client (still there until its handler returns) handed to the handler. A cancellation from another
// thread at any moment (cancel-anywhere) unwinds through this test's own frames at points where
// nothing clears the address sanitizer's stack marks first, which the sanitizer then reports as its
// own overflow: run it in the thread-sanitizer build (VEXA_SIM_ENABLE=cancel-anywhere).
struct FaultClass {
    const char* name;
    bool onByDefault;
    const char* what;
};
const FaultClass kClasses[] = {
    {"server", true,
     "late, chunked and dripping answers, answers past the deadline, dropped connections, cut, unparsable and oversized "
     "bodies, 5xx, 429, 4xx, redirects (followed, then dropped, off the host, looping)"},
    {"part-throw", true,
     "a part throws: the credentials provider, retry strategy, endpoint provider, response-stream factory, or the "
     "request's signed, retry, headers-received or data-received handler"},
    {"part-oom", true,
     "the credentials provider, retry strategy, endpoint provider, response-stream factory or data-received handler "
     "throws std::bad_alloc"},
    {"part-null", true,
     "the response-stream factory answers null, the endpoint provider no endpoint, the continue handler false"},
    {"part-block", true, "the credentials provider blocks briefly"},
    {"cancel-in-part", true, "the thread is cancelled inside the credentials provider or the retry strategy"},
    {"destroy", true, "a client is destroyed while calls are in flight"},
    {"host-transport", true,
     "one client's HTTP client is the host's, decorating the built-in one: it throws, runs out of memory, answers null "
     "or answers a response made for another call's request (with the part classes above)"},
    {"log-throw", true, "half the rounds log through a log system that throws from every other log call and Flush"},
    {"cancel-in-transfer", true, "the thread is cancelled inside the data-received handler, within the transfer"},
    {"throwing-stream", true, "the response stream has exceptions enabled"},
    {"meter-throw", true, "the meter provider throws (a metrics backend restarting): the call runs without metrics"},
    {"spans-end", true,
     "every span a call opened has been ended once, with a status, when the call ends: returned, ended asynchronously or "
     "left by a forced unwind"},
    {"async", true,
     "calls made through the Callable and Async forms, run on the clients' executor; the call ends through its future or "
     "its handler"},
    {"executor", true,
     "the executor misbehaves for an asynchronous call: its queue is full (a pool of one), it refuses, throws, runs the "
     "call inline on the caller's thread or drops it without running it"},
    {"cancel-pool-thread", true,
     "an asynchronous call's part cancels the pool thread running it (with cancel-in-part or cancel-in-transfer)"},
    {"walk", true,
     "walks over the pages or the items of a listing: one page answered as the server class picks, some walks bounded by "
     "a page limit, some pages answering the token they were sent"},
    {"destroy-queued", true, "a client is destroyed just after asynchronous calls were queued on it (with destroy)"},
    {"destroy-mid-walk", true,
     "a walk destroys its client (and puts a fresh one in its place) after its first page, and goes on (with destroy)"},
    {"executor-throws-after-queueing", true,
     "the executor queues the asynchronous call and then throws (with executor): the call ends once, refused by the "
     "throw or run by the pool thread, whichever claims it first"},
    {"null-client-when-queued", false,
     "an Async call still queued when its client was destroyed is handed a null client with its NOT_INITIALIZED "
     "ending"},
    {"call-scope", true,
     "a call made inside a scope of its own: a deadline, a cancellation another thread triggers at a random moment "
     "(before, during or after the call), or both; the call may end with the cancellation's or the deadline's error"},
    {"credentials-command", true,
     "one client (slot 3) takes its credentials from a profile's credentials command, which sleeps a moment and answers "
     "credentials due for a refresh within a second or two, so that calls wait for it and their scopes end them there"},
    {"handler-block", true,
     "an Async call's handler blocks for longer than the core's grace before it starts another thread to end queued "
     "calls"},
    {"cold-start", true,
     "half the rounds open with a storm after a slow first answer on a client of one connection: six callers, one "
     "starting every sixth of the limit, two calls each, the first answered past its deadline and the others in 300 "
     "ms; some of them are answered (a line that stays cold after a cut answers none)"},
    {"cancel-anywhere", false,
     "another thread cancels a calling thread at a random moment of its call, acted on at the next cancellation point "
     "(the connection wait, curl's wait, the retry delay); clients are then not destroyed mid-call"},
};

std::set<std::string> SplitList(const char* text) {
    std::set<std::string> names;
    std::string current;
    for (const char* c = text ? text : ""; ; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!current.empty()) names.insert(current);
            current.clear();
            if (*c == '\0') break;
        } else {
            current += *c;
        }
    }
    return names;
}

std::set<std::string> EnabledClasses() {
    const std::set<std::string> on = SplitList(std::getenv("VEXA_SIM_ENABLE"));
    const std::set<std::string> off = SplitList(std::getenv("VEXA_SIM_DISABLE"));
    std::set<std::string> enabled;
    for (const FaultClass& c : kClasses)
        if ((c.onByDefault || on.count(c.name)) && !off.count(c.name)) enabled.insert(c.name);
    return enabled;
}

// --- what one call does ----------------------------------------------------------------------------

enum class Server {
    Ok, Late, Chunked, Dripping, PastDeadline, Drop, CutBody, Garbage, TooLarge, Error500, Unavailable503Once,
    Throttled429Once, Error400, Redirect, RedirectThenDrop, RedirectAway, RedirectLoop,
    SameToken,  // a page of a walk answers the token it was sent (walks only)
};
struct ServerChoice {
    Server server;
    const char* name;
    int weight;  // how often the seed picks it, against the others' weights
};
const ServerChoice kServerChoices[] = {
    {Server::Ok, "ok", 30},           {Server::Late, "late", 12},
    {Server::Chunked, "chunked", 5},  {Server::Dripping, "dripping", 3},
    {Server::PastDeadline, "past-deadline", 4},
    {Server::Drop, "drop", 6},        {Server::CutBody, "cut-body", 6},
    {Server::Garbage, "garbage", 4},  {Server::TooLarge, "too-large", 4},
    {Server::Error500, "500", 5},     {Server::Unavailable503Once, "503-once", 4},
    {Server::Throttled429Once, "429-once", 3},
    {Server::Error400, "400", 5},     {Server::Redirect, "redirect", 4},
    {Server::RedirectThenDrop, "redirect-then-drop", 2},
    {Server::RedirectAway, "redirect-away", 2},
    {Server::RedirectLoop, "redirect-loop", 2},
};
const char* ServerName(Server server) {
    for (const ServerChoice& choice : kServerChoices)
        if (choice.server == server) return choice.name;
    return server == Server::SameToken ? "same-token" : "?";
}

// How a call is made: the plain operation, its Callable or Async form, or a walk over a listing's
// pages or items.
enum class Road { Sync, Callable, Async, WalkPages, WalkItems };
const char* const kRoadNames[] = {"sync", "callable", "async", "walk-pages", "walk-items"};

// What the executor does with an asynchronous call.
enum class Exec { Pool, Tight, Refuse, Throw, ThrowAfterQueue, Inline, Drop };
const char* const kExecNames[] = {"pool", "tight-pool", "refuse", "throw", "throw-after-queue", "inline", "drop"};

enum class Part {
    None,
    CredentialsThrow, CredentialsOom, CredentialsBlock, CredentialsCancel,
    RetryThrow, RetryOom, RetryCancel,
    FactoryThrow, FactoryOom, FactoryNull, FactoryThrowingStream,
    DataThrow, DataOom, DataCancel,
    TransportThrow, TransportOom, TransportNull, TransportStale,
    EndpointThrow, EndpointOom, EndpointNull,
    SignedThrow, RetryHandlerThrow, HeadersThrow, ContinueNo,
    MeterThrow,
};
const char* const kPartNames[] = {"none",
                                  "credentials-throw", "credentials-oom", "credentials-block", "credentials-cancel",
                                  "retry-throw", "retry-oom", "retry-cancel",
                                  "factory-throw", "factory-oom", "factory-null", "factory-throwing-stream",
                                  "data-throw", "data-oom", "data-cancel",
                                  "transport-throw", "transport-oom", "transport-null", "transport-stale",
                                  "endpoint-throw", "endpoint-oom", "endpoint-null",
                                  "signed-handler-throw", "retry-handler-throw", "headers-handler-throw", "continue-no",
                                  "meter-throw"};

struct Plan {
    std::string tag;
    // Which client: 0, 1 Kestrin; 2, 3 SkyrellUlvar. 1 and 3 share one HTTP client; 0 has the host's
    // own (HostTransport) when the class is on.
    int slot = 0;
    Server server = Server::Ok;
    Part part = Part::None;
    milliseconds late{0};
    bool ownStream = false;  // the request has a response-stream factory answering a string stream
    Road road = Road::Sync;
    Exec exec = Exec::Pool;  // asynchronous roads
    // Walks: the pages the listing has, the one the server choice answers (the others are
    // answered at once) and the walk's bound of pages (0: the default).
    int pages = 1;
    int oddPage = 0;
    int maxPages = 0;
    bool destroyMidWalk = false;  // the walk destroys its client after the first page and goes on
    // The call's own scope: a deadline `scopeIn` from the call's start, a cancellation triggered
    // `scopeIn` after it, both, or none.
    enum class Scope { None, Deadline, Cancel, Both } scope = Scope::None;
    milliseconds scopeIn{0};
    bool blockingHandler = false;  // an Async call's handler blocks (kHandlerBlock) once it has the outcome

    std::string Describe() const {
        std::string text = tag + " slot " + std::to_string(slot) + " " + kRoadNames[static_cast<int>(road)];
        if (Async()) text += std::string(" executor ") + kExecNames[static_cast<int>(exec)];
        if (Walks())
            text += " pages " + std::to_string(pages) + " odd page " + std::to_string(oddPage) +
                    (maxPages ? " max pages " + std::to_string(maxPages) : "") + (destroyMidWalk ? " destroyed mid-walk" : "");
        static const char* const scopes[] = {"", " deadline", " cancelled", " deadline and cancelled"};
        if (scope != Scope::None) text += std::string(" scope") + scopes[static_cast<int>(scope)] + " at " +
                                          std::to_string(scopeIn.count()) + " ms";
        return text + " server " + ServerName(server) + " part " + kPartNames[static_cast<int>(part)] +
               (ownStream ? " own-stream" : "") + (blockingHandler ? " blocking-handler" : "");
    }
    bool Cancels() const { return part == Part::CredentialsCancel || part == Part::RetryCancel || part == Part::DataCancel; }
    bool Async() const { return road == Road::Callable || road == Road::Async; }
    bool Walks() const { return road == Road::WalkPages || road == Road::WalkItems; }
    // Whether the call's own thread is the one a cancelling part cancels.
    bool CancelsCaller() const { return Cancels() && (!Async() || exec == Exec::Inline); }
    // Whether the executor ends the call without running it: nothing of it may reach the server.
    bool Unsent() const {
        return Async() && (exec == Exec::Refuse || exec == Exec::Throw || exec == Exec::ThrowAfterQueue || exec == Exec::Drop);
    }
};

// Settings of every client: short deadlines keep a round short.
constexpr std::int64_t kAttemptLimitMs = 1000;        // httpRequestTimeoutMs
constexpr std::int64_t kShutdownLimitMs = 300;        // clientShutdownTimeoutMs
constexpr long kMaxAttempts = 2;
constexpr std::size_t kMaxBodyBytes = 2048;          // maxResponseBodyBytes
constexpr unsigned kMaxRedirects = 3;
constexpr milliseconds kBlock{30};                    // how long a blocking part blocks
constexpr milliseconds kHandlerBlock{150};            // how long a blocking handler blocks
constexpr int kCommandSlot = 3;                       // the client whose credentials come from a command
constexpr milliseconds kPastDeadline{kAttemptLimitMs + 400};
// What a sanitizer build and a busy machine may add to a call's or a destruction's deadlines.
constexpr milliseconds kSlack{2500};
constexpr milliseconds kCallBound{kMaxAttempts * kAttemptLimitMs + kShutdownLimitMs + 30 + kSlack.count()};
constexpr milliseconds kShutdownBound{kShutdownLimitMs + kSlack.count()};
constexpr std::chrono::seconds kRoundBound{90};
// How long after its call ended a request may still reach the server (it was sent before the end,
// and a busy machine delays the server's reading it).
constexpr milliseconds kLateRequest{1500};

// The plan of the call running on this thread, read by the host parts.
thread_local const Plan* t_plan = nullptr;

Part CurrentPart() { return t_plan ? t_plan->part : Part::None; }

// Cancels the calling thread: here and now (a forced unwind through the SDK's frames), or, where the
// SDK holds cancellation back (inside a transfer, whose curl frames cannot be unwound), as soon as
// the part has returned, at the SDK's next safe point.
void CancelThisThread() {
    // A forced unwind skips the epilogues that give the address sanitizer's stack marks back: clear
    // the marks of every frame it will leave, so that the sanitizer does not flag its own later use
    // of that stack.
#if defined(__SANITIZE_ADDRESS__)
    __asan_handle_no_return();
#endif
    pthread_cancel(pthread_self());
    pthread_testcancel();
}

// Throws or cancels as the call's plan says, for a part whose faults are the three given.
void Misbehave(Part throws, Part oom, Part cancels) {
    const Part part = CurrentPart();
    if (part == Part::None) return;
    if (part == throws) throw std::runtime_error("host part failure");
    if (part == oom) throw std::bad_alloc();
    if (part == cancels) CancelThisThread();
}

class SimCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        if (CurrentPart() == Part::CredentialsBlock) std::this_thread::sleep_for(kBlock);
        Misbehave(Part::CredentialsThrow, Part::CredentialsOom, Part::CredentialsCancel);
        return Vexa::Auth::VexaCredentials("AKIDSIM", "sim-secret");
    }
};

class SimRetries : public Vexa::Client::StandardRetryStrategy {
public:
    SimRetries() : StandardRetryStrategy(Options()) {}
    bool ShouldRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>& error, long attempted) const override {
        Misbehave(Part::RetryThrow, Part::RetryOom, Part::RetryCancel);
        return StandardRetryStrategy::ShouldRetry(error, attempted);
    }
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>&, long) const override {
        return 5;
    }

private:
    static Vexa::Client::StandardRetryOptions Options() {
        Vexa::Client::StandardRetryOptions options;
        options.maxAttempts = kMaxAttempts;
        return options;
    }
};

// The service's own endpoint provider, misbehaving as the call's plan says.
template <typename PROVIDER>
class SimEndpoints : public PROVIDER {
public:
    Vexa::Endpoint::ResolveEndpointOutcome ResolveEndpoint(const Vexa::Endpoint::EndpointParameters& parameters) const override {
        const Part part = CurrentPart();
        if (part == Part::EndpointThrow) throw std::runtime_error("host endpoint provider failure");
        if (part == Part::EndpointOom) throw std::bad_alloc();
        if (part == Part::EndpointNull) return Vexa::Endpoint::ResolveEndpointOutcome();
        return PROVIDER::ResolveEndpoint(parameters);
    }
};

// Telemetry of the host's: spans that remember the call that opened them and how they were ended,
// and a meter provider that throws when the call's plan says so.
namespace Tracing = trellic::components::tracing;

class SimSpan : public Tracing::TracingSpan {
public:
    SimSpan(std::string name, std::string tag) : TracingSpan(std::move(name)), tag(std::move(tag)) {}
    void EmitEvent(std::string, const Tracing::Attributes&) override {}
    void SetAttribute(std::string, std::string) override {}
    void SetStatus(Tracing::SpanStatus value) override { status = static_cast<int>(value); }
    void End() override { ++ends; }

    const std::string tag;
    std::atomic<int> ends{0};
    std::atomic<int> status{0};
};

// Every span opened, by the tag of the call that opened it.
class SpanBook {
public:
    void Add(const std::shared_ptr<SimSpan>& span) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_spans[span->tag].push_back(span);
    }
    // "" when every span of the call was ended once with a status; forgets them.
    std::string Check(const std::string& tag) {
        std::vector<std::shared_ptr<SimSpan>> spans;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            spans = std::move(m_spans[tag]);
            m_spans.erase(tag);
        }
        for (const auto& span : spans) {
            if (span->ends.load() != 1)
                return "the span " + span->GetName() + " was ended " + std::to_string(span->ends.load()) + " times";
            if (span->status.load() == static_cast<int>(Tracing::SpanStatus::UNSET))
                return "the span " + span->GetName() + " was ended without a status";
        }
        return "";
    }

    // The spans of calls not checked yet (each call's are checked when it ends): what is wrong with them.
    std::vector<std::string> CheckRest() {
        std::vector<std::string> tags;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& spans : m_spans) tags.push_back(spans.first);
        }
        std::vector<std::string> failures;
        for (const std::string& tag : tags) {
            const std::string failure = Check(tag);
            if (!failure.empty()) failures.push_back(failure + " [" + (tag.empty() ? "no call" : tag) + "]");
        }
        return failures;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::shared_ptr<SimSpan>>> m_spans;
};

class SimTracer : public Tracing::Tracer {
public:
    explicit SimTracer(std::shared_ptr<SpanBook> book) : m_book(std::move(book)) {}
    std::shared_ptr<Tracing::TracingSpan> CreateSpan(std::string name, const Tracing::Attributes&,
                                                     Tracing::SpanKind) const override {
        auto span = std::make_shared<SimSpan>(std::move(name), t_plan ? t_plan->tag : std::string());
        m_book->Add(span);
        return span;
    }

private:
    const std::shared_ptr<SpanBook> m_book;
};

class SimTracerProvider : public Tracing::TracerProvider {
public:
    explicit SimTracerProvider(std::shared_ptr<SpanBook> book) : m_book(std::move(book)) {}
    std::shared_ptr<Tracing::Tracer> GetTracer(std::string, const Tracing::Attributes&) override {
        return std::make_shared<SimTracer>(m_book);
    }

private:
    const std::shared_ptr<SpanBook> m_book;
};

class SimInstrument : public Tracing::MonitoringInstrument {
public:
    void Record(double, Tracing::Attributes) override {}
};

class SimMeter : public Tracing::Meter {
public:
    std::unique_ptr<Tracing::MonitoringInstrument> CreateCounter(std::string, std::string, std::string) const override {
        return std::make_unique<SimInstrument>();
    }
    std::unique_ptr<Tracing::MonitoringInstrument> CreateGauge(std::string, std::string, std::string) const override {
        return std::make_unique<SimInstrument>();
    }
    std::unique_ptr<Tracing::MonitoringInstrument> CreateHistogram(std::string, std::string, std::string) const override {
        return std::make_unique<SimInstrument>();
    }
};

class SimMeterProvider : public Tracing::MeterProvider {
public:
    std::shared_ptr<Tracing::Meter> GetMeter(std::string, const Tracing::Attributes&) override {
        if (CurrentPart() == Part::MeterThrow) throw std::runtime_error("metrics backend restarting");
        return std::make_shared<SimMeter>();
    }
};

// A host's HTTP client decorating the built-in one, misbehaving as the call's plan says.
class HostTransport : public Vexa::Http::HttpClient {
public:
    explicit HostTransport(const Vexa::Client::ClientConfiguration& configuration)
        : m_inner(Vexa::Http::CreateHttpClient(configuration)) {}
    std::shared_ptr<Vexa::Http::HttpResponse> MakeRequest(const std::shared_ptr<Vexa::Http::HttpRequest>& request) const override {
        const Part part = CurrentPart();
        if (part == Part::TransportThrow) throw std::runtime_error("host transport failure");
        if (part == Part::TransportOom) throw std::bad_alloc();
        if (part == Part::TransportNull) return nullptr;
        std::shared_ptr<Vexa::Http::HttpRequest> other;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            other = m_last;
            m_last = request;
        }
        auto response = m_inner->MakeRequest(request);
        if (part != Part::TransportStale) return response;
        // The answer of another call (a stale request, or one made up), with a body of its own.
        if (!other) other = std::make_shared<Vexa::Http::HttpRequest>(Vexa::Http::URI("http://127.0.0.1:9/other"),
                                                                      Vexa::Http::HttpMethod::HTTP_GET);
        auto stale = std::make_shared<Vexa::Http::HttpResponse>(other);
        stale->SetResponseCode(200);
        stale->GetResponseBody() << R"({"environmentId":"simtag99999999","name":"simtag99999999"})";
        return stale;
    }
    void WakeTransfersInFlight() override { m_inner->WakeTransfersInFlight(); }

private:
    const std::shared_ptr<Vexa::Http::HttpClient> m_inner;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<Vexa::Http::HttpRequest> m_last;
};

// The executor of every client: it runs an asynchronous call on a pool thread with the call's plan
// (the host parts read it there too), or misbehaves as the plan says.
class SimExecutor : public Vexa::Utils::Threading::Executor {
public:
    bool Submit(std::function<void()>&& task) override {
        const Plan plan = t_plan ? *t_plan : Plan();
        auto planned = [plan, task = std::move(task)]() {
            struct Scope {
                const Plan* previous = t_plan;
                ~Scope() { t_plan = previous; }
            } scope;
            t_plan = &plan;
            task();
        };
        switch (plan.exec) {
            case Exec::Refuse: return false;
            case Exec::Throw: throw std::runtime_error("host executor failure");
            case Exec::ThrowAfterQueue:
                m_pool.Submit(std::move(planned));
                throw std::runtime_error("host executor failure after queueing the task");
            case Exec::Inline: planned(); return true;
            case Exec::Drop: return true;  // the task goes with `planned`, unrun
            case Exec::Tight: return m_tight.Submit(std::move(planned));
            case Exec::Pool: break;
        }
        return m_pool.Submit(std::move(planned));
    }

private:
    // Room for every thread's call and a destruction's burst at once; the tight pool runs one call
    // and holds one more, and refuses the rest.
    Vexa::Utils::Threading::DefaultExecutor m_pool{12, 64};
    Vexa::Utils::Threading::DefaultExecutor m_tight{1, 1};
};

// A log system that throws from every other log call and from Flush: a side channel whose
// failures change no call's outcome.
class ThrowingLog : public Vexa::Utils::Logging::LogSystemInterface {
public:
    Vexa::Utils::Logging::LogLevel GetLogLevel() const override { return Vexa::Utils::Logging::LogLevel::Debug; }
    void Log(Vexa::Utils::Logging::LogLevel, const char*, const char*, ...) override { Maybe(); }
    void vaLog(Vexa::Utils::Logging::LogLevel, const char*, const char*, va_list) override { Maybe(); }
    void LogStream(Vexa::Utils::Logging::LogLevel, const char*, const std::ostringstream&) override { Maybe(); }
    void Flush() override { throw std::runtime_error("log flush failure"); }

private:
    void Maybe() {
        if (++m_calls % 2 == 0) throw std::runtime_error("log failure");
    }
    std::atomic<unsigned> m_calls{0};
};

// --- the server ------------------------------------------------------------------------------------

constexpr char kTagPrefix[] = "simtag";
constexpr std::size_t kTagLength = 14;  // "simtag" and 8 digits

std::string FindTag(const std::string& text) {
    const std::size_t at = text.find(kTagPrefix);
    return at == std::string::npos || text.size() < at + kTagLength ? "" : text.substr(at, kTagLength);
}

// The answer of a call that succeeds: its tag comes back in the result.
VexaTest::Response Served(bool cbor, const std::string& tag) {
    if (!cbor) return VexaTest::Response::Json(200, R"({"environmentId":")" + tag + R"(","name":")" + tag + R"("})");
    // {"accessProfile": {"profileId": tag}}
    return VexaTest::Response::Cbor(200, std::string("\xA1\x6D") + "accessProfile" + "\xA1\x69" + "profileId" + "\x6E" + tag);
}

// A walk's page tokens name the call and the page: the tag, "p" and the page's index.
std::string PageToken(const std::string& tag, int page) { return tag + "p" + std::to_string(page); }

// The page a walk's request asks for (0 when the text names none).
int PageOf(const std::string& text, const std::string& tag) {
    const std::size_t at = text.find(tag + "p");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + tag.size() + 1);
}

std::string CborText(const std::string& text) {  // shorter than 256 bytes
    std::string head(1, static_cast<char>(0x60 + text.size()));
    if (text.size() >= 24) head = std::string("\x78") + static_cast<char>(text.size());
    return head + text;
}

// A page of a walk: one item, named by the page's token, and the next page's token (none on the
// last page; the token it was sent when the plan says so).
VexaTest::Response Page(bool cbor, const Plan& plan, int page) {
    const std::string item = PageToken(plan.tag, page);
    std::string next = page + 1 < plan.pages ? PageToken(plan.tag, page + 1) : "";
    if (plan.server == Server::SameToken && page == plan.oddPage) next = item;
    if (!cbor) {
        std::string body = R"({"items":[{"environmentId":")" + item + R"(","name":")" + item + R"("}])";
        if (!next.empty()) body += R"(,"nextToken":")" + next + '"';
        return VexaTest::Response::Json(200, body + "}");
    }
    // {"items": [{"profileId": item}], "nextToken": next}
    std::string body = next.empty() ? "\xA1" : "\xA2";
    body += CborText("items") + "\x81\xA1" + CborText("profileId") + CborText(item);
    if (!next.empty()) body += CborText("nextToken") + CborText(next);
    return VexaTest::Response::Cbor(200, body);
}

class SimServer {
public:
    SimServer() {
        m_server.SetRecording(false);
        m_server.SetHandler([this](const VexaTest::RecordedRequest& request) { return Answer(request); });
    }
    std::string BaseUrl() const { return m_server.BaseUrl(); }
    void Expect(const Plan& plan) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_plans[plan.tag] = {plan, 0};
    }
    // The call of the tag has returned or unwound: a request of it arriving well after that is a
    // call that went on after it ended.
    void Ended(const std::string& tag) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_endedAt[tag] = Clock::now();
    }
    std::vector<std::string> Strays() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_strays;
    }
    // How many requests of the call of the tag have arrived.
    int Requests(const std::string& tag) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_plans.find(tag);
        return found == m_plans.end() ? 0 : found->second.second;
    }

private:
    VexaTest::Response Answer(const VexaTest::RecordedRequest& request) {
        const std::string tag = FindTag(request.target).empty() ? FindTag(request.body) : FindTag(request.target);
        Plan plan;
        int attempt = 0;
        int page = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_plans.find(tag);
            if (found == m_plans.end()) {
                m_strays.push_back(request.method + " " + request.target);
                return VexaTest::Response::Empty(404);
            }
            plan = found->second.first;
            ++found->second.second;
            if (plan.Walks()) page = PageOf(request.target + request.body, tag);
            attempt = ++m_attempts[{tag, page}];
            const auto ended = m_endedAt.find(tag);
            if (ended != m_endedAt.end() && Clock::now() - ended->second > kLateRequest)
                m_strays.push_back("a request of " + plan.Describe() + " arrived " +
                                   std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - ended->second).count()) +
                                   " ms after its call ended: " + request.method + " " + request.target);
        }
        const bool cbor = plan.slot >= 2;
        const bool redirected = request.target.find("hop=1") != std::string::npos;
        // A walk's pages are answered at once but its odd one.
        const Server server = plan.Walks() && page != plan.oddPage ? Server::Ok : plan.server;
        const auto Served = [&](bool cbor, const std::string& tag) {
            return plan.Walks() ? Page(cbor, plan, page) : ::Served(cbor, tag);
        };
        switch (server) {
            case Server::Ok: case Server::SameToken: return Served(cbor, tag);
            case Server::Late: return Served(cbor, tag).WithDelay(plan.late);
            case Server::Chunked: return Served(cbor, tag).Chunked();
            case Server::Dripping: return Served(cbor, tag).Dripping(milliseconds(2));
            case Server::Garbage: {
                VexaTest::Response served = Served(cbor, tag);
                served.body.resize(plan.Walks() ? served.body.size() / 2 : served.body.size() - kTagLength - 2);
                return served;
            }
            case Server::TooLarge: {
                VexaTest::Response served = Served(cbor, tag);
                served.body.append(2 * kMaxBodyBytes, ' ');
                return served;
            }
            case Server::Throttled429Once: return attempt == 1 ? ErrorAnswer(cbor, 429) : Served(cbor, tag);
            case Server::RedirectThenDrop:
                if (redirected) return VexaTest::Response::Drop();
                return RedirectTo(request.target, "hop=1");
            case Server::RedirectAway:
                return VexaTest::Response::Empty(307).WithHeader("location", "http://127.0.0.2:9" + request.target);
            case Server::RedirectLoop: return RedirectTo(request.target, "loop=" + std::to_string(attempt));
            case Server::PastDeadline: return Served(cbor, tag).WithDelay(kPastDeadline);
            case Server::Drop: return VexaTest::Response::Drop();
            case Server::CutBody: {
                VexaTest::Response served = Served(cbor, tag);
                const std::size_t half = served.body.size() / 2;
                return std::move(served).CutAt(half);
            }
            case Server::Error500: return ErrorAnswer(cbor, 500);
            case Server::Unavailable503Once: return attempt == 1 ? ErrorAnswer(cbor, 503) : Served(cbor, tag);
            case Server::Error400: return ErrorAnswer(cbor, 400);
            case Server::Redirect:
                if (redirected) return Served(cbor, tag);
                return RedirectTo(request.target, "hop=1");
        }
        return Served(cbor, tag);
    }
    static VexaTest::Response RedirectTo(const std::string& target, const std::string& pair) {
        return VexaTest::Response::Empty(307).WithHeader(
            "location", target + (target.find('?') == std::string::npos ? "?" : "&") + pair);
    }
    static VexaTest::Response ErrorAnswer(bool cbor, int status) {
        if (cbor) return VexaTest::Response::Cbor(status, "\xA0");
        return VexaTest::Response::Json(status, "{}");
    }

    VexaTest::LocalHttpServer m_server;
    std::mutex m_mutex;
    std::map<std::string, std::pair<Plan, int>> m_plans;  // each call's plan and requests
    std::map<std::pair<std::string, int>, int> m_attempts;  // attempts by call and page
    std::map<std::string, Clock::time_point> m_endedAt;
    std::vector<std::string> m_strays;
};

// --- clients and their destruction while in flight -------------------------------------------------

// One client, and what lets a thread destroy it while other threads' calls are in flight: a call
// counts as starting until it has been signed (it is then in flight, inside the client) or has
// ended; a destruction waits for no call to be starting and lets none start.
struct Slot {
    std::unique_ptr<Vexa::Kestrin::KestrinClient> kestrin;
    std::unique_ptr<Vexa::SkyrellUlvar::SkyrellUlvarClient> skyrell;
    std::mutex mutex;
    std::condition_variable changed;
    int starting = 0;
    bool closing = false;
    std::atomic<bool> destroyed{false};

    // False once the client is being destroyed.
    bool Enter() {
        const std::lock_guard<std::mutex> lock(mutex);
        if (closing) return false;
        ++starting;
        return true;
    }
    void Leave() {
        const std::lock_guard<std::mutex> lock(mutex);
        --starting;
        changed.notify_all();
    }
    // Destroys the client, unless another thread does; answers how long the destruction took
    // (nothing when another thread destroys it).
    std::optional<milliseconds> Destroy() {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (closing) return std::nullopt;
            closing = true;
            changed.wait(lock, [this] { return starting == 0; });
        }
        destroyed = true;
        const auto start = Clock::now();
        kestrin.reset();
        skyrell.reset();
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }
};

// Holds a call as starting until it is signed or ends, whichever comes first (its destructor runs
// on a forced unwind too).
class StartingHold {
public:
    explicit StartingHold(std::shared_ptr<Slot> slot) : m_slot(std::move(slot)) {}
    ~StartingHold() { Release(); }
    void Release() {
        if (!m_released.exchange(true)) m_slot->Leave();
    }
    // Holds the call as starting again (a walk's next page); false when the client is being destroyed.
    bool Rearm() {
        Release();
        if (!m_slot->Enter()) return false;
        m_released = false;
        return true;
    }

private:
    const std::shared_ptr<Slot> m_slot;
    std::atomic<bool> m_released{false};
};

// --- a round ---------------------------------------------------------------------------------------

struct Ending {
    bool success = false;
    bool escaped = false;  // an exception left the operation
    std::string message;
    int status = 0;
    std::string body;  // the tag the result holds
    std::optional<std::string> verdict;  // judged already (a walk, an asynchronous call lost): "" when allowed
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A call's own deadline ended it: before an attempt, or by cutting the attempt (or its lookup) at
// it; never before it.
bool IsDeadlineEnding(const std::string& message) { return StartsWith(message, "The call's deadline passed"); }

// The message of the part that misbehaved, or "" for a part whose misbehaviour ends no call.
const char* PartMessage(Part part) {
    switch (part) {
        case Part::CredentialsThrow: return "The credentials provider threw an exception";
        case Part::RetryThrow: return "The retry strategy threw an exception";
        case Part::FactoryThrow: return "The response stream factory threw an exception";
        case Part::DataThrow: return "A handler or stream of the request threw an exception";
        case Part::CredentialsOom:
        case Part::RetryOom:
        case Part::FactoryOom:
        case Part::DataOom: return "Out of memory during the call";
        case Part::FactoryThrowingStream: return "The response stream";
        case Part::TransportThrow: return "The HTTP client threw an exception";
        case Part::TransportOom: return "Out of memory during the call";
        case Part::TransportNull: return "The HTTP client answered no response";
        case Part::TransportStale: return "The HTTP client answered with a response to another request";
        case Part::EndpointThrow: return "The endpoint provider threw an exception";
        case Part::EndpointOom: return "Out of memory during the call";
        case Part::EndpointNull: return "The endpoint provider answered no endpoint";
        case Part::SignedThrow: return "The request's signed handler threw an exception";
        case Part::RetryHandlerThrow: return "The request's retry handler threw an exception";
        case Part::HeadersThrow: return "A handler or stream of the request threw an exception";
        case Part::ContinueNo: return "Request cancelled by its continue-request handler";
        default: return "";
    }
}

// "" when the ending is one the plan allows, else why not: `body` is what a success must hold and
// `server` how the server answered (a walk's pages differ).
std::string Judge(const Plan& plan, const Ending& ending, bool clientDestroyed, const std::string& body, Server server) {
    if (ending.escaped) return "an exception left the operation: " + ending.message;
    if (ending.success) {
        if (ending.body != body) return "the call received another call's body (" + ending.body + ")";
        switch (server) {
            case Server::Ok: case Server::Late: case Server::Chunked: case Server::Dripping: case Server::SameToken:
            case Server::Unavailable503Once: case Server::Throttled429Once: case Server::Redirect: return "";
            default: return "success from a server that did not answer it";
        }
    }
    const std::string& m = ending.message;
    const char* part = PartMessage(plan.part);
    if (*part != '\0' && StartsWith(m, part)) return "";
    // The credentials command ran out of its time on a loaded machine.
    if (plan.slot == kCommandSlot && (m.find("(retrieveTimeoutMs) and was killed") != std::string::npos ||
                                      m.find("expired already") != std::string::npos))
        return "";
    // The call's own scope ended it.
    if ((plan.scope == Plan::Scope::Cancel || plan.scope == Plan::Scope::Both) &&
        m == "The call was cancelled (CallCancellation)")
        return "";
    if ((plan.scope == Plan::Scope::Deadline || plan.scope == Plan::Scope::Both) && IsDeadlineEnding(m)) return "";
    // The executor's misbehaviour, or a pool thread cancelled inside the call.
    if (plan.Async()) {
        if ((plan.exec == Exec::Refuse || plan.exec == Exec::Tight) && StartsWith(m, "The executor refused the asynchronous call"))
            return "";
        if ((plan.exec == Exec::Throw || plan.exec == Exec::ThrowAfterQueue) && m == "The executor threw an exception") return "";
        if (plan.exec == Exec::Drop && m == "The executor dropped the asynchronous call without running it") return "";
        if (plan.Cancels() && !plan.CancelsCaller() && m == "The thread running the asynchronous call was cancelled") return "";
    }
    // A walk whose client was destroyed between its pages asks for nothing more.
    if (plan.destroyMidWalk && StartsWith(m, "The client of the walk over the pages of") &&
        m.find(" is gone: the walk asks for nothing more") != std::string::npos)
        return "";
    // The client's shutdown ended the call.
    if (clientDestroyed && (m == "Request cancelled: the client is shutting down" || m == "Request processing is disabled" ||
                            StartsWith(m, "Client is not initialized")))
        return "";
    // Deadlines: any call may wait for a connection or run out of time under load.
    if (StartsWith(m, "The request waited") || StartsWith(m, "curl error 28:")) return "";
    switch (server) {
        case Server::Drop: case Server::CutBody: case Server::PastDeadline: case Server::RedirectThenDrop:
            if (StartsWith(m, "curl error")) return "";
            break;
        case Server::Garbage: if (StartsWith(m, "Failed to parse")) return ""; break;
        case Server::TooLarge:
            if (m.find("larger than the limit of " + std::to_string(kMaxBodyBytes) + " bytes") != std::string::npos) return "";
            break;
        case Server::RedirectAway: if (m == "Redirect refused: the location is on another host") return ""; break;
        case Server::RedirectLoop: if (StartsWith(m, "Too many redirects")) return ""; break;
        case Server::Throttled429Once: if (ending.status == 429) return ""; break;
        case Server::Error500: if (ending.status == 500) return ""; break;
        case Server::Error400: if (ending.status == 400) return ""; break;
        case Server::Unavailable503Once: if (ending.status == 503) return ""; break;
        default: break;
    }
    return "an error naming neither the misbehaving part nor the server: status " + std::to_string(ending.status) +
           " \"" + m + "\"";
}

// glibc's forced unwind carries no exception object: binding it to the catch clause's reference is
// what the C++ runtime itself does, so the undefined-behaviour sanitizer's null check is left out here.
#if defined(__clang__)
#define SIM_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))
#elif defined(__GNUC__)
#define SIM_CATCHES_FORCED_UNWIND __attribute__((no_sanitize_undefined))
#else
#define SIM_CATCHES_FORCED_UNWIND
#endif

// How `call` ended; an exception that leaves it is an ending too (a forced unwind passes on).
SIM_CATCHES_FORCED_UNWIND Ending Caught(const std::function<Ending()>& call) {
    Ending ending;
    try {
        ending = call();
    } catch (abi::__forced_unwind&) {
        t_plan = nullptr;
        throw;
    } catch (const std::exception& e) {
        ending.escaped = true;
        ending.message = e.what();
    } catch (...) {
        ending.escaped = true;
        ending.message = "(not a std::exception)";
    }
    return ending;
}

template <typename OUTCOME, typename TAG_OF>
Ending EndingOf(const OUTCOME& outcome, TAG_OF tagOf) {
    Ending ending;
    ending.success = outcome.IsSuccess();
    if (ending.success) {
        ending.body = tagOf(outcome.GetResult());
    } else {
        ending.message = outcome.GetError().GetMessage();
        ending.status = outcome.GetError().GetResponseCode();
    }
    return ending;
}

// What a round calls on each service: an operation answering one thing named by the call's tag, and
// a listing walked page by page.
std::string TagOf(const Vexa::Kestrin::Model::GetEnvironmentResult& result) { return result.GetName(); }
std::string TagOf(const Vexa::SkyrellUlvar::Model::GetAccessProfileResult& result) {
    return result.GetAccessProfile().GetProfileId();
}
std::string ItemId(const Vexa::Kestrin::Model::EnvironmentListEntry& item) { return item.GetName(); }
std::string ItemId(const Vexa::SkyrellUlvar::Model::AccessProfileSummary& item) { return item.GetProfileId(); }

struct KestrinCalls {
    using Client = Vexa::Kestrin::KestrinClient;
    using Request = Vexa::Kestrin::Model::GetEnvironmentRequest;
    using ListRequest = Vexa::Kestrin::Model::ListEnvironmentsRequest;
    static void Name(Request& request, const std::string& tag) { request.SetEnvironmentId(tag); }
    static auto Call(const Client& client, const Request& request) { return client.GetEnvironment(request); }
    static auto Callable(const Client& client, const Request& request) { return client.GetEnvironmentCallable(request); }
    template <typename HANDLER>
    static void Async(const Client& client, const Request& request, HANDLER&& handler,
                      const std::shared_ptr<const Vexa::Client::AsyncCallerContext>& context) {
        client.GetEnvironmentAsync(request, std::forward<HANDLER>(handler), context);
    }
    static auto Pages(const Client& client, const ListRequest& request) { return client.ListEnvironmentsPages(request); }
    static auto Items(const Client& client, const ListRequest& request) { return client.ListEnvironmentsItems(request); }
    static std::string TagOf(const Vexa::Kestrin::Model::GetEnvironmentResult& result) { return ::TagOf(result); }
};

struct SkyrellCalls {
    using Client = Vexa::SkyrellUlvar::SkyrellUlvarClient;
    using Request = Vexa::SkyrellUlvar::Model::GetAccessProfileRequest;
    using ListRequest = Vexa::SkyrellUlvar::Model::ListAccessProfilesRequest;
    static void Name(Request& request, const std::string& tag) { request.SetProfileId(tag); }
    static auto Call(const Client& client, const Request& request) { return client.GetAccessProfile(request); }
    static auto Callable(const Client& client, const Request& request) { return client.GetAccessProfileCallable(request); }
    template <typename HANDLER>
    static void Async(const Client& client, const Request& request, HANDLER&& handler,
                      const std::shared_ptr<const Vexa::Client::AsyncCallerContext>& context) {
        client.GetAccessProfileAsync(request, std::forward<HANDLER>(handler), context);
    }
    static auto Pages(const Client& client, const ListRequest& request) { return client.ListAccessProfilesPages(request); }
    static auto Items(const Client& client, const ListRequest& request) { return client.ListAccessProfilesItems(request); }
    static std::string TagOf(const Vexa::SkyrellUlvar::Model::GetAccessProfileResult& result) { return ::TagOf(result); }
};

class Round {
public:
    Round(std::uint64_t seed, std::set<std::string> enabled) : m_seed(seed), m_enabled(std::move(enabled)) {}

    // Runs the round; answers what went wrong (empty when nothing did).
    std::vector<std::string> Run() {
        Vexa::Client::GenericClientConfiguration base;
        base.region = "north-1";
        base.endpointOverride = m_server.BaseUrl();
        base.httpRequestTimeoutMs = kAttemptLimitMs;
        base.clientShutdownTimeoutMs = kShutdownLimitMs;
        base.followRedirects = true;
        base.maxRedirects = kMaxRedirects;
        base.maxResponseBodyBytes = kMaxBodyBytes;
        base.maxConnections = 4;
        m_plain = base;
        m_shared = base;
        m_shared.maxConnections = 2;
        m_shared.httpClient = Vexa::Http::CreateHttpClient(m_shared);
        for (int i = 0; i < kSlots; ++i) m_slots[i] = MakeSlot(i);
        if (On("cold-start") && m_seed % 2 == 0) ColdStart();
        const bool throwingLog = On("log-throw") && m_seed % 2 == 1;
        if (throwingLog) Vexa::Utils::Logging::InitializeLogging(std::make_shared<ThrowingLog>());

        std::vector<pthread_t> threads(kThreads);
        std::vector<std::unique_ptr<Worker>> workers;
        for (int i = 0; i < kThreads; ++i) workers.push_back(std::make_unique<Worker>(Worker{this, i}));
        std::thread watchdog([this] { Watch(); });
        m_workersLeft = kThreads;
        for (int i = 0; i < kThreads; ++i) pthread_create(&threads[i], nullptr, &Round::WorkerMain, workers[i].get());
        // The cancelling thread stops before any worker is joined, so every thread it may cancel is
        // still a valid thread.
        if (On("cancel-anywhere")) {
            std::thread killer([this, &threads] { Kill(threads); });
            killer.join();
        }
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        for (int i = 0; i < kSlots; ++i) TimedDestroy(*Take(i), "at the round's end");
        m_shared.httpClient.reset();
        {
            // The clients are gone: the executor runs what it still holds and ends.
            const auto start = Clock::now();
            m_executor.reset();
            const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            if (took > kShutdownBound) Fail("destroying the executor took " + std::to_string(took.count()) + " ms");
        }
        if (throwingLog) Vexa::Utils::Logging::ShutdownLogging();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_doneChanged.notify_all();
        watchdog.join();

        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started != m_returned + m_cancelled)
            m_failures.push_back(std::to_string(m_started) + " calls started, " + std::to_string(m_returned) + " returned, " +
                                 std::to_string(m_cancelled) + " cancelled");
        for (const std::string& stray : m_server.Strays()) m_failures.push_back("a request of no call: " + stray);
        for (const Plan& plan : m_unsent)
            if (m_server.Requests(plan.tag) > 0)
                m_failures.push_back("a call its executor did not run reached the server [" + plan.Describe() + "]");
        for (const auto& call : m_asyncEnds) {
            const std::lock_guard<std::mutex> ending(call.second->mutex);
            if (call.second->endings != 1)
                m_failures.push_back("the handler ran " + std::to_string(call.second->endings) + " times [" + call.first + "]");
        }
        if (On("spans-end"))
            for (std::string& failure : m_spans->CheckRest()) m_failures.push_back(std::move(failure));
        return m_failures;
    }

    std::string Summary() const {
        std::string endings;
        for (const auto& ending : m_endings) endings += ", " + std::to_string(ending.second) + " " + ending.first;
        return std::to_string(m_started) + " calls (" + std::to_string(m_cancelled) + " cancelled" + endings + "), " +
               std::to_string(m_destroyed) + " clients destroyed mid-call";
    }

private:
    static constexpr int kThreads = 6;
    static constexpr int kCallsPerThread = 8;
    static constexpr int kSlots = 4;

    struct Worker {
        Round* round;
        int index;
    };

    // A storm after a slow first answer, on slot 0's client made afresh with one connection (and
    // made afresh again after): the first call is answered past its deadline and cut there, the
    // others in 300 ms; kThreads callers start one every kThreads-th of the limit and make two calls
    // each, so that the line is full and its first never has 300 ms left. Every call is judged as a
    // worker's is, and some must be answered: a line that sends the first in order with what it has
    // left is cut call after call, and no answer comes to tell it the kind's answer time.
    void ColdStart() {
        TimedDestroy(*Take(0), "before the cold start");
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_slots[0] = MakeSlot(0, 1);
        }
        constexpr int kCalls = 2;
        const Road road = m_seed % 4 == 0 || !On("async") ? Road::Sync : Road::Callable;
        const std::size_t before = Answered();
        std::vector<std::thread> callers;
        const auto start = Clock::now();
        for (int thread = 0; thread < kThreads; ++thread)
            callers.emplace_back([this, thread, road, start] {
                std::this_thread::sleep_until(start + milliseconds(kAttemptLimitMs) * thread / kThreads);
                for (int call = 0; call < kCalls; ++call) {
                    Plan plan;
                    char tag[32];
                    std::snprintf(tag, sizeof tag, "%s%02d%06d", kTagPrefix, 90 + thread, call);
                    plan.tag = tag;
                    plan.road = road;
                    plan.server = thread == 0 && call == 0 ? Server::PastDeadline : Server::Late;
                    plan.late = milliseconds(300);
                    Call(plan, thread);
                }
            });
        for (std::thread& caller : callers) caller.join();
        if (Answered() == before)
            Fail("none of the " + std::to_string(kThreads * kCalls - 1) +
                 " calls of a storm after a slow first answer was answered: the line stayed cold");
        TimedDestroy(*Take(0), "after the cold start");
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[0] = MakeSlot(0);
    }

    // How many calls have ended with success so far.
    std::size_t Answered() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_endings.find("success");
        return found == m_endings.end() ? 0 : static_cast<std::size_t>(found->second);
    }

    // The client of slot `index`; `connections`, when set, in place of its configuration's.
    std::shared_ptr<Slot> MakeSlot(int index, unsigned connections = 0) {
        auto slot = std::make_shared<Slot>();
        const auto& configuration = index % 2 == 1 ? m_shared : m_plain;
        std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> credentials = std::make_shared<SimCredentials>();
        if (index == kCommandSlot && On("credentials-command"))
            credentials = std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("sim", 5000);
        Vexa::Client::GenericClientConfiguration own = configuration;
        if (connections > 0) own.maxConnections = connections;
        own.retryStrategy = std::make_shared<SimRetries>();
        own.executor = m_executor;
        if (index == 0 && On("host-transport")) own.httpClient = std::make_shared<HostTransport>(own);
        own.telemetryProvider = std::make_shared<Tracing::TelemetryProvider>(
            std::make_shared<SimTracerProvider>(m_spans), std::make_shared<SimMeterProvider>(), nullptr, nullptr);
        if (index < 2) {
            slot->kestrin = std::make_unique<Vexa::Kestrin::KestrinClient>(
                credentials, std::make_shared<SimEndpoints<Vexa::Kestrin::Endpoint::KestrinEndpointProvider>>(), own);
        } else {
            slot->skyrell = std::make_unique<Vexa::SkyrellUlvar::SkyrellUlvarClient>(
                credentials, std::make_shared<SimEndpoints<Vexa::SkyrellUlvar::Endpoint::SkyrellUlvarEndpointProvider>>(),
                own);
        }
        return slot;
    }

    std::shared_ptr<Slot> Take(int index) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_slots[index];
    }

    // False when another thread destroys the client.
    bool TimedDestroy(Slot& slot, const char* when) {
        const std::optional<milliseconds> took = slot.Destroy();
        if (took && *took > kShutdownBound)
            Fail(std::string("destroying a client ") + when + " took " + std::to_string(took->count()) + " ms");
        return took.has_value();
    }

    void Fail(std::string failure) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(std::move(failure));
    }

    bool On(const char* faultClass) const { return m_enabled.count(faultClass) != 0; }

    Plan Pick(std::mt19937_64& random, int thread, int call) {
        Plan plan;
        char tag[32];
        std::snprintf(tag, sizeof tag, "%s%02d%06d", kTagPrefix, thread, call);
        plan.tag = tag;
        plan.slot = static_cast<int>(random() % kSlots);
        plan.ownStream = random() % 3 == 0;
        // Six calls in ten are plain; the others asynchronous or walks, as their classes allow.
        const unsigned road = static_cast<unsigned>(random() % 10);
        if (road >= 6 && road < 8 && On("async")) plan.road = road == 6 ? Road::Callable : Road::Async;
        if (road >= 8 && On("walk")) plan.road = road == 8 ? Road::WalkPages : Road::WalkItems;
        if (plan.Async() && On("executor") && random() % 3 == 0) {
            std::vector<Exec> execs = {Exec::Tight, Exec::Refuse, Exec::Throw, Exec::Inline, Exec::Drop};
            if (On("executor-throws-after-queueing")) execs.push_back(Exec::ThrowAfterQueue);
            plan.exec = execs[random() % execs.size()];
        }
        if (plan.Walks()) {
            plan.pages = 1 + static_cast<int>(random() % 4);
            plan.oddPage = static_cast<int>(random() % static_cast<unsigned>(plan.pages));
            if (random() % 6 == 0) plan.maxPages = 1 + static_cast<int>(random() % static_cast<unsigned>(plan.pages));
            plan.destroyMidWalk = On("destroy") && On("destroy-mid-walk") && !On("cancel-anywhere") && plan.pages > 1 && random() % 3 == 0;
        }
        if (On("server")) {
            int total = 0;
            for (const ServerChoice& choice : kServerChoices) total += choice.weight;
            int roll = static_cast<int>(random() % static_cast<unsigned>(total));
            for (const ServerChoice& choice : kServerChoices) {
                if (roll < choice.weight) {
                    plan.server = choice.server;
                    break;
                }
                roll -= choice.weight;
            }
            plan.late = milliseconds(random() % 80);
            if (plan.Walks() && random() % 10 == 0) plan.server = Server::SameToken;
        }
        std::vector<Part> parts;
        const auto offer = [&](const char* faultClass, std::initializer_list<Part> these) {
            if (On(faultClass)) parts.insert(parts.end(), these);
        };
        offer("part-throw", {Part::CredentialsThrow, Part::RetryThrow, Part::FactoryThrow, Part::DataThrow,
                             Part::EndpointThrow, Part::SignedThrow, Part::RetryHandlerThrow, Part::HeadersThrow});
        offer("part-oom", {Part::CredentialsOom, Part::RetryOom, Part::FactoryOom, Part::DataOom, Part::EndpointOom});
        offer("part-null", {Part::FactoryNull, Part::EndpointNull, Part::ContinueNo});
        if (On("host-transport")) {
            offer("part-throw", {Part::TransportThrow});
            offer("part-oom", {Part::TransportOom});
            offer("part-null", {Part::TransportNull, Part::TransportStale});
        }
        offer("part-block", {Part::CredentialsBlock});
        offer("cancel-in-part", {Part::CredentialsCancel, Part::RetryCancel});
        offer("cancel-in-transfer", {Part::DataCancel});
        offer("throwing-stream", {Part::FactoryThrowingStream});
        offer("meter-throw", {Part::MeterThrow});
        // One call in five has a scope of its own.
        if (On("call-scope") && random() % 5 == 0) {
            plan.scope = static_cast<Plan::Scope>(1 + random() % 3);
            plan.scopeIn = milliseconds(random() % 400);
        }
        // Four calls in ten have a misbehaving part; a cancellation of the calling thread is rarer,
        // since it ends that thread (a pool thread is replaced).
        if (!parts.empty() && random() % 10 < 4) {
            plan.part = parts[random() % parts.size()];
            if (plan.CancelsCaller() && random() % 3 != 0) plan.part = Part::None;
            if (plan.Cancels() && !plan.CancelsCaller() && !On("cancel-pool-thread")) plan.part = Part::None;
            if (plan.Cancels() && plan.destroyMidWalk) plan.part = Part::None;
            // The command's client has no host credentials provider to misbehave.
            if (plan.slot == kCommandSlot && On("credentials-command") &&
                (plan.part == Part::CredentialsThrow || plan.part == Part::CredentialsOom ||
                 plan.part == Part::CredentialsBlock || plan.part == Part::CredentialsCancel))
                plan.part = Part::None;
        }
        plan.blockingHandler = plan.road == Road::Async && On("handler-block") && random() % 8 == 0;
        return plan;
    }

    static void* WorkerMain(void* argument) {
        auto* worker = static_cast<Worker*>(argument);
        // A thread may be cancelled by another only while it is inside a call.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        struct Finished {
            Round* round;
            ~Finished() { --round->m_workersLeft; }
        } finished{worker->round};
        worker->round->Work(worker->index);
        return nullptr;
    }

    // Cancels, at moments the seed picks, a thread that is inside a call.
    void Kill(std::vector<pthread_t>& threads) {
        std::seed_seq sequence{static_cast<std::uint32_t>(m_seed), static_cast<std::uint32_t>(m_seed >> 32), 999u};
        std::mt19937_64 random(sequence);
        int left = 1 + static_cast<int>(random() % 3);
        while (m_workersLeft.load() > 0 && left > 0) {
            std::this_thread::sleep_for(milliseconds(20 + random() % 200));
            const int index = static_cast<int>(random() % threads.size());
            if (!m_inCall[index].load()) continue;
            m_killed[index] = true;
            pthread_cancel(threads[index]);
            --left;
        }
        while (m_workersLeft.load() > 0) std::this_thread::sleep_for(milliseconds(5));
    }

    void Work(int thread) {
        // Each thread draws from its own stream of the seed, so its choices do not depend on the
        // other threads' schedule.
        std::seed_seq sequence{static_cast<std::uint32_t>(m_seed), static_cast<std::uint32_t>(m_seed >> 32),
                               static_cast<std::uint32_t>(thread)};
        std::mt19937_64 random(sequence);
        for (int call = 0; call < kCallsPerThread; ++call) {
            if (On("destroy") && !On("cancel-anywhere") && random() % 25 == 0) {
                const int index = static_cast<int>(random() % kSlots);
                std::this_thread::sleep_for(milliseconds(random() % 40));
                Replace(index, random, thread, call);
                continue;
            }
            const Plan plan = Pick(random, thread, call);
            Call(plan, thread);
        }
    }

    // Destroys the client of the slot (asynchronous calls queued on it first, when the seed says)
    // and puts a fresh one in its place.
    void Replace(int index, std::mt19937_64& random, int thread, int call) {
        std::shared_ptr<Slot> old = Take(index);
        std::vector<Pending> queued;
        if (On("destroy-queued") && On("async") && random() % 2 == 0) {
            const int count = 2 + static_cast<int>(random() % 4);
            for (int i = 0; i < count; ++i) {
                Plan plan = Pick(random, thread, 100000 + call * 10 + i);
                plan.slot = index;
                plan.road = Road::Async;
                if (plan.Cancels()) plan.part = Part::None;
                // Half the calls queued on a client about to go have a scope of their own: the
                // core's watch of queued calls ends them, or the client's end does.
                if (On("call-scope") && random() % 2 == 0) {
                    plan.scope = static_cast<Plan::Scope>(1 + random() % 3);
                    plan.scopeIn = milliseconds(random() % 60);
                }
                if (!old->Enter()) break;
                queued.push_back(Queue(plan, old));
            }
        }
        const bool destroyed = TimedDestroy(*old, queued.empty() ? "while calls are in flight" : "with calls queued");
        for (Pending& pending : queued) {
            const Ending ending = Await(pending);
            pending.late.ended->store(true);
            m_server.Ended(pending.plan.tag);
            Account(pending.plan, ending, true, std::chrono::duration_cast<milliseconds>(Clock::now() - pending.start));
        }
        if (destroyed) Renew(index);
    }

    void Renew(int index) {
        auto fresh = MakeSlot(index);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_slots[index] = std::move(fresh);
        ++m_destroyed;
    }

    // Whether a handler of the call runs after the call ended (it then touches nothing else).
    struct Late {
        Round* round;
        std::string tag;
        std::shared_ptr<std::atomic<bool>> ended;
        bool operator()(const char* handler) const {
            if (!ended->load()) return false;
            round->Fail(std::string("the ") + handler + " of " + tag + " ran after its call ended");
            return true;
        }
    };

    template <typename REQUEST>
    void Dress(REQUEST& request, const Plan& plan, const std::shared_ptr<StartingHold>& hold, const Late& late) {
        const Part part = plan.part;
        const bool cancels = plan.Cancels();
        // A call that will cancel a thread stays "starting" until it has ended: a thread is never
        // cancelled while its client is destroyed.
        request.SetRequestSignedHandler([hold, part, cancels, late](const Vexa::Http::HttpRequest&) {
            if (late("signed handler")) return;
            if (!cancels) hold->Release();
            if (part == Part::SignedThrow) throw std::runtime_error("host signed handler failure");
        });
        request.SetRequestRetryHandler([part, late](const Vexa::StreliaWebServiceRequest&) {
            if (late("retry handler")) return;
            if (part == Part::RetryHandlerThrow) throw std::runtime_error("host retry handler failure");
        });
        request.SetHeadersReceivedEventHandler([part, late](const Vexa::Http::HttpRequest*, Vexa::Http::HttpResponse*) {
            if (late("headers-received handler")) return;
            if (part == Part::HeadersThrow) throw std::runtime_error("host headers handler failure");
        });
        request.SetContinueRequestHandler([part, late](const Vexa::Http::HttpRequest*) {
            return !late("continue handler") && part != Part::ContinueNo;
        });
        request.SetDataReceivedEventHandler([late](const Vexa::Http::HttpRequest*, Vexa::Http::HttpResponse*, long long) {
            if (late("data-received handler")) return;
            Misbehave(Part::DataThrow, Part::DataOom, Part::DataCancel);
        });
        if (plan.ownStream || part == Part::FactoryThrow || part == Part::FactoryOom || part == Part::FactoryNull ||
            part == Part::FactoryThrowingStream) {
            request.SetResponseStreamFactory([part, late]() -> std::iostream* {
                if (late("response-stream factory")) return nullptr;
                if (part == Part::FactoryThrow) throw std::runtime_error("host stream factory failure");
                if (part == Part::FactoryOom) throw std::bad_alloc();
                if (part == Part::FactoryNull) return nullptr;
                auto* stream = new std::stringstream;
                if (part == Part::FactoryThrowingStream)
                    stream->exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
                return stream;
            });
        }
    }

    void Call(const Plan& plan, int thread) {
        // A client being destroyed is replaced at once: the call waits for the fresh one, so that
        // every call the seed picks is made whatever the schedule.
        std::shared_ptr<Slot> slot = Take(plan.slot);
        while (!slot->Enter()) {
            std::this_thread::sleep_for(milliseconds(1));
            slot = Take(plan.slot);
        }
        Begin(plan);
        // Counts the call as cancelled when its thread unwinds through here.
        struct Unwound {
            Round* round;
            const Plan& plan;
            int thread;
            bool returned = false;
            std::shared_ptr<std::atomic<bool>> ended;
            ~Unwound() {
                round->m_inCall[thread] = false;
                if (returned) return;
                if (ended) ended->store(true);
                round->m_server.Ended(plan.tag);
#if defined(__SANITIZE_ADDRESS__)
                // The frames this unwind left kept their sanitizer stack marks: clear them.
                __asan_handle_no_return();
#endif
                if (std::getenv("VEXA_SIM_VERBOSE")) std::printf("[sim]   %s: cancelled\n", plan.Describe().c_str());
                // The spans of a call left by a forced unwind were ended by the frames it left.
                const std::string spans = round->m_spans->Check(plan.tag);
                const std::lock_guard<std::mutex> lock(round->m_mutex);
                ++round->m_cancelled;
                round->m_inFlight.erase(plan.tag);
                if (!plan.CancelsCaller() && !round->m_killed[thread].load())
                    round->m_failures.push_back("a thread was cancelled in a call not planned to: " + plan.Describe());
                if (!spans.empty() && round->On("spans-end"))
                    round->m_failures.push_back(spans + " (its thread was cancelled) [" + plan.Describe() + "]");
            }
        } unwound{this, plan, thread, false, nullptr};
        const auto hold = std::make_shared<StartingHold>(slot);
        const Late late{this, plan.tag, std::make_shared<std::atomic<bool>>(false)};
        unwound.ended = late.ended;
        t_plan = &plan;
        const auto start = Clock::now();
        m_inCall[thread] = true;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        const Ending ending = Caught([&] { return InScope(plan, [&] { return Make(plan, *slot, hold, late); }); });
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        m_inCall[thread] = false;
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        t_plan = nullptr;
        late.ended->store(true);
        m_server.Ended(plan.tag);
        hold->Release();
        unwound.returned = true;
        Account(plan, ending, slot->destroyed.load(), took);
    }

    // Runs `make` inside the plan's own scope, if it has one.
    template <typename Make>
    static Ending InScope(const Plan& plan, const Make& make) {
        if (plan.scope == Plan::Scope::None) return make();
        // The trigger holds its own copy of the handle: one pulled after the call ended changes
        // nothing.
        Vexa::Client::CallCancellation cancellation;
        if (plan.scope != Plan::Scope::Deadline) {
            std::thread([cancellation, in = plan.scopeIn] {
                std::this_thread::sleep_for(in);
                cancellation.Cancel();
            }).detach();
        }
        const milliseconds deadline = plan.scope == Plan::Scope::Cancel ? milliseconds(3600000) : plan.scopeIn;
        const Vexa::Client::CallScope scope(cancellation, deadline);
        return make();
    }

    void Begin(const Plan& plan) {
        m_server.Expect(plan);
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_started;
        m_inFlight[plan.tag] = plan.Describe();
    }

    // Judges a call that returned (or whose asynchronous ending was awaited) and counts it.
    void Account(const Plan& plan, const Ending& ending, bool destroyed, milliseconds took) {
        if (std::getenv("VEXA_SIM_VERBOSE"))
            std::printf("[sim]   %s: %lld ms, %s\n", plan.Describe().c_str(), static_cast<long long>(took.count()),
                        ending.success ? "success" : (std::to_string(ending.status) + " " + ending.message).c_str());
        std::string failure = ending.verdict ? *ending.verdict : Judge(plan, ending, destroyed, plan.tag, plan.server);
        const std::string spans = m_spans->Check(plan.tag);
        if (failure.empty() && On("spans-end")) failure = spans;
        // A call queued behind another on the tight pool waits for it; a walk's pages add up.
        const milliseconds bound = kCallBound * (plan.Walks() ? plan.pages : plan.Async() && plan.exec == Exec::Tight ? 2 : 1);
        if (failure.empty() && took > bound) failure = "the call took " + std::to_string(took.count()) + " ms";
        const std::lock_guard<std::mutex> lock(m_mutex);
        // None of its requests may arrive, checked at the round's end. An executor that throws after
        // queueing the call leaves it to whichever side claims it first: the call ran when it ended
        // with anything but the executor's throw.
        if (plan.Unsent() && (plan.exec != Exec::ThrowAfterQueue || ending.message == "The executor threw an exception"))
            m_unsent.push_back(plan);
        ++m_returned;
        ++m_endings[ending.success                                                      ? "success"
                    : *PartMessage(plan.part) && StartsWith(ending.message, PartMessage(plan.part)) ? "part"
                    : StartsWith(ending.message, "The executor") || StartsWith(ending.message, "The thread running") ? "executor"
                    : StartsWith(ending.message, "The call was cancelled (CallCancellation)") ||
                              IsDeadlineEnding(ending.message)
                          ? "own scope"
                    : ending.status > 0                                                  ? "status"
                    : destroyed                                                          ? "shutdown or transport"
                                                                                         : "transport"];
        m_inFlight.erase(plan.tag);
        if (!failure.empty()) m_failures.push_back(failure + " [" + plan.Describe() + "]");
    }

    // Makes the call the plan says, on the slot's client.
    Ending Make(const Plan& plan, Slot& slot, const std::shared_ptr<StartingHold>& hold, const Late& late) {
        return plan.slot < 2 ? MakeOn<KestrinCalls>(*slot.kestrin, plan, slot, hold, late)
                             : MakeOn<SkyrellCalls>(*slot.skyrell, plan, slot, hold, late);
    }

    template <typename CALLS>
    Ending MakeOn(const typename CALLS::Client& client, const Plan& plan, Slot& slot, const std::shared_ptr<StartingHold>& hold,
                  const Late& late) {
        if (plan.Walks()) {
            typename CALLS::ListRequest request;
            request.SetNextToken(PageToken(plan.tag, 0));
            Dress(request, plan, hold, late);
            if (plan.road == Road::WalkPages) return WalkPages(CALLS::Pages(client, request), plan, slot, *hold);
            return WalkItems(CALLS::Items(client, request), plan, slot, *hold);
        }
        typename CALLS::Request request;
        CALLS::Name(request, plan.tag);
        Dress(request, plan, hold, late);
        if (plan.road == Road::Callable) return Await(plan, hold, CALLS::Callable(client, request));
        if (plan.road == Road::Async) {
            Pending pending{plan, late, std::make_shared<AsyncEnd>(), Clock::now()};
            Start<CALLS>(pending, client, request);
            if (!plan.Cancels()) hold->Release();
            return Await(pending);
        }
        return EndingOf(CALLS::Call(client, request), CALLS::TagOf);
    }

    // --- asynchronous calls ---

    // How an asynchronous call ended, as its handler was told, and how many times it was told.
    struct AsyncEnd {
        std::mutex mutex;
        std::condition_variable changed;
        int endings = 0;
        Ending ending;
        void End(Ending first) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (endings++ == 0) ending = std::move(first);
            changed.notify_all();
        }
    };
    struct Pending {
        Plan plan;
        Late late;
        std::shared_ptr<AsyncEnd> end;
        Clock::time_point start;
    };

    // Starts an Async call whose handler records its ending; a handler handed a client other than
    // the call's own is a failure of its own.
    template <typename CALLS>
    void Start(const Pending& pending, const typename CALLS::Client& client, const typename CALLS::Request& request) {
        const std::shared_ptr<AsyncEnd> end = pending.end;
        const auto ended = pending.late.ended;
        const auto context = std::make_shared<const Vexa::Client::AsyncCallerContext>(pending.plan.tag);
        const bool nullWhenQueued = On("null-client-when-queued");
        const bool blocks = pending.plan.blockingHandler;
        CALLS::Async(client, request,
                        [end, ended, own = &client, context, nullWhenQueued, blocks](
                            const typename CALLS::Client* handed, const typename CALLS::Request&, auto outcome,
                            const std::shared_ptr<const Vexa::Client::AsyncCallerContext>& back) {
                            ended->store(true);
                            Ending ending = EndingOf(outcome, CALLS::TagOf);
                            if (handed && handed != own) ending.verdict = std::string("the handler was handed another client");
                            if (handed && nullWhenQueued && ending.message == "Client is not initialized or already terminated")
                                ending.verdict = std::string("a call ended by its client's destruction was handed the client");
                            if (back != context) ending.verdict = std::string("the handler was handed another context");
                            end->End(std::move(ending));
                            if (blocks) std::this_thread::sleep_for(kHandlerBlock);
                        },
                        context);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_asyncEnds.emplace_back(pending.plan.Describe(), end);
    }

    // Queues an Async call on the slot's client (entered by the caller) without waiting for it.
    Pending Queue(const Plan& plan, const std::shared_ptr<Slot>& slot) {
        Begin(plan);
        const auto hold = std::make_shared<StartingHold>(slot);
        Pending pending{plan, Late{this, plan.tag, std::make_shared<std::atomic<bool>>(false)}, std::make_shared<AsyncEnd>(),
                        Clock::now()};
        t_plan = &plan;
        const Ending failed = Caught([&] {
            return InScope(plan, [&] {
                if (plan.slot < 2) QueueOn<KestrinCalls>(*slot->kestrin, pending, hold);
                else QueueOn<SkyrellCalls>(*slot->skyrell, pending, hold);
                return Ending();
            });
        });
        t_plan = nullptr;
        hold->Release();
        if (failed.escaped) pending.end->End(failed);
        return pending;
    }

    template <typename CALLS>
    void QueueOn(const typename CALLS::Client& client, const Pending& pending, const std::shared_ptr<StartingHold>& hold) {
        typename CALLS::Request request;
        CALLS::Name(request, pending.plan.tag);
        Dress(request, pending.plan, hold, pending.late);
        Start<CALLS>(pending, client, request);
    }

    // Long enough that a slow call is judged slow rather than lost.
    static milliseconds AsyncBound(const Plan& plan) {
        return kCallBound * (plan.exec == Exec::Tight ? 2 : 1) + kSlack;
    }

    static Ending Lost(const Plan& plan) {
        Ending ending;
        ending.verdict = "the asynchronous call did not end within " + std::to_string(AsyncBound(plan).count()) + " ms";
        return ending;
    }

    // Waits, with cancellation held back, for the handler of an Async call.
    static Ending Await(const Pending& pending) {
        int state = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        std::unique_lock<std::mutex> lock(pending.end->mutex);
        const bool ended = pending.end->changed.wait_for(lock, AsyncBound(pending.plan), [&] { return pending.end->endings > 0; });
        pthread_setcancelstate(state, nullptr);
        return ended ? pending.end->ending : Lost(pending.plan);
    }

    // Waits, with cancellation held back, for the future of a Callable call.
    template <typename OUTCOME>
    static Ending Await(const Plan& plan, const std::shared_ptr<StartingHold>& hold, std::future<OUTCOME> future) {
        if (!plan.Cancels()) hold->Release();
        int state = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        const bool ready = future.wait_for(AsyncBound(plan)) == std::future_status::ready;
        pthread_setcancelstate(state, nullptr);
        if (!ready) return Lost(plan);
        try {
            return EndingOf(future.get(), [](const auto& result) { return TagOf(result); });
        } catch (const std::future_error& e) {
            Ending ending;
            ending.verdict = std::string("the call's future was abandoned: ") + e.what();
            return ending;
        }
    }

    // --- walks ---

    // The pages of a walk, read one after another. Between pages the walk holds its client as
    // starting again, and the host leaves the loop when the client is being destroyed (unless a
    // destruction mid-walk is asked for: the walk then goes on).
    template <typename WALK>
    Ending WalkPages(WALK walk, const Plan& plan, Slot& slot, StartingHold& hold) {
        if (plan.maxPages) walk.SetMaxPages(static_cast<std::size_t>(plan.maxPages));
        Ending last;
        int page = 0;
        for (auto it = walk.begin(); it != walk.end(); ++page) {
            last = EndingOf(*it, [&](const auto& result) {
                std::string ids;
                for (const auto& item : result.GetItems()) ids += (ids.empty() ? "" : ",") + ItemId(item);
                return ids;
            });
            const std::string failure = JudgePage(plan, page, last, slot.destroyed.load());
            if (!failure.empty()) return Judged(last, failure);
            if (!last.success) {
                ++it;
                return Judged(last, it == walk.end() ? "" : "the walk went on after an error");
            }
            if (!NextPage(plan, page, slot, hold)) return Judged(last, "");
            ++it;
        }
        return Judged(last, page == ExpectedPages(plan) ? "" : "the walk ended after " + std::to_string(page) + " of " +
                                                                   std::to_string(ExpectedPages(plan)) + " pages");
    }

    // The items of a walk (one a page).
    template <typename WALK>
    Ending WalkItems(WALK walk, const Plan& plan, Slot& slot, StartingHold& hold) {
        if (plan.maxPages) walk.SetMaxPages(static_cast<std::size_t>(plan.maxPages));
        Ending last;
        int page = 0;
        for (auto it = walk.begin(); it != walk.end(); ++page) {
            last = Ending();
            last.success = true;
            last.body = ItemId(*it);
            const std::string failure = JudgePage(plan, page, last, slot.destroyed.load());
            if (!failure.empty()) return Judged(last, failure);
            if (!NextPage(plan, page, slot, hold)) return Judged(last, "");
            ++it;
        }
        if (!walk.Failed())
            return Judged(last, page == ExpectedPages(plan) ? "" : "the walk ended after " + std::to_string(page) + " of " +
                                                                       std::to_string(ExpectedPages(plan)) + " items");
        last = Ending();
        last.message = walk.GetError().GetMessage();
        last.status = walk.GetError().GetResponseCode();
        return Judged(last, JudgePage(plan, page, last, slot.destroyed.load()));
    }

    // Between a walk's pages: false when the host leaves the loop (its client is being destroyed).
    // A walk that destroys its client goes on with the destroyed one.
    bool NextPage(const Plan& plan, int page, Slot& slot, StartingHold& hold) {
        if (plan.destroyMidWalk) {
            if (page == 0) {
                hold.Release();
                if (TimedDestroy(slot, "between the pages of a walk")) Renew(plan.slot);
            }
            return true;
        }
        return hold.Rearm();
    }

    static Ending Judged(Ending ending, std::string verdict) {
        ending.verdict = std::move(verdict);
        return ending;
    }

    // The elements a walk hands out when every page is answered: its pages, or those up to the
    // page that answered its own token and the refusal of the next, or those up to its bound and
    // the error that says so.
    static int ExpectedPages(const Plan& plan) {
        const int fetched = plan.server == Server::SameToken ? plan.oddPage + 1 : plan.pages;
        if (plan.maxPages > 0 && plan.maxPages < fetched) return plan.maxPages + 1;
        return plan.server == Server::SameToken ? fetched + 1 : fetched;
    }

    // "" when the ending of the walk's element `page` (from 0) is one the plan allows.
    static std::string JudgePage(const Plan& plan, int page, const Ending& ending, bool destroyed) {
        const std::string where = "page " + std::to_string(page) + ": ";
        const auto refused = [&](const std::string& words) {
            return !ending.success && ending.message.find(words) != std::string::npos;
        };
        if (plan.server == Server::SameToken && page == plan.oddPage + 1)
            return refused("answered the token it was sent") ? "" : where + "a page that answered the token it was sent was followed by " + Show(ending);
        if (plan.maxPages > 0 && page == plan.maxPages)
            return refused("reached its limit of " + std::to_string(plan.maxPages) + " pages")
                       ? ""
                       : where + "the walk went past its bound of pages: " + Show(ending);
        const std::string failure =
            Judge(plan, ending, destroyed, PageToken(plan.tag, page), page == plan.oddPage ? plan.server : Server::Ok);
        return failure.empty() ? "" : where + failure;
    }

    static std::string Show(const Ending& ending) {
        return ending.success ? "success (" + ending.body + ")" : "status " + std::to_string(ending.status) + " \"" + ending.message + "\"";
    }

    // Ends the process when the round does not end in time: a hang is reported with its seed and
    // the calls still in flight.
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_doneChanged.wait_for(lock, kRoundBound, [this] { return m_done; })) return;
        std::fprintf(stderr, "[sim] seed %llu: the round did not end within %lld s; calls in flight:\n",
                     static_cast<unsigned long long>(m_seed), static_cast<long long>(kRoundBound.count()));
        for (const auto& call : m_inFlight) std::fprintf(stderr, "[sim]   %s\n", call.second.c_str());
        std::fflush(stderr);
        std::abort();
    }

    const std::uint64_t m_seed;
    const std::set<std::string> m_enabled;
    SimServer m_server;
    Vexa::Client::GenericClientConfiguration m_plain;
    Vexa::Client::GenericClientConfiguration m_shared;
    std::shared_ptr<Slot> m_slots[kSlots];
    const std::shared_ptr<SpanBook> m_spans = std::make_shared<SpanBook>();
    std::shared_ptr<SimExecutor> m_executor = std::make_shared<SimExecutor>();

    std::mutex m_mutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::vector<std::string> m_failures;
    std::map<std::string, std::string> m_inFlight;
    std::size_t m_started = 0;
    std::size_t m_returned = 0;
    std::size_t m_cancelled = 0;
    std::size_t m_destroyed = 0;
    std::map<std::string, std::size_t> m_endings;  // how the calls that returned ended, by kind
    std::vector<Plan> m_unsent;  // asynchronous calls their executor did not run
    std::vector<std::pair<std::string, std::shared_ptr<AsyncEnd>>> m_asyncEnds;  // every Async call's ending
    std::atomic<int> m_workersLeft{0};
    std::atomic<bool> m_inCall[kThreads] = {};
    std::atomic<bool> m_killed[kThreads] = {};
};

std::string ThisProgram() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("sim_tests");
}

std::uint64_t FromEnvironment(const char* name, std::uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

TEST(Simulation, SeededRounds) {
    const std::set<std::string> enabled = EnabledClasses();
    // The profile of the credentials command's client: its command sleeps a moment and answers
    // credentials that expire 3 s later (refreshed halfway).
    const VexaTest::TempFile profile("sim-credentials");
    std::ofstream(profile.Path())
        << "[sim]\ncredential_command = sh -c 'sleep 0.02 && printf \"{\\\"AccessKeyId\\\": \\\"AKIDSIM\\\", "
           "\\\"SecretAccessKey\\\": \\\"sim-secret\\\", \\\"Expiration\\\": \\\"%s\\\"}\" "
           "$(date -u -d \"+3 seconds\" +%Y-%m-%dT%H:%M:%SZ)'\n";
    setenv("VEXA_SHARED_CREDENTIALS_FILE", profile.Path().c_str(), 1);
    setenv("VEXA_CONFIG_FILE", (profile.Path() + ".none").c_str(), 1);
    std::vector<std::uint64_t> seeds;
    if (std::getenv("VEXA_SIM_SEED")) {
        seeds.push_back(FromEnvironment("VEXA_SIM_SEED", 0));
    } else {
        const std::uint64_t first = FromEnvironment("VEXA_SIM_FIRST_SEED", std::random_device()() % 1000000000u);
        const std::uint64_t count = FromEnvironment("VEXA_SIM_SEEDS", 16);
        for (std::uint64_t i = 0; i < count; ++i) seeds.push_back(first + i);
    }
    std::string classes;
    for (const std::string& name : enabled) classes += (classes.empty() ? "" : ",") + name;
    std::printf("[sim] fault classes on: %s\n", classes.c_str());
    for (const std::uint64_t seed : seeds) {
        // Printed first, so that a crash's output names its seed too.
        std::printf("[sim] seed %llu\n", static_cast<unsigned long long>(seed));
        std::fflush(stdout);
        Round round(seed, enabled);
        const std::vector<std::string> failures = round.Run();
        std::printf("[sim] seed %llu: %s\n", static_cast<unsigned long long>(seed), round.Summary().c_str());
        if (failures.empty()) continue;
        std::string report;
        for (std::size_t i = 0; i < failures.size() && i < 20; ++i) report += "  " + failures[i] + "\n";
        ADD_FAILURE() << "seed " << seed << ": " << failures.size() << " invariant(s) broken\n"
                      << report << "replay it alone: VEXA_SIM_SEED=" << seed
                      << (std::getenv("VEXA_SIM_ENABLE") ? std::string(" VEXA_SIM_ENABLE=") + std::getenv("VEXA_SIM_ENABLE") : "")
                      << (std::getenv("VEXA_SIM_DISABLE") ? std::string(" VEXA_SIM_DISABLE=") + std::getenv("VEXA_SIM_DISABLE") : "")
                      << " " << ThisProgram() << " --gtest_filter=Simulation.SeededRounds";
    }
}

}  // namespace
