// Memory running out at every allocation of a call (see OomSweep.h): for each client (a V4-signed
// JSON call, a V4-signed DELETE, a request refused before it is sent, a CBOR call, a streamed
// answer, a JSON call signed with what the default chain finds in a profile file, gets from a
// credentials command or asks the credentials endpoint for, the asynchronous forms, a call inside a
// scope, a queued call whose scope ends), for its first call and a later one, and for each kind of
// allocation (operator new; malloc, calloc and realloc called directly), the Nth allocation of the
// call is made to fail, for N = 1, 2, ... until the call no longer reaches N; for the refused
// requests, the credentials endpoint, asynchronous, scope and watcher rows also a stretch of
// allocations from the Nth, and every allocation from the Nth on.

#include "FailingAllocator.h"
#include "OomSweep.h"

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionWithResponseStreamRequest.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/AssociateCollectorRequest.h>
#include <vexa/kestrin/model/DeleteCollectorRequest.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>
#include <vexa/skyrellulvar/SkyrellUlvarClient.h>
#include <vexa/skyrellulvar/model/CreateAlertRequest.h>

#include "CborNotation.h"
#include "JsonOperationRows.h"
#include "LocalHttpServer.h"
#include "SigningServer.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace OomSweep;
using Vexa::Kestrin::Model::AssociateCollectorOutcome;
using Vexa::Kestrin::Model::AssociateCollectorRequest;
using Vexa::Kestrin::Model::AssociateCollectorResult;
using VexaTest::Response;

constexpr char kAccessKeyId[] = "AKIDOOM";
constexpr char kSecretKey[] = "oom-secret-key";
constexpr char kRegion[] = "west-2";

Vexa::Client::GenericClientConfiguration Config(const std::string& baseUrl) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = kRegion;
    config.endpointOverride = baseUrl;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    config.requestTimeoutMs = 10000;
    return config;
}

std::unique_ptr<VexaTest::SigningServer> JsonServer(const char* service, Response answer) {
    auto server = std::make_unique<VexaTest::JsonSigningServer>(kAccessKeyId, kSecretKey, kRegion, service);
    server->Answer(std::move(answer));
    return server;
}

// A V4-signed REST-JSON call: path label, JSON body, JSON result with a nested structure.
class JsonSession : public Session {
public:
    JsonSession()
        : Session([] {
              return JsonServer(
                  "kestrin",
                  Response::Json(
                      200,
                      R"({"environmentId":"env/1 a","environmentKelm":"kelm:env","associatedCollector":{"collectorId":"c-1","collectorKelm":"kelm:col"}})"));
          }) {}
    Answer Call(Window& window) override { return Associate(m_client, window); }

    static Answer Associate(const Vexa::Kestrin::KestrinClient& client, Window& window) {
        using namespace Vexa::Kestrin::Model;
        AssociateCollectorRequest request;
        request.SetEnvironmentId("env/1 a");
        request.SetCollectorKelm("kelm:col");
        request.SetCollectorDataAccessRoleKelm("kelm:role");
        request.SetClientToken("ct-1");
        return Read(window.Run([&] { return client.AssociateCollector(request); }),
                    [](const AssociateCollectorResult& r) {
                        return r.GetEnvironmentId() == "env/1 a" &&
                               r.GetAssociatedCollector().GetCollectorKelm() == "kelm:col";
                    });
    }

private:
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey, "session-token"),
                                          nullptr, Config(m_server.BaseUrl())};
};

// The same call by a client without credentials, in a HOME of the child's own with no credentials
// variable set: the default chain finds what the session puts there.
class HomeChainSession : public Session {
public:
    ~HomeChainSession() override {
        m_client.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    Answer Call(Window& window) override { return JsonSession::Associate(*m_client, window); }

protected:
    HomeChainSession()
        : Session([] { return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env/1 a","associatedCollector":{"collectorKelm":"kelm:col"}})")); }) {
        std::string folder = (std::filesystem::temp_directory_path() / "vexa-oom-home-XXXXXX").string();
        m_home = mkdtemp(folder.data()) != nullptr ? folder : "";
        setenv("HOME", m_home.c_str(), 1);
        for (const char* name : {"VEXA_ACCESS_KEY_ID", "VEXA_SECRET_ACCESS_KEY", "VEXA_SESSION_TOKEN", "VEXA_PROFILE",
                                 "VEXA_SHARED_CREDENTIALS_FILE", "VEXA_CONFIG_FILE", "VEXA_CREDENTIALS_ENDPOINT",
                                 "VEXA_CREDENTIALS_ENDPOINT_TOKEN", "VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE",
                                 "VEXA_CREDENTIALS_ENDPOINT_DISABLED"}) {
            unsetenv(name);
        }
    }

    // The client, once the session has put its credentials in place.
    void MakeClient(Vexa::Client::GenericClientConfiguration config) {
        config.region = kRegion;
        config.endpointOverride = m_server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.requestTimeoutMs = 10000;
        config.credentialProviderConfig.retrieveTimeoutMs = 10000;
        m_client = std::make_unique<Vexa::Kestrin::KestrinClient>(config);
    }

    std::string m_home;
    std::unique_ptr<Vexa::Kestrin::KestrinClient> m_client;
};

