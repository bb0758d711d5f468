// A call's bounds: how soon a call ends after its scope's trigger, in each wait it can meet, and
// what nesting scopes costs.
//
// 1. Trigger to end. A Kestrin client against a loopback server; a call made inside a scope waits
//    (queued on the executor, in the line for a connection, for the peer, mid-body, before a
//    retry, for another call's credentials refresh, at the credentials endpoint, for the
//    credentials command), then the scope's cancellation is triggered, or its deadline passes; the
//    time from the trigger to the call's end on its caller (its handler, for the queue). Beside
//    them, the bare libraries doing the same: a thread asleep on a condition variable woken by
//    another, and a thread in curl_multi_poll woken by curl_multi_wakeup. Medians over 5
//    interleaved rounds of 3 samples each.
// 2. Nesting. A recursive function opens N nested scopes, each with its own cancellation, and makes
//    a call (over a stub transport) inside each; against the same recursion with the calls alone.
//    The time per scope stays flat as N grows when opening a scope and a call under N scopes cost
//    the same at any depth. Medians of 5 interleaved runs.
// 3. The credentials command's limit. 64 clients, each on a thread of its own, make one call at
//    once; each client's credentials come from a profile's command that never answers, under a
//    retrieveTimeoutMs of 50 ms, then of 1000 ms (the default). The longest call, from its start to
//    its end (the source's error). Beside it, the bare system calls doing the same work on 64
//    threads, the limit counted from before the start (posix_spawn with the output piped, poll
//    until the limit, kill, reap). When the limit counts from before the command is started, the
//    calls stay near the bare figure however long 64 spawns at once take; counted from after the
//    spawn, they take the spawns' time on top. Medians of 5 interleaved rounds. Built only on what
//    every release's public headers hold, so the same source measures an earlier one.
//
// 4. Deadlines open. Opening and closing a CallScope of 1 s while N other scopes' deadlines, an
//    hour away, are open (each held as a server holds a call in flight: its context captured, so
//    its control and its armed deadline live on), for N of 0, 1,000, 10,000 and 100,000; beside
//    it, the bare library doing the same: a time inserted into and erased from a std::multiset of
//    N times under a mutex. Arming and disarming a deadline cost no more than logarithmic in the
//    deadlines open, so the figure at 100,000 stays within a small factor of the one at 0. Median
//    microseconds of 5 interleaved rounds.
//
//   bench_call_bounds [--rounds=N] [--depths-only] [--waits-only] [--command-limit-only] [--deadlines-only]
// (a Google Benchmark flag, as the smoke run of every benchmark passes, runs one round)

#include "LocalHttpServer.h"
#include "StubHttpClient.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Vexa::Client::CallCancellation;
using Vexa::Client::CallContext;
using Vexa::Client::CallScope;
using Vexa::Kestrin::KestrinClient;
using Vexa::Kestrin::Model::ListEnvironmentsOutcome;
using Vexa::Kestrin::Model::ListEnvironmentsRequest;
using VexaTest::Response;

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double Median(std::vector<double> samples) {
    if (samples.empty()) return -1;
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

std::string CredentialsDocument() {
    return R"({"AccessKeyId": "AKIDBENCH", "SecretAccessKey": "bench-secret", "SessionToken": "bench-token"})";
}

class Fixed : public Vexa::Auth::VexaCredentialsProvider {
public:
    Vexa::Auth::VexaCredentials GetVexaCredentials() override { return {"AKIDBENCH", "bench-secret"}; }
};

class SlowRetries : public Vexa::Client::RetryStrategy {
public:
    bool ShouldRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>& error, long retries) const override {
        return retries < 5 && error.ShouldRetry();
    }
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>&, long) const override {
        return 60000;
    }
    long GetMaxAttempts() const override { return 6; }
};

// A file name of this process's own in the system's temporary folder.
std::string TemporaryPath(const char* prefix) {
    return (std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))).string();
}