// The default chain reads the credentials from the profile "oom" of a credentials file, or runs the
// credentials command that profile names (the first call looks them up; a later one signs with
// those it keeps).
class ChainSession : public HomeChainSession {
public:
    explicit ChainSession(bool command) {
        std::filesystem::create_directories(m_home + "/.vexa");
        std::string profile = "[oom]\n";
        if (command) {
            const std::string script = m_home + "/issue.sh";
            std::ofstream(script) << "#!/bin/sh\necho '{\"AccessKeyId\": \"" << kAccessKeyId
                                  << "\", \"SecretAccessKey\": \"" << kSecretKey
                                  << "\", \"Expiration\": \"2099-01-01T00:00:00Z\"}'\n";
            chmod(script.c_str(), 0700);
            profile += "credential_command = " + script + "\n";
        } else {
            profile += std::string("vexa_access_key_id = ") + kAccessKeyId + "\nvexa_secret_access_key = " + kSecretKey + "\n";
        }
        std::ofstream(m_home + "/.vexa/credentials") << profile;
        chmod((m_home + "/.vexa/credentials").c_str(), 0600);
        MakeClient(Vexa::Client::GenericClientConfiguration("oom", true));
    }
};

// The default chain, with no profile in the files, asks the credentials endpoint (a second local
// server, in a process of its own, answering the credentials document) with the token of a token
// file. Each answer expires a second after it is given, so a later call, made once the held
// credentials expired, asks the endpoint again: every swept call is a refresh through libcurl, its
// callbacks and its handles.
class EndpointSession : public HomeChainSession {
public:
    EndpointSession()
        : m_endpoint([] {
              static VexaTest::LocalHttpServer endpoint;
              endpoint.SetHandler([](const VexaTest::RecordedRequest&) {
                  return Response::Json(200, std::string("{\"AccessKeyId\": \"") + kAccessKeyId +
                                                 "\", \"SecretAccessKey\": \"" + kSecretKey +
                                                 "\", \"SessionToken\": \"endpoint-session-token\", \"Expiration\": \"" +
                                                 ExpirationText(kLife) + "\"}");
              });
              return endpoint.Port();
          }) {
        std::ofstream(m_home + "/token") << "endpoint-token-of-the-oom-sweep\n";
        setenv("VEXA_CREDENTIALS_ENDPOINT", (m_endpoint.BaseUrl() + "/credentials").c_str(), 1);
        setenv("VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE", (m_home + "/token").c_str(), 1);
        MakeClient(Vexa::Client::GenericClientConfiguration());
    }
    Answer Call(Window& window) override {
        // The credentials of the call before have expired: the swept call refreshes them.
        if (window.armed && m_calls > 0) std::this_thread::sleep_for(kLife + std::chrono::milliseconds(50));
        ++m_calls;
        return HomeChainSession::Call(window);
    }

private:
    static constexpr std::chrono::milliseconds kLife{1000};

    // An RFC 3339 time `life` from now, with its milliseconds.
    static std::string ExpirationText(std::chrono::milliseconds life) {
        using namespace std::chrono;
        const auto at = time_point_cast<milliseconds>(system_clock::now() + life);
        const std::time_t seconds = system_clock::to_time_t(at);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[96];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                      static_cast<int>(at.time_since_epoch().count() % 1000));
        return text;
    }

    ServerProcess m_endpoint;
    int m_calls = 0;
};

// A V4-signed listing call with a query string: the server checks the signature over the query it
// received, so a request that went out without its query (or with part of it) fails the row.
class QuerySession : public Session {
public:
    QuerySession()
        : Session([] { return JsonServer("kestrin", Response::Json(200, R"({"environments":[],"nextToken":"t3"})")); }) {}
    Answer Call(Window& window) override {
        using namespace Vexa::Kestrin::Model;
        ListEnvironmentsRequest request;
        request.SetMaxResults(2);
        request.SetNextToken("t2");
        return Read(window.Run([&] { return m_client.ListEnvironments(request); }),
                    [](const ListEnvironmentsResult& r) { return r.GetNextToken() == "t3"; });
    }

private:
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey, "session-token"),
                                          nullptr, Config(m_server.BaseUrl())};
};

// Runs each task at once on the caller's thread, so that every allocation of an asynchronous call
// (making it, handing it over, running it, ending it) is made on the armed thread.
class InlineExecutor : public Vexa::Utils::Threading::Executor {
public:
    bool Submit(std::function<void()>&& task) override {
        task();
        return true;
    }
};

// A scope a host opens around its calls, with a cancellation and a deadline neither of which
// comes. Opened inside the window: a scope that cannot be opened throws std::bad_alloc, which the
// host takes as running out of memory (and makes no call).
class HostScope {
public:
    bool Open() {
        try {
            m_scope.emplace(m_cancellation, std::chrono::hours(1));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    void Close() { m_scope.reset(); }

private:
    Vexa::Client::CallCancellation m_cancellation;
    std::optional<Vexa::Client::CallScope> m_scope;
};

Answer OutOfMemory() {
    return Answer{false, false, false, static_cast<int>(Vexa::Client::CoreErrors::INTERNAL_FAILURE), kOutOfMemory};
}

// How long a call that ends at once (nothing it waits for is slow) is waited for: far past that on
// any machine, so a call still running then does not end.
constexpr std::chrono::seconds kCallEnds{20};

AssociateCollectorRequest Associate(const char* environmentId) {
    AssociateCollectorRequest request;
    request.SetEnvironmentId(environmentId);
    request.SetCollectorKelm("kelm:col");
    request.SetCollectorDataAccessRoleKelm("kelm:role");
    request.SetClientToken("ct-1");
    return request;
}

// What an asynchronous call's handler saw. Made before the window and reached through one pointer,
// so that the handler (a std::function the host builds) fits in place and allocates nothing.
struct Handled {
    std::atomic<int> runs{0};
    std::optional<AssociateCollectorOutcome> ended;  // filled by a move
    std::promise<void> done;

    auto Handler() {
        return [seen = this](const auto*, const auto&, AssociateCollectorOutcome outcome, const auto&) {
            seen->ended.emplace(std::move(outcome));
            if (++seen->runs == 1) seen->done.set_value();
        };
    }
    template <typename CHECK>
    Answer Read(CHECK&& check) const {
        if (runs != 1 || !ended) return Answer{false, false, false, 0, "the handler ran " + std::to_string(runs) + " times"};
        return OomSweep::Read(*ended, check);
    }
};

Answer NeverEnded(const Handled& handled) {
    return Answer{false, false, false, 0,
                  "the call did not end (its handler ran " + std::to_string(handled.runs) + " times)"};
}

// The REST-JSON call of JsonSession made asynchronously: through its future, or through a handler;
// run at once on the caller's thread, or on a DefaultExecutor's pool of one thread, where the
// executor's own work (its thread made by the first call, its queue, the thread's parking) is inside
// the swept range with the call's. Inside a scope, the queued-call watcher is told of the call too
// (its thread, made on first use, stays).
class AsyncSession : public Session {
public:
    AsyncSession(bool handler, bool pool, bool scoped)
        : Session([] {
              return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env-1","environmentKelm":"kelm:env"})"));
          }),
          m_handler(handler),
          m_pool(pool),
          m_scoped(scoped) {}
    bool EveryThread() const override { return m_pool; }
    int LastingThreads() const override { return m_scoped ? 1 : 0; }
    Answer Call(Window& window) override {
        const AssociateCollectorRequest request = Associate("env-1");
        const auto check = [](const AssociateCollectorResult& r) { return r.GetEnvironmentId() == "env-1"; };
        std::optional<AssociateCollectorOutcome> outcome;
        Handled handled;
        auto done = handled.done.get_future();
        HostScope scope;
        bool opened = true;
        bool ended = false;
        window.Run([&] {
            opened = !m_scoped || scope.Open();
            if (!opened) return 0;
            if (!m_handler) {
                auto future = m_client.AssociateCollectorCallable(request);
                ended = future.wait_for(kCallEnds) == std::future_status::ready;
                if (ended) outcome.emplace(future.get());
            } else {
                m_client.AssociateCollectorAsync(request, handled.Handler());
                ended = done.wait_for(kCallEnds) == std::future_status::ready;  // on a pool, it ends on its thread
            }
            scope.Close();
            return 0;
        });
        if (!opened) return OutOfMemory();
        if (!ended) return NeverEnded(handled);
        return m_handler ? handled.Read(check) : Read(*outcome, check);
    }

private:
    static Vexa::Client::GenericClientConfiguration ExecutorConfig(const std::string& baseUrl, bool pool) {
        auto config = Config(baseUrl);
        if (pool) config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
        else config.executor = std::make_shared<InlineExecutor>();
        return config;
    }
    bool m_handler;
    bool m_pool;
    bool m_scoped;
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          ExecutorConfig(m_server.BaseUrl(), m_pool)};
};