// The servers and files the waits need, for the whole run.
struct Stage {
    VexaTest::LocalHttpServer service;
    VexaTest::LocalHttpServer endpoint;
    std::string profilePath = TemporaryPath("bench-call-bounds-");
    Stage() {
        endpoint.SetDefaultResponse(Response::Json(200, CredentialsDocument()).WithDelay(3000ms));
        setenv("VEXA_CREDENTIALS_ENDPOINT", (endpoint.BaseUrl() + "/creds").c_str(), 1);
        std::ofstream(profilePath) << "[bench]\ncredential_command = sleep 3\n";
        setenv("VEXA_SHARED_CREDENTIALS_FILE", profilePath.c_str(), 1);
        setenv("VEXA_CONFIG_FILE", (profilePath + ".none").c_str(), 1);
    }
    ~Stage() { std::remove(profilePath.c_str()); }
};

struct Wait {
    const char* name;
    bool async = false;  // made with XxxAsync (the executor's queue)
    std::function<void(Vexa::Client::GenericClientConfiguration&)> configure;
    Response answer;
    int holders = 0;     // calls made first, without a scope, that hold what the measured call waits for
    std::function<std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>()> credentials;
};

// One sample: the call waits about 150 ms in its wait, then the trigger; answers the milliseconds
// from the trigger to the call's end (negative: it did not end by the scope).
double Sample(Stage& stage, const Wait& wait, bool cancel) {
    stage.service.SetDefaultResponse(wait.answer);
    Vexa::Client::GenericClientConfiguration config;
    config.region = "west-2";
    config.endpointOverride = stage.service.BaseUrl();
    config.requestTimeoutMs = 0;
    config.httpRequestTimeoutMs = 0;
    if (wait.configure) wait.configure(config);
    auto credentials = wait.credentials ? wait.credentials() : std::make_shared<Fixed>();
    KestrinClient client(credentials, nullptr, config);
    CallCancellation holding;
    std::vector<std::future<void>> holders;
    for (int i = 0; i < wait.holders; ++i) {
        holders.push_back(std::async(std::launch::async, [&client, &holding, &wait] {
            CallScope scope(holding);
            if (wait.async) {
                client.ListEnvironmentsCallable(ListEnvironmentsRequest()).wait();
            } else {
                client.ListEnvironments(ListEnvironmentsRequest());
            }
        }));
    }
    if (wait.holders > 0) std::this_thread::sleep_for(100ms);
    CallCancellation cancellation;
    std::promise<Clock::time_point> ended;
    std::atomic<bool> byScope{false};
    const auto judge = [&byScope](const ListEnvironmentsOutcome& outcome) {
        const std::string& message = outcome.IsSuccess() ? std::string() : outcome.GetError().GetMessage();
        byScope = message.find("CallCancellation") != std::string::npos || message.find("(CallScope,") != std::string::npos;
    };
    const auto deadlineIn = 150ms;
    Clock::time_point trigger;
    std::promise<Clock::time_point> opened;
    std::thread caller([&] {
        // The deadline is at least `deadlineIn` after this moment.
        opened.set_value(Clock::now());
        const auto scope = cancel ? std::make_unique<CallScope>(cancellation) : std::make_unique<CallScope>(deadlineIn);
        if (wait.async) {
            client.ListEnvironmentsAsync(ListEnvironmentsRequest(), [&](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                       ListEnvironmentsOutcome outcome, const auto&) {
                judge(outcome);
                ended.set_value(Clock::now());
            });
        } else {
            judge(client.ListEnvironments(ListEnvironmentsRequest()));
            ended.set_value(Clock::now());
        }
    });
    if (cancel) {
        std::this_thread::sleep_for(150ms);
        trigger = Clock::now();
        cancellation.Cancel();
    } else {
        trigger = opened.get_future().get() + deadlineIn;
    }
    const Clock::time_point end = ended.get_future().get();
    caller.join();
    holding.Cancel();
    for (auto& holder : holders) holder.wait();
    return byScope ? Ms(end - trigger) : -1;
}