// The REST-JSON call made synchronously inside a scope. The scope's deadline is the core's timer's
// (its thread, made by the first scope with a deadline, stays).
class ScopedSession : public Session {
public:
    ScopedSession() : Session([] { return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env-1"})")); }) {}
    int LastingThreads() const override { return 1; }
    Answer Call(Window& window) override {
        const AssociateCollectorRequest request = Associate("env-1");
        std::optional<AssociateCollectorOutcome> outcome;
        HostScope scope;
        window.Run([&] {
            if (scope.Open()) outcome.emplace(m_client.AssociateCollector(request));
            scope.Close();
            return 0;
        });
        if (!outcome) return OutOfMemory();
        return Read(*outcome, [](const AssociateCollectorResult& r) { return r.GetEnvironmentId() == "env-1"; });
    }

private:
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          Config(m_server.BaseUrl())};
};

// A DefaultExecutor of one thread, which a task of the test's holds until released.
class HeldExecutor {
public:
    std::shared_ptr<Vexa::Utils::Threading::DefaultExecutor> executor =
        std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);

    // Holds the thread while it lives: a call made meanwhile waits in the queue. Letting it go
    // returns once the thread has run every task queued behind the holding one (an exception that
    // leaves the call lets it go too).
    class Hold {
    public:
        explicit Hold(HeldExecutor& held) : m_held(held) {
            {
                std::lock_guard<std::mutex> lock(held.m_mutex);
                held.m_released = false;
            }
            std::promise<void> running;
            auto isRunning = running.get_future();
            held.executor->Submit([&held, &running] {
                running.set_value();
                std::unique_lock<std::mutex> lock(held.m_mutex);
                held.m_wake.wait(lock, [&held] { return held.m_released; });
            });
            isRunning.wait();
        }
        ~Hold() {
            {
                std::lock_guard<std::mutex> lock(m_held.m_mutex);
                m_held.m_released = true;
            }
            m_held.m_wake.notify_all();
            std::promise<void> drained;
            auto isDrained = drained.get_future();
            if (m_held.executor->Submit([&drained] { drained.set_value(); })) isDrained.wait();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        HeldExecutor& m_held;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
};

// How a queued call's scope has ended before the call could run.
enum class ScopeEnd { Cancelled, DeadlinePassed };

// A queued asynchronous call whose scope ended while it waited for the executor's one thread (held
// by a task of the test's): the queued-call watcher ends it with the scope's error, and its handler
// runs once, before the executor's thread comes free. The scope has ended before the call is made
// (cancelled, or a deadline an hour past: the error's words keep their length), so the watcher's
// first look finds it ended, on every run. Every thread's allocations are swept: the watcher's
// thread, made by the first such call, stays.
class WatcherSession : public Session {
public:
    explicit WatcherSession(ScopeEnd end)
        : Session([] { return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env-1"})")); }),
          m_end(end) {
        m_cancellation.Cancel();
    }
    bool EveryThread() const override { return true; }
    int LastingThreads() const override { return 1; }
    bool Expected(const Answer& answer) const override {
        using Vexa::Client::CoreErrors;
        const CoreErrors error = m_end == ScopeEnd::Cancelled ? CoreErrors::USER_CANCELLED : CoreErrors::REQUEST_TIMEOUT;
        return !answer.success && !answer.retryable && answer.errorType == static_cast<int>(error);
    }
    Answer Call(Window& window) override {
        const AssociateCollectorRequest request = Associate("env-1");
        Handled handled;
        auto done = handled.done.get_future();
        std::optional<Vexa::Client::CallScope> scope;
        bool opened = false;
        bool endedQueued = false;
        std::optional<HeldExecutor::Hold> hold(std::in_place, m_held);
        window.Run([&] {
            try {
                if (m_end == ScopeEnd::Cancelled) scope.emplace(m_cancellation);
                else scope.emplace(Vexa::Client::CallScope::Clock::now() - std::chrono::hours(1));
                opened = true;
            } catch (const std::bad_alloc&) {
                return 0;
            }
            m_client.AssociateCollectorAsync(request, handled.Handler());
            scope.reset();
            endedQueued = done.wait_for(kCallEnds) == std::future_status::ready;  // ended at once by the watcher
            return 0;
        });
        hold.reset();  // the executor finds the call ended, or (not watched) runs it now
        if (!opened) return OutOfMemory();
        if (!endedQueued && handled.runs == 0) return NeverEnded(handled);
        if (!endedQueued) {
            return Answer{false, false, false, 0,
                          "the queued call did not end when its scope had, but when the executor's thread came free "
                          "(its handler ran " + std::to_string(handled.runs) + " times)"};
        }
        return handled.Read([](const AssociateCollectorResult&) { return false; });
    }

private:
    ScopeEnd m_end;
    Vexa::Client::CallCancellation m_cancellation;
    HeldExecutor m_held;
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          [this] {
                                              auto config = Config(m_server.BaseUrl());
                                              config.executor = m_held.executor;
                                              return config;
                                          }()};
};

// A V4-signed DELETE without a body: the method curl must be told by name (a request that went out
// with another method would fail the signature check).
class DeleteSession : public Session {
public:
    DeleteSession() : Session([] { return JsonServer("kestrin", Response::Empty(204)); }) {}
    Answer Call(Window& window) override {
        Vexa::Kestrin::Model::DeleteCollectorRequest request;
        request.SetCollectorId("col/2 b");
        return Read(window.Run([&] { return m_client.DeleteCollector(request); }),
                    [](const Vexa::NoResult&) { return true; });
    }

private:
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          Config(m_server.BaseUrl())};
};

// A call refused before anything is sent: its required member unset (`collectorId` null), or its
// path label empty once its slashes are trimmed. The refusal's log line and texts are made while
// memory runs out: the call still ends with the refusal or the out-of-memory error.
class RefusedSession : public Session {
public:
    explicit RefusedSession(const char* collectorId)
        : Session([] { return JsonServer("kestrin", Response::Empty(204)); }), m_collectorId(collectorId) {}
    Answer Call(Window& window) override {
        Vexa::Kestrin::Model::DeleteCollectorRequest request;
        if (m_collectorId != nullptr) request.SetCollectorId(m_collectorId);
        return Read(window.Run([&] { return m_client.DeleteCollector(request); }),
                    [](const Vexa::NoResult&) { return false; });
    }
    bool Expected(const Answer& answer) const override {
        using Vexa::Client::CoreErrors;
        const auto [code, message] =
            m_collectorId == nullptr
                ? std::pair(CoreErrors::MISSING_PARAMETER, "Missing required field [CollectorId]")
                : std::pair(CoreErrors::INVALID_PARAMETER_VALUE,
                            "Invalid value for field [CollectorId]: a path label may not be empty");
        return !answer.success && !answer.retryable && answer.errorType == static_cast<int>(code) &&
               answer.message == message;
    }

private:
    const char* const m_collectorId;
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          Config(m_server.BaseUrl())};
};