// The bare libraries: a condition variable's wake, and curl_multi_wakeup of a thread in
// curl_multi_poll over a transfer the server holds.
double BareConditionVariable() {
    std::mutex mutex;
    std::condition_variable wake;
    bool set = false;
    Clock::time_point woken;
    std::thread sleeper([&] {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return set; });
        woken = Clock::now();
    });
    std::this_thread::sleep_for(20ms);
    const Clock::time_point trigger = Clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex);
        set = true;
        wake.notify_all();
    }
    sleeper.join();
    return Ms(woken - trigger);
}

double BareCurlWakeup(Stage& stage) {
    stage.service.SetDefaultResponse(Response::Json(200, "{}").WithDelay(3000ms));
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    const std::string url = stage.service.BaseUrl() + "/bare";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_multi_add_handle(multi, easy);
    std::atomic<bool> stop{false};
    Clock::time_point woken;
    std::thread poller([&] {
        int running = 1;
        while (!stop.load() && running > 0) {
            curl_multi_perform(multi, &running);
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        woken = Clock::now();
    });
    std::this_thread::sleep_for(150ms);
    const Clock::time_point trigger = Clock::now();
    stop = true;
    curl_multi_wakeup(multi);
    poller.join();
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    return Ms(woken - trigger);
}

// --- nesting ---------------------------------------------------------------------------------------

void Nest(const KestrinClient& client, int left, bool scopes) {
    if (left == 0) return;
    if (scopes) {
        const CallCancellation own;
        const CallScope scope(own);
        client.ListEnvironments(ListEnvironmentsRequest());
        Nest(client, left - 1, scopes);
    } else {
        client.ListEnvironments(ListEnvironmentsRequest());
        Nest(client, left - 1, scopes);
    }
}

// The recursion on a thread of a large stack; answers its milliseconds.
double NestOnLargeStack(const KestrinClient& client, int depth, bool scopes) {
    struct Run {
        const KestrinClient* client;
        int depth;
        bool scopes;
        double ms;
    } run{&client, depth, scopes, 0};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 30);
    pthread_t thread;
    pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* self = static_cast<Run*>(argument);
            const auto start = Clock::now();
            Nest(*self->client, self->depth, self->scopes);
            self->ms = Ms(Clock::now() - start);
            return nullptr;
        },
        &run);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    return run.ms;
}

// --- the credentials command's limit ---------------------------------------------------------------

constexpr int kLimitClients = 64;
// The limits measured: a short one, where the spawns' own time shows, and the default.
constexpr int kLimitsMs[] = {50, 1000};
constexpr const char* kNeverAnswers[] = {"/bin/sleep", "3", nullptr};

// Runs `one` on kLimitClients threads released together; answers the longest, in milliseconds.
double LongestOfAll(const std::function<double(int)>& one) {
    std::vector<double> took(kLimitClients, 0);
    std::mutex mutex;
    std::condition_variable go;
    bool released = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kLimitClients; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return released; });
            }
            took[i] = one(i);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
    return *std::max_element(took.begin(), took.end());
}

// The calls: each client made beforehand with its own provider (nothing held), each call timed.
double LongestCommandCall(const std::string& profilePath, int limitMs) {
    setenv("VEXA_SHARED_CREDENTIALS_FILE", profilePath.c_str(), 1);
    Vexa::Client::GenericClientConfiguration config;
    config.region = "west-2";
    config.endpointOverride = "http://127.0.0.1:9";
    std::vector<std::unique_ptr<KestrinClient>> clients;
    for (int i = 0; i < kLimitClients; ++i) {
        clients.push_back(std::make_unique<KestrinClient>(
            std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("limit", limitMs), nullptr, config));
    }
    return LongestOfAll([&clients](int i) {
        const Clock::time_point start = Clock::now();
        const ListEnvironmentsOutcome outcome = clients[i]->ListEnvironments(ListEnvironmentsRequest());
        const double ms = Ms(Clock::now() - start);
        return outcome.IsSuccess() ? -1 : ms;
    });
}