// A CBOR call: nested map body, list and numbers, a CBOR result with tagged times.
class CborSession : public Session {
public:
    CborSession()
        : Session([] {
              auto server = std::make_unique<VexaTest::SigningServer>(
                  VexaTest::SignatureVerifier(kAccessKeyId, kSecretKey, Vexa::Region::ComputeSignerRegion(kRegion),
                                              "skyrell"),
                  Response::Cbor(403, VexaTest::Cbor(R"({"__type": "InvalidSignatureException"})")),
                  Response::Cbor(200, VexaTest::Cbor(R"({"alertKelm": "kelm:alert/1",
                      "alert": {"name": "high-errors", "alertId": "a-1", "spaceId": "spc-1",
                                "rule": {"telemetryRule": {"query": {"language": "SQL", "expression": "select 1"},
                                         "condition": {"comparator": "LT", "criticalThreshold": 2.5}}},
                                "createdAt": 1(1700000000), "updatedAt": 1(1700000090)}})")));
              return server;
          }) {}
    Answer Call(Window& window) override {
        using namespace Vexa::SkyrellUlvar::Model;
        CreateAlertRequest request;
        request.SetSpaceId("spc-1");
        request.SetName("high-errors");
        request.SetRule(Rule().WithTelemetryRule(
            TelemetryRule()
                .WithQuery(AlertRuleQuery().WithLanguage(QueryLanguage::PROMQL).WithExpression("rate(x[5m]) > 1"))
                .WithCondition(AlertCondition().WithComparator(Comparator::GTE).WithCriticalThreshold(100.25))));
        request.SetClientToken("ct-3");
        return Read(window.Run([&] { return m_client.CreateAlert(request); }), [](const CreateAlertResult& r) {
            return r.GetAlertKelm() == "kelm:alert/1" && r.GetAlert().GetAlertId() == "a-1" &&
                   r.GetAlert().GetRule().GetTelemetryRule().GetCondition().GetCriticalThreshold() == 2.5 &&
                   r.GetAlert().GetUpdatedAt().Seconds() == 1700000090;
        });
    }

private:
    Vexa::SkyrellUlvar::SkyrellUlvarClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey),
                                                     nullptr, Config(m_server.BaseUrl())};
};

// A streamed answer: a request body from a stream, the answer's body kept as a stream.
class StreamSession : public Session {
public:
    StreamSession() : Session([] { return JsonServer("draxis", Response::Text(200, Body(), "application/x-ndjson")); }) {}
    Answer Call(Window& window) override {
        using namespace Vexa::DraxisTrainingSessionRuntime::Model;
        SampleTrainingSessionWithResponseStreamRequest request;
        request.SetTrainingSessionName("s");
        request.SetBody(std::make_shared<std::stringstream>("prompt", std::ios::in | std::ios::out | std::ios::binary));
        return Read(window.Run([&] { return m_client.SampleTrainingSessionWithResponseStream(request); }),
                    [](const SampleTrainingSessionWithResponseStreamResult& r) {
                        std::ostringstream text;
                        text << r.GetBody().rdbuf();
                        return text.str() == Body();
                    });
    }

private:
    static std::string Body() {
        std::string body;
        for (int i = 0; i < 40; ++i) body += R"({"token":"t)" + std::to_string(i) + "\"}\n";
        return body;
    }
    Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient m_client{
        Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr, Config(m_server.BaseUrl())};
};

template <typename SESSION, typename... ARGS>
SessionFactory Make(ARGS... args) {
    return [=] { return std::unique_ptr<Session>(new SESSION(args...)); };
}