// The bare system calls: the same command started with its output piped, waited for until the
// limit after the start, killed and reaped.
double BareCommandWithLimit(int limitMs) {
    const Clock::time_point start = Clock::now();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, kNeverAnswers[0], &actions, nullptr, const_cast<char* const*>(kNeverAnswers), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    const Clock::time_point until = start + std::chrono::milliseconds(limitMs);
    for (Clock::time_point now = Clock::now(); spawned == 0 && now < until; now = Clock::now()) {
        pollfd output{ends[0], POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (::poll(&output, 1, static_cast<int>(left.count())) > 0) {
            char byte;
            if (::read(ends[0], &byte, 1) <= 0) break;
        }
    }
    if (spawned == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(ends[0]);
    return Ms(Clock::now() - start);
}

void CommandLimit(int rounds) {
    const std::string profilePath = TemporaryPath("bench-command-limit-");
    std::ofstream(profilePath) << "[limit]\ncredential_command = " << kNeverAnswers[0] << " " << kNeverAnswers[1] << "\n";
    setenv("VEXA_CONFIG_FILE", (profilePath + ".none").c_str(), 1);
    std::printf("%d calls at once, a credentials command that never answers: the longest call, median ms of %d "
                "interleaved rounds (a negative figure: a call succeeded)\n",
                kLimitClients, rounds);
    for (const int limitMs : kLimitsMs) {
        std::vector<double> ours, bare;
        for (int round = 0; round < rounds; ++round) {
            ours.push_back(LongestCommandCall(profilePath, limitMs));
            bare.push_back(LongestOfAll([limitMs](int) { return BareCommandWithLimit(limitMs); }));
        }
        std::printf("  retrieveTimeoutMs %4d: %-48s %10.1f\n", limitMs, "calls (start to the source's error)",
                    Median(ours));
        std::printf("  retrieveTimeoutMs %4d: %-48s %10.1f\n", limitMs,
                    "bare: posix_spawn, poll to the limit, kill, reap", Median(bare));
    }
    std::remove(profilePath.c_str());
}

// --- deadlines open ---------------------------------------------------------------------------------

constexpr int kDeadlinesOpen[] = {0, 1000, 10000, 100000};

// The microseconds `one` takes, as the mean of as many runs as fit in about 50 ms (20 at least).
double MicrosecondsEach(const std::function<void()>& one) {
    const Clock::time_point start = Clock::now();
    long runs = 0;
    for (; runs < 20 || Clock::now() - start < 50ms; ++runs) one();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(runs);
}

void DeadlinesOpen(int rounds) {
    std::map<int, std::vector<double>> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        std::vector<CallContext> open;  // each holds a scope's control, its deadline armed
        std::mutex mutex;
        std::multiset<Clock::time_point> times;
        for (const int count : kDeadlinesOpen) {
            while (static_cast<int>(open.size()) < count) {
                const CallScope scope(std::chrono::milliseconds(std::chrono::hours(1)));
                open.push_back(CallContext::Current());
                times.insert(Clock::now() + std::chrono::hours(1));
            }
            ours[count].push_back(MicrosecondsEach([] { const CallScope scope(std::chrono::seconds(1)); }));
            bare[count].push_back(MicrosecondsEach([&] {
                std::lock_guard<std::mutex> lock(mutex);
                times.erase(times.insert(Clock::now() + std::chrono::seconds(1)));
            }));
        }
    }
    std::printf("opening and closing a CallScope of 1 s with N deadlines open: median us of %d interleaved rounds\n",
                rounds);
    std::printf("  %8s %12s %14s\n", "open", "scope", "bare: multiset");
    for (const int count : kDeadlinesOpen)
        std::printf("  %8d %12.3f %14.3f\n", count, Median(ours[count]), Median(bare[count]));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    bool waits = true, depths = true, commandLimit = true, deadlines = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::atoi(argv[i] + 9);
        if (std::strcmp(argv[i], "--depths-only") == 0) waits = commandLimit = deadlines = false;
        if (std::strcmp(argv[i], "--waits-only") == 0) depths = commandLimit = deadlines = false;
        if (std::strcmp(argv[i], "--command-limit-only") == 0) waits = depths = deadlines = false;
        if (std::strcmp(argv[i], "--deadlines-only") == 0) waits = depths = commandLimit = false;
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0) rounds = 1;
    }
    if (commandLimit) CommandLimit(rounds);
    if (deadlines) DeadlinesOpen(rounds);
    if (waits) {
        Stage stage;
        const auto endpoint = [] { return std::make_shared<Vexa::Auth::EndpointVexaCredentialsProvider>(10000); };
        const std::vector<Wait> table = {
            {"the executor's queue", true,
             [](auto& config) { config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8); },
             Response::Json(200, "{}").WithDelay(3000ms), 1, nullptr},
            {"the line for a connection", false, [](auto& config) { config.maxConnections = 1; },
             Response::Json(200, "{}").WithDelay(3000ms), 1, nullptr},
            {"curl's wait for the peer", false, nullptr, Response::Json(200, "{}").WithDelay(3000ms), 0, nullptr},
            {"mid-body", false, nullptr, Response::Json(200, "{\"items\":[]" + std::string(400, ' ') + "}").Dripping(20ms), 0,
             nullptr},
            {"the delay before a retry", false, [](auto& config) { config.retryStrategy = std::make_shared<SlowRetries>(); },
             Response::Json(503, R"({"__type":"ServiceUnavailableException","message":"busy"})"), 0, nullptr},
            {"another call's credentials refresh", false, nullptr, Response::Json(200, "{}"), 1, endpoint},
            {"the credentials endpoint", false, nullptr, Response::Json(200, "{}"), 0, endpoint},
            {"the credentials command", false, nullptr, Response::Json(200, "{}"), 0,
             [] { return std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("bench", 10000); }},
        };
        std::map<std::string, std::vector<double>> cancelled, deadline;
        std::vector<double> bareCv, bareCurl;
        for (int round = 0; round < rounds; ++round) {
            for (const Wait& wait : table) {
                for (int i = 0; i < 3; ++i) {
                    cancelled[wait.name].push_back(Sample(stage, wait, true));
                    deadline[wait.name].push_back(Sample(stage, wait, false));
                }
            }
            for (int i = 0; i < 3 * 2; ++i) {
                bareCv.push_back(BareConditionVariable());
                bareCurl.push_back(BareCurlWakeup(stage));
            }
        }
        std::printf("trigger to end, median ms of %d rounds x 3 (a negative figure: the call did not end by its scope)\n",
                    rounds);
        std::printf("  %-40s %10s %10s\n", "wait", "cancel", "deadline");
        for (const Wait& wait : table)
            std::printf("  %-40s %10.2f %10.2f\n", wait.name, Median(cancelled[wait.name]), Median(deadline[wait.name]));
        std::printf("  %-40s %10.3f\n", "bare: a condition variable's wake", Median(bareCv));
        std::printf("  %-40s %10.3f\n", "bare: curl_multi_wakeup of a poll", Median(bareCurl));
    }
    if (depths) {
        Vexa::Client::GenericClientConfiguration config;
        config.region = "west-2";
        config.endpointOverride = "http://127.0.0.1:9";
        config.httpClient = std::make_shared<VexaBench::StubHttpClient>(R"({"items":[]})");
        const KestrinClient client(std::make_shared<Fixed>(), nullptr, config);
        std::printf("nested scopes, each with its own cancellation and a call inside, by recursion: median ms of %d "
                    "interleaved runs\n",
                    rounds);
        std::printf("  %8s %12s %12s %14s\n", "depth", "scopes", "calls only", "us per scope");
        for (const int depth : {100, 1000, 3000, 10000}) {
            std::vector<double> withScopes, bare;
            for (int round = 0; round < rounds; ++round) {
                withScopes.push_back(NestOnLargeStack(client, depth, true));
                bare.push_back(NestOnLargeStack(client, depth, false));
            }
            const double scoped = Median(withScopes), plain = Median(bare);
            std::printf("  %8d %12.2f %12.2f %14.3f\n", depth, scoped, plain, 1000.0 * (scoped - plain) / depth);
        }
    }
    return 0;
}