// Every sweep, in one table: each session's first or later call, for the kinds and modes given.
std::vector<Sweep> AllSweeps() {
    using F = Failing;
    const std::initializer_list<F> one = {F::One};
    const std::initializer_list<F> allModes = {F::One, F::Stretch, F::FromThereOn};
    const std::initializer_list<F> newModes = {F::Stretch, F::FromThereOn};
    const std::initializer_list<Kind> bothKinds = {Kind::OperatorNew, Kind::Malloc};
    const std::initializer_list<Kind> operatorNew = {Kind::OperatorNew};
    const std::initializer_list<Kind> malloc = {Kind::Malloc};
    const struct {
        std::string name;
        SessionFactory session;
        bool laterCall;
        std::initializer_list<F> modes;
        std::initializer_list<Kind> kinds;
    } table[] = {
        {"V4 JSON", Make<JsonSession>(), false, one, bothKinds},
        {"V4 JSON", Make<JsonSession>(), true, one, bothKinds},
        {"V4 query string", Make<QuerySession>(), false, one, malloc},
        {"V4 query string", Make<QuerySession>(), true, one, malloc},
        {"V4 DELETE", Make<DeleteSession>(), false, one, bothKinds},
        {"V4 DELETE", Make<DeleteSession>(), true, one, bothKinds},
        // Refused before the transport is reached: nothing on their way calls malloc directly.
        {"refused, required member unset", Make<RefusedSession>(nullptr), false, allModes, operatorNew},
        {"refused, empty path label", Make<RefusedSession>("//"), false, allModes, operatorNew},
        {"CBOR", Make<CborSession>(), false, one, bothKinds},
        {"CBOR", Make<CborSession>(), true, one, bothKinds},
        {"streamed answer", Make<StreamSession>(), false, one, bothKinds},
        {"streamed answer", Make<StreamSession>(), true, one, bothKinds},
        {"profile file", Make<ChainSession>(false), false, one, bothKinds},
        {"profile file", Make<ChainSession>(false), true, one, operatorNew},
        {"credentials command", Make<ChainSession>(true), false, one, bothKinds},
        {"credentials command", Make<ChainSession>(true), true, one, operatorNew},
        {"credentials endpoint", Make<EndpointSession>(), false, allModes, bothKinds},
        {"credentials endpoint", Make<EndpointSession>(), true, allModes, bothKinds},
        // The asynchronous forms: (handler, pool, scoped).
        {"asynchronous future", Make<AsyncSession>(false, false, false), false, allModes, bothKinds},
        {"asynchronous handler", Make<AsyncSession>(true, false, false), true, allModes, bothKinds},
        {"asynchronous future on a pool", Make<AsyncSession>(false, true, false), false, allModes, bothKinds},
        {"asynchronous future on a pool", Make<AsyncSession>(false, true, false), true, allModes, operatorNew},
        {"asynchronous handler on a pool", Make<AsyncSession>(true, true, false), true, allModes, bothKinds},
        // Scopes.
        {"call inside a scope", Make<ScopedSession>(), false, allModes, bothKinds},
        {"call inside a scope", Make<ScopedSession>(), true, newModes, operatorNew},
        {"asynchronous handler inside a scope", Make<AsyncSession>(true, false, true), false, allModes, bothKinds},
        // The queued-call watcher.
        {"queued call, cancelled", Make<WatcherSession>(ScopeEnd::Cancelled), false, allModes, bothKinds},
        {"queued call, cancelled", Make<WatcherSession>(ScopeEnd::Cancelled), true, allModes, operatorNew},
        {"queued call, deadline passed", Make<WatcherSession>(ScopeEnd::DeadlinePassed), false, allModes, bothKinds},
    };
    std::vector<Sweep> sweeps;
    for (const auto& row : table) {
        for (Sweep& sweep : SweepsOf(row.name, row.session, row.laterCall, row.modes, row.kinds)) {
            sweeps.push_back(std::move(sweep));
        }
    }
    return sweeps;
}

class OutOfMemorySweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(OutOfMemorySweep, EveryFailedAllocationEndsInSuccessOrOutOfMemoryAndNothingLeaks) { RunSweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Calls, OutOfMemorySweep, ::testing::ValuesIn(AllSweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return TestName(info.param); });

// The sweep counts on a call allocating the same from run to run. The signer keeps the text of the
// signing time: a signature in another second (minute, hour) than the one before writes it over
// the kept one, and allocates what a signature in the same second does.
TEST(SweptCallAllocations, ASignatureInAnotherSecondAllocatesAsOneInTheSameSecond) {
    using Vexa::Utils::DateTime;
    Vexa::Client::VexaAuthV4Signer signer(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey)),
        "kestrin", kRegion);
    const DateTime first("2026-03-05T06:07:08Z", Vexa::Utils::DateFormat::ISO_8601);
    const auto counted = [&signer](Kind kind, const DateTime& when) {
        Vexa::Http::HttpRequest request{Vexa::Http::URI("https://kestrin.example.com/environments/env-1?b=2"),
                                        Vexa::Http::HttpMethod::HTTP_GET};
        OomTest::Arm(kind, 0);
        const bool signedIt = signer.SignRequestAt(request, when, nullptr, nullptr, true);
        const long count = OomTest::Disarm();
        EXPECT_TRUE(signedIt);
        return count;
    };
    for (const Kind kind : {Kind::OperatorNew, Kind::Malloc}) {
        counted(kind, first);  // the signer's key and storage made
        const long sameSecond = counted(kind, first);
        for (const auto later : {std::chrono::milliseconds(1000), std::chrono::milliseconds(60 * 1000),
                                 std::chrono::milliseconds(3600 * 1000)}) {
            EXPECT_EQ(counted(kind, first + later), sameSecond)
                << (kind == Kind::OperatorNew ? "operator new" : "malloc") << ", " << later.count() << " ms later";
        }
    }
}

// The executor's own out-of-memory paths, one allocation at a time on every thread, each row in a
// child of its own with an alarm (a row that hangs fails by its signal):
//   - a pool's first Submit, which makes its thread: the task runs, or comes back to the caller with
//     std::bad_alloc and runs when submitted again; the executor's destructor returns;
//   - a pool thread that has run its first task and parks: the process lives, and the next task runs;
//   - a fixed pool of three threads made: it is made (running on the threads it could make, or
//     refusing tasks with none), or its constructor throws std::bad_alloc.
enum class ExecutorShape { FirstSubmit, Parking, FixedPool };

constexpr int kRowPassed = 0;
constexpr int kRowNotReached = 1;

int ExecutorRow(ExecutorShape shape, Kind kind, long failAt, long failing) {
    using namespace std::chrono_literals;
    bool reached = false;
    {
        Vexa::Utils::Threading::DefaultExecutor executor(1, 8);
        std::promise<void> firstRan;
        std::promise<void> secondRan;
        auto firstDone = firstRan.get_future();
        auto secondDone = secondRan.get_future();
        std::function<void()> first = [&firstRan] { firstRan.set_value(); };
        std::function<void()> second = [&secondRan] { secondRan.set_value(); };
        if (shape == ExecutorShape::FirstSubmit) {
            bool accepted = false;
            bool threw = false;
            OomTest::ArmEveryThread(kind, failAt, failing);
            try {
                accepted = executor.Submit(std::move(first));
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            OomTest::Disarm();
            reached = OomTest::Failed();
            if (threw && !first) return 2;  // the task was lost
            if (threw) accepted = executor.Submit(std::move(first));
            if (!accepted) return 3;
            if (firstDone.wait_for(10s) != std::future_status::ready) return 4;
        } else if (shape == ExecutorShape::FixedPool) {
            std::unique_ptr<Vexa::Utils::Threading::PooledThreadExecutor> pool;
            OomTest::ArmEveryThread(kind, failAt, failing);
            try {
                pool = std::make_unique<Vexa::Utils::Threading::PooledThreadExecutor>(3);
            } catch (const std::bad_alloc&) {
            }
            OomTest::Disarm();
            reached = OomTest::Failed();
            if (pool && pool->Submit(std::move(first)) && firstDone.wait_for(10s) != std::future_status::ready) return 4;
        } else {
            if (!executor.Submit(std::move(first)) || firstDone.wait_for(10s) != std::future_status::ready) return 5;
            OomTest::ArmEveryThread(kind, failAt, failing);
            std::this_thread::sleep_for(20ms);  // the thread watches the queue a while, then parks
            OomTest::Disarm();
            reached = OomTest::Failed();
            if (!executor.Submit(std::move(second)) || secondDone.wait_for(10s) != std::future_status::ready) return 6;
        }
    }
    return reached ? kRowPassed : kRowNotReached;
}

TEST(ExecutorOutOfMemory, AThreadThatCannotBeMadeOrParksShortOfMemoryLosesNoTaskAndTheExecutorEnds) {
    const char* problems[] = {"", "", "the task was lost", "the task was refused", "the task never ran",
                              "the first task did not run", "the next task did not run"};
    const struct {
        const char* name;
        long failing;
    } modes[] = {{"", 1}, {", a stretch", kStretch}, {", every one from N on", OomTest::kEveryOneFromThere}};
    for (const auto& mode : modes) {
        for (const ExecutorShape shape : {ExecutorShape::FirstSubmit, ExecutorShape::Parking, ExecutorShape::FixedPool}) {
            for (const Kind kind : {Kind::OperatorNew, Kind::Malloc}) {
                const char* shapeName = shape == ExecutorShape::FirstSubmit ? "first Submit"
                                        : shape == ExecutorShape::Parking   ? "parking"
                                                                            : "a fixed pool made";
                const std::string row = std::string(shapeName) +
                                        (kind == Kind::OperatorNew ? ", operator new" : ", malloc") + mode.name;
                long failAt = 1;
                for (; failAt < 200; ++failAt) {
                    std::fflush(nullptr);
                    const pid_t pid = fork();
                    if (pid == 0) {
                        alarm(20);
                        _exit(ExecutorRow(shape, kind, failAt, mode.failing));
                    }
                    int status = 0;
                    waitpid(pid, &status, 0);
                    ASSERT_TRUE(WIFEXITED(status)) << row << ", allocation " << failAt << ": ended by signal "
                                                   << strsignal(WTERMSIG(status));
                    const int code = WEXITSTATUS(status);
                    if (code == kRowNotReached) break;
                    EXPECT_EQ(code, kRowPassed) << row << ", allocation " << failAt << ": "
                                                << (code < 7 ? problems[code] : "exited unexpectedly");
                }
                std::printf("[ sweep    ] executor, %s: rows 1..%ld\n", row.c_str(), failAt - 1);
            }
        }
    }
}

}  // namespace
