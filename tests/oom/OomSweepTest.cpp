// Memory running out at every allocation of a call, one allocation at a time. For each client (a
// V4-signed JSON call, a V4-signed DELETE, a CBOR call, a streamed answer, a JSON call signed with
// what the default chain finds in a profile file or gets from a credentials command), for its first call and a later one, and
// for each kind of allocation (operator new; malloc, calloc and realloc called directly), the Nth
// allocation of the call is made to fail, for N = 1, 2, ... until the call no longer reaches N.
// Each N runs in a child process of its own (a fresh program state, so the first call really is
// the first), which starts the local server in a process of its own (fork keeps only the calling
// thread, and the server's memory is then not counted with the client's).
// Each row must:
//   - end: a crash or an abort is the row's failure (with its N and the failing allocation's stack);
//   - answer success with the right result, or "Out of memory during the call" (not retryable):
//     another part's message, a nesting-limit or transport error is the row's failure;
//   - leave the client working: the next call on the same client succeeds;
//   - leak nothing: once the client is gone, the number of live blocks is the same as in a run
//     where nothing failed.
// VEXA_OOM_JOBS sets how many children run at once (default: the processors available); with
// VEXA_OOM_TRACE set, a failing row (and the run without failure) prints the allocation stack of
// every block it left live.

#include "FailingAllocator.h"

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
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

#include <execinfo.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using OomTest::Kind;
using VexaTest::Response;

constexpr char kOutOfMemory[] = "Out of memory during the call";
constexpr char kAccessKeyId[] = "AKIDOOM";
constexpr char kSecretKey[] = "oom-secret-key";
constexpr char kRegion[] = "west-2";

// What one call answered, read outside the failing window.
struct Answer {
    bool success = false;
    bool resultRight = false;
    bool retryable = false;
    std::string message;
};

// The window of the call: the allocation to fail is counted from the operation's start to its
// return (building the request and reading the result are the host's).
// With `everyThread`, the allocations of every thread are counted (an executor's threads with the
// caller's), from the call's start to its outcome in the caller's hands.
struct Window {
    bool armed = false;
    bool everyThread = false;
    Kind kind = Kind::OperatorNew;
    long failAt = 0;
    long counted = 0;

    template <typename CALL>
    auto Run(CALL&& call) {
        const bool arm = armed;
        armed = false;
        if (arm && everyThread) OomTest::ArmEveryThread(kind, failAt);
        else if (arm) OomTest::Arm(kind, failAt);
        auto outcome = call();
        if (arm) counted = OomTest::Disarm();
        return outcome;
    }
};

template <typename OUTCOME, typename CHECK>
Answer Read(const OUTCOME& outcome, CHECK&& check) {
    Answer answer;
    answer.success = outcome.IsSuccess();
    if (answer.success) {
        answer.resultRight = check(outcome.GetResult());
    } else {
        answer.message = outcome.GetError().GetMessage();
        answer.retryable = outcome.GetError().ShouldRetry();
    }
    return answer;
}

Vexa::Client::GenericClientConfiguration Config(const std::string& baseUrl) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = kRegion;
    config.endpointOverride = baseUrl;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    config.requestTimeoutMs = 10000;
    return config;
}

// A signature-checking server in a process of its own, so that its threads and their memory (and
// glibc's cache of their stacks) are not counted with the client's: it runs until destroyed.
class ServerProcess {
public:
    explicit ServerProcess(const std::function<std::unique_ptr<VexaTest::SigningServer>()>& makeServer) {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(up[0]);
            close(down[1]);
            const std::unique_ptr<VexaTest::SigningServer> server = makeServer();
            const int port = server->server.Port();
            char ended = 0;
            if (write(up[1], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
                while (read(down[0], &ended, 1) > 0) {
                }
            }
            _exit(0);  // the server needs no orderly end
        }
        close(up[1]);
        close(down[0]);
        m_keepAlive = down[1];
        int port = 0;
        if (read(up[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) m_port = port;
        close(up[0]);
    }
    ~ServerProcess() {
        close(m_keepAlive);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    pid_t m_pid = -1;
    int m_keepAlive = -1;
    int m_port = 0;
};

// A server and a client pointed at it; Call() makes one call.
class Session {
public:
    explicit Session(const std::function<std::unique_ptr<VexaTest::SigningServer>()>& makeServer)
        : m_server(makeServer) {}
    virtual ~Session() = default;
    virtual Answer Call(Window& window) = 0;
    // Whether the call runs on threads of its own, whose allocations are swept too.
    virtual bool EveryThread() const { return false; }

protected:
    ServerProcess m_server;
};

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

// The same call by a client without credentials: the default chain reads them from the profile
// "oom" of a credentials file in a HOME of the child's own, or runs the credentials command that
// profile names (the first call looks them up; a later one signs with those it keeps).
class ChainSession : public Session {
public:
    explicit ChainSession(bool command)
        : Session([] { return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env/1 a","associatedCollector":{"collectorKelm":"kelm:col"}})")); }) {
        char folder[] = "/tmp/vexa-oom-home-XXXXXX";
        m_home = mkdtemp(folder) != nullptr ? folder : "";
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
        setenv("HOME", m_home.c_str(), 1);
        for (const char* name : {"VEXA_ACCESS_KEY_ID", "VEXA_SECRET_ACCESS_KEY", "VEXA_SESSION_TOKEN", "VEXA_PROFILE",
                                 "VEXA_SHARED_CREDENTIALS_FILE", "VEXA_CONFIG_FILE"}) {
            unsetenv(name);
        }
        Vexa::Client::GenericClientConfiguration config("oom", true);
        config.region = kRegion;
        config.endpointOverride = m_server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.requestTimeoutMs = 10000;
        config.credentialProviderConfig.retrieveTimeoutMs = 10000;
        m_client = std::make_unique<Vexa::Kestrin::KestrinClient>(config);
    }
    ~ChainSession() override {
        m_client.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    Answer Call(Window& window) override { return JsonSession::Associate(*m_client, window); }

private:
    std::string m_home;
    std::unique_ptr<Vexa::Kestrin::KestrinClient> m_client;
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

// The REST-JSON call of JsonSession made asynchronously: through its future, or through a handler;
// run at once on the caller's thread, or on a DefaultExecutor's pool of one thread, where the
// executor's own work (its thread made by the first call, its queue, the thread's parking) is inside
// the swept range with the call's.
class AsyncSession : public Session {
public:
    AsyncSession(bool handler, bool pool)
        : Session([] {
              return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env-1","environmentKelm":"kelm:env"})"));
          }),
          m_handler(handler),
          m_pool(pool) {}
    bool EveryThread() const override { return m_pool; }
    Answer Call(Window& window) override {
        using namespace Vexa::Kestrin::Model;
        const auto check = [](const AssociateCollectorResult& r) { return r.GetEnvironmentId() == "env-1"; };
        if (!m_handler) return Read(window.Run([&] { return m_client.AssociateCollectorCallable(Request()).get(); }), check);
        return ByHandler(m_client, window, check);
    }

    static Vexa::Kestrin::Model::AssociateCollectorRequest Request() {
        Vexa::Kestrin::Model::AssociateCollectorRequest request;
        request.SetEnvironmentId("env-1");
        request.SetCollectorKelm("kelm:col");
        request.SetCollectorDataAccessRoleKelm("kelm:role");
        request.SetClientToken("ct-1");
        return request;
    }

    // The call through a handler, waited for inside the window.
    template <typename CHECK>
    static Answer ByHandler(const Vexa::Kestrin::KestrinClient& client, Window& window, const CHECK& check) {
        using namespace Vexa::Kestrin::Model;
        const AssociateCollectorRequest request = Request();
        // What the handler saw. Made before the window, and reached through one pointer, so that the
        // handler (a std::function the host builds) fits in place and allocates nothing.
        struct Handled {
            int runs = 0;
            std::optional<AssociateCollectorOutcome> ended;  // filled by a move
            std::promise<void> done;
        } handled;
        auto done = handled.done.get_future();
        window.Run([&] {
            client.AssociateCollectorAsync(request, [seen = &handled](const auto*, const auto&,
                                                                      AssociateCollectorOutcome outcome, const auto&) {
                ++seen->runs;
                seen->ended.emplace(std::move(outcome));
                seen->done.set_value();
            });
            done.wait();  // on a pool, the call ends on its thread
            return 0;
        });
        if (handled.runs != 1 || !handled.ended) {
            return Answer{false, false, false, "the handler ran " + std::to_string(handled.runs) + " times"};
        }
        return Read(*handled.ended, check);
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
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          ExecutorConfig(m_server.BaseUrl(), m_pool)};
};

// An Async call made inside a scope while the executor's one thread is held, so that the call waits
// queued until its scope ends it: cancelled before it is made, or past a deadline of 20 ms. The
// core's watch of queued calls, its threads and its handing of the call to the handler are inside
// the swept range (every thread's allocations). The call ends by its scope or for want of memory,
// once, and no thread of the core leaves (an exception out of its function would end the process).
class ScopedQueueSession : public Session {
public:
    explicit ScopedQueueSession(bool cancelled)
        : Session([] { return JsonServer("kestrin", Response::Json(200, R"({"environmentId":"env-1"})")); }),
          m_cancelled(cancelled) {}
    bool EveryThread() const override { return true; }
    Answer Call(Window& window) override {
        std::promise<void> holding, release;
        auto held = holding.get_future();
        auto released = release.get_future().share();
        m_executor->Submit([&holding, released] {
            holding.set_value();
            released.wait();
        });
        held.wait();
        Answer answer;
        {
            Vexa::Client::CallCancellation cancellation;
            if (m_cancelled) cancellation.Cancel();
            const auto scope = m_cancelled ? std::make_unique<Vexa::Client::CallScope>(cancellation)
                                           : std::make_unique<Vexa::Client::CallScope>(std::chrono::milliseconds(20));
            // Ended while the executor's thread is held.
            answer = AsyncSession::ByHandler(m_client, window, [](const auto&) { return false; });
        }
        release.set_value();
        // The scope's ending is this row's success.
        if (!answer.success && (answer.message.find("(CallCancellation)") != std::string::npos ||
                                answer.message.find("(CallScope, ") != std::string::npos)) {
            return Answer{true, true, false, ""};
        }
        return answer;
    }

private:
    bool m_cancelled;
    std::shared_ptr<Vexa::Utils::Threading::DefaultExecutor> m_executor =
        std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    Vexa::Kestrin::KestrinClient m_client{Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey), nullptr,
                                          ExecutorConfig(m_server.BaseUrl(), m_executor)};
    static Vexa::Client::GenericClientConfiguration ExecutorConfig(
        const std::string& baseUrl, const std::shared_ptr<Vexa::Utils::Threading::DefaultExecutor>& executor) {
        auto config = Config(baseUrl);
        config.executor = executor;
        return config;
    }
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

using SessionFactory = std::function<std::unique_ptr<Session>()>;

struct Sweep {
    const char* name;
    SessionFactory session;
    bool laterCall;  // false: the client's first call; true: the call after one that succeeded
    Kind kind;
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }

// What a child reports through its pipe.
struct ChildReport {
    bool reached = false;  // the call made at least failAt allocations of the kind
    long counted = 0;
    long liveBlocks = 0;  // left live by the run
    char problem[400] = {};
};

std::string Describe(const Answer& answer) {
    if (!answer.success) return "an error \"" + answer.message + "\"" + (answer.retryable ? " (retryable)" : "");
    return answer.resultRight ? "success" : "success with a wrong result";
}

// The blocks left live by the run. An executor's threads end detached: the last of them may still
// be letting go of its state when the executor's destructor returns, so the count is read once it
// has reached `expected` (none when negative) or has stayed the same for a while.
long Settled(long liveAtStart, long expected) {
    long live = OomTest::LiveBlocks() - liveAtStart;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int unchanged = 0; live != expected && unchanged < 20 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const long now = OomTest::LiveBlocks() - liveAtStart;
        unchanged = now == live ? unchanged + 1 : 0;
        live = now;
    }
    return live;
}

// The child's whole run: set-up, the call with allocation `failAt` failing (none when 0), the next
// call, teardown and the leak balance against `referenceLive` (none when negative).
ChildReport RunRow(const Sweep& sweep, long failAt, long referenceLive) {
    ChildReport report;
    std::string problem;
    const long liveAtStart = OomTest::LiveBlocks();  // the parent's blocks, copied by fork
    const bool trace = std::getenv("VEXA_OOM_TRACE") != nullptr;
    if (trace) OomTest::TraceBlocks();
    {
        std::unique_ptr<Session> session = sweep.session();
        Window window;
        window.everyThread = session->EveryThread();
        if (sweep.laterCall) {
            const Answer first = session->Call(window);
            if (!first.success || !first.resultRight) problem = "the call before answered " + Describe(first);
        }
        if (problem.empty()) {
            window.armed = true;
            window.kind = sweep.kind;
            window.failAt = failAt;
            const Answer answer = session->Call(window);
            report.counted = window.counted;
            report.reached = failAt == 0 || window.counted >= failAt;
            const bool outOfMemory = !answer.success && answer.message == kOutOfMemory && !answer.retryable;
            if (!outOfMemory && !(answer.success && answer.resultRight)) problem = "the call answered " + Describe(answer);
            const Answer next = session->Call(window);
            if (!next.success || !next.resultRight) {
                if (!problem.empty()) problem += "; ";
                problem += "the next call on the client answered " + Describe(next);
            }
        }
    }
    report.liveBlocks = Settled(liveAtStart, referenceLive);
    if (problem.empty() && referenceLive >= 0 && report.liveBlocks != referenceLive) {
        problem = "leak: " + std::to_string(report.liveBlocks) + " blocks live once the client is gone, where a run "
                  "without failure leaves " + std::to_string(referenceLive);
    }
    std::snprintf(report.problem, sizeof report.problem, "%s", problem.c_str());
    if (!problem.empty() && OomTest::Failed()) {
        std::fprintf(stderr, "[%s, allocation %ld] %s; the failed allocation:\n", sweep.name, failAt, problem.c_str());
        OomTest::PrintFailedStack();
    }
    if (trace && (!problem.empty() || failAt == 0)) {
        std::fprintf(stderr, "[%s, allocation %ld] the blocks left live:\n", sweep.name, failAt);
        OomTest::PrintTracedBlocks();
    }
    return report;
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
    long failAt = 0;
};

// What a child prints when it crashes: the failed allocation's stack and its own.
const char* g_rowName = "";
long g_rowFailAt = 0;

void OnCrash(int signal) {
    char heading[256];
    const int length = std::snprintf(heading, sizeof heading, "[%s, allocation %ld] %s; the failed allocation:\n",
                                     g_rowName, g_rowFailAt, strsignal(signal));
    if (length > 0 && write(STDERR_FILENO, heading, static_cast<std::size_t>(length)) < 0) _exit(4);
    OomTest::PrintFailedStack();
    static const char where[] = "where it ended:\n";
    if (write(STDERR_FILENO, where, sizeof where - 1) < 0) _exit(4);
    void* stack[64];
    backtrace_symbols_fd(stack, backtrace(stack, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Child StartChild(const Sweep& sweep, long failAt, long referenceLive) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_rowName = sweep.name;
        g_rowFailAt = failAt;
        for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) std::signal(signal, OnCrash);
        const ChildReport report = RunRow(sweep, failAt, referenceLive);
        const ssize_t written = write(fds[1], &report, sizeof report);
        _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 3);
    }
    close(fds[1]);
    return {pid, fds[0], failAt};
}

// Waits for the child; false with `problem` set when it did not end normally.
bool FinishChild(const Child& child, ChildReport& report, std::string& problem) {
    std::size_t got = 0;
    char* into = reinterpret_cast<char*>(&report);
    for (;;) {
        const ssize_t n = read(child.fd, into + got, sizeof report - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(child.fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status)) {
        problem = std::string("ended by signal ") + strsignal(WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof report) {
        problem = "exited with status " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    return true;
}

unsigned Jobs() {
    if (const char* text = std::getenv("VEXA_OOM_JOBS")) return static_cast<unsigned>(std::max(1, std::atoi(text)));
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs the rows N = 1, 2, ... (several at once) until a row's call no longer reaches its N; one
// test failure per failing row.
void RunSweep(const Sweep& sweep) {
    Child reference = StartChild(sweep, 0, -1);
    ChildReport referenceReport;
    std::string problem;
    ASSERT_TRUE(FinishChild(reference, referenceReport, problem)) << "the run without failure " << problem;
    ASSERT_EQ(referenceReport.problem[0], '\0') << "the run without failure: " << referenceReport.problem;
    const long perCall = referenceReport.counted;
    ASSERT_GT(perCall, 0);
    // A row that does not end in time (a hang) fails the whole test by the test's own timeout.
    const unsigned jobs = Jobs();
    std::vector<Child> running;
    long next = 1;
    long lastReached = 0;
    bool ended = false;
    int failures = 0;
    std::map<long, int> reruns;
    const auto started = std::chrono::steady_clock::now();
    while (!running.empty() || !ended) {
        while (!ended && running.size() < jobs) running.push_back(StartChild(sweep, next++, referenceReport.liveBlocks));
        // The oldest first: rows end in about the order they start.
        const Child child = running.front();
        running.erase(running.begin());
        ChildReport report;
        if (!FinishChild(child, report, problem)) {
            ADD_FAILURE() << sweep.name << ": allocation " << child.failAt << " failing: the child " << problem;
            ++failures;
            continue;
        }
        if (!report.reached) {
            // On a busy machine a call's count of allocations has come out one short of the
            // reference run's (the work around a transfer hangs a little on timing): a row within
            // the reference count is run again, twice at most, before the sweep takes it as the end.
            if (child.failAt <= perCall && ++reruns[child.failAt] <= 2) {
                running.push_back(StartChild(sweep, child.failAt, referenceReport.liveBlocks));
                continue;
            }
            ended = true;  // this call and every later N end without reaching N
            continue;
        }
        lastReached = std::max(lastReached, child.failAt);
        if (report.problem[0] != '\0') {
            ADD_FAILURE() << sweep.name << ": allocation " << child.failAt << " failing: " << report.problem;
            ++failures;
        }
        // A run that keeps failing the same way would print thousands of rows.
        if (failures >= 40) {
            ended = true;
            ADD_FAILURE() << sweep.name << ": stopped after 40 failing rows";
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ sweep    ] %s: %ld allocations in the call without failure, rows 1..%ld, %.1f s\n", sweep.name,
                perCall, lastReached, seconds);
    EXPECT_GE(lastReached, perCall) << sweep.name << ": the sweep ended before the allocations of the call did";
}

SessionFactory JsonCall() {
    return [] { return std::unique_ptr<Session>(new JsonSession); };
}
SessionFactory ChainCall(bool command) {
    return [command] { return std::unique_ptr<Session>(new ChainSession(command)); };
}
SessionFactory QueryCall() {
    return [] { return std::unique_ptr<Session>(new QuerySession); };
}
SessionFactory DeleteCall() {
    return [] { return std::unique_ptr<Session>(new DeleteSession); };
}
SessionFactory CborCall() {
    return [] { return std::unique_ptr<Session>(new CborSession); };
}
SessionFactory AsyncCall(bool handler, bool pool = false) {
    return [handler, pool] { return std::unique_ptr<Session>(new AsyncSession(handler, pool)); };
}
SessionFactory ScopedQueuedCall(bool cancelled) {
    return [cancelled] { return std::unique_ptr<Session>(new ScopedQueueSession(cancelled)); };
}
SessionFactory StreamedCall() {
    return [] { return std::unique_ptr<Session>(new StreamSession); };
}

class OutOfMemorySweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(OutOfMemorySweep, EveryFailedAllocationEndsInSuccessOrOutOfMemoryAndNothingLeaks) { RunSweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Calls, OutOfMemorySweep,
    ::testing::Values(Sweep{"V4 JSON, first call, operator new", JsonCall(), false, Kind::OperatorNew},
                      Sweep{"V4 JSON, first call, malloc", JsonCall(), false, Kind::Malloc},
                      Sweep{"V4 JSON, later call, operator new", JsonCall(), true, Kind::OperatorNew},
                      Sweep{"V4 JSON, later call, malloc", JsonCall(), true, Kind::Malloc},
                      Sweep{"V4 query string, first call, malloc", QueryCall(), false, Kind::Malloc},
                      Sweep{"V4 query string, later call, malloc", QueryCall(), true, Kind::Malloc},
                      Sweep{"V4 DELETE, first call, operator new", DeleteCall(), false, Kind::OperatorNew},
                      Sweep{"V4 DELETE, first call, malloc", DeleteCall(), false, Kind::Malloc},
                      Sweep{"V4 DELETE, later call, operator new", DeleteCall(), true, Kind::OperatorNew},
                      Sweep{"V4 DELETE, later call, malloc", DeleteCall(), true, Kind::Malloc},
                      Sweep{"CBOR, first call, operator new", CborCall(), false, Kind::OperatorNew},
                      Sweep{"CBOR, first call, malloc", CborCall(), false, Kind::Malloc},
                      Sweep{"CBOR, later call, operator new", CborCall(), true, Kind::OperatorNew},
                      Sweep{"CBOR, later call, malloc", CborCall(), true, Kind::Malloc},
                      Sweep{"streamed answer, first call, operator new", StreamedCall(), false, Kind::OperatorNew},
                      Sweep{"streamed answer, first call, malloc", StreamedCall(), false, Kind::Malloc},
                      Sweep{"streamed answer, later call, operator new", StreamedCall(), true, Kind::OperatorNew},
                      Sweep{"streamed answer, later call, malloc", StreamedCall(), true, Kind::Malloc},
                      Sweep{"asynchronous future, first call, operator new", AsyncCall(false), false, Kind::OperatorNew},
                      Sweep{"asynchronous future, first call, malloc", AsyncCall(false), false, Kind::Malloc},
                      Sweep{"asynchronous handler, later call, operator new", AsyncCall(true), true, Kind::OperatorNew},
                      Sweep{"asynchronous handler, later call, malloc", AsyncCall(true), true, Kind::Malloc},
                      Sweep{"asynchronous future on a pool, first call, operator new", AsyncCall(false, true), false,
                            Kind::OperatorNew},
                      Sweep{"asynchronous future on a pool, first call, malloc", AsyncCall(false, true), false,
                            Kind::Malloc},
                      Sweep{"asynchronous handler on a pool, later call, operator new", AsyncCall(true, true), true,
                            Kind::OperatorNew},
                      Sweep{"asynchronous handler on a pool, later call, malloc", AsyncCall(true, true), true,
                            Kind::Malloc},
                      Sweep{"asynchronous future on a pool, later call, operator new", AsyncCall(false, true), true,
                            Kind::OperatorNew},
                      Sweep{"profile file, first call, operator new", ChainCall(false), false, Kind::OperatorNew},
                      Sweep{"profile file, first call, malloc", ChainCall(false), false, Kind::Malloc},
                      Sweep{"profile file, later call, operator new", ChainCall(false), true, Kind::OperatorNew},
                      Sweep{"credentials command, first call, operator new", ChainCall(true), false, Kind::OperatorNew},
                      // A later call signs with kept credentials exactly as the profile file's row does.
                      Sweep{"credentials command, first call, malloc", ChainCall(true), false, Kind::Malloc},
                      Sweep{"queued call, cancelled scope, operator new", ScopedQueuedCall(true), false, Kind::OperatorNew},
                      Sweep{"queued call, cancelled scope, malloc", ScopedQueuedCall(true), false, Kind::Malloc},
                      Sweep{"queued call, scope's deadline, operator new", ScopedQueuedCall(false), false,
                            Kind::OperatorNew}),
    [](const ::testing::TestParamInfo<Sweep>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// The executor's own out-of-memory paths, one allocation at a time on every thread, each row in a
// child of its own with an alarm (a row that hangs fails by its signal):
//   - a pool's first Submit, which makes its thread: the task runs, or comes back to the caller with
//     std::bad_alloc and runs when submitted again; the executor's destructor returns;
//   - a pool thread that has run its first task and parks: the process lives, and the next task runs.
enum class ExecutorShape { FirstSubmit, Parking };

constexpr int kRowPassed = 0;
constexpr int kRowNotReached = 1;

int ExecutorRow(ExecutorShape shape, Kind kind, long failAt) {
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
            OomTest::ArmEveryThread(kind, failAt);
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
        } else {
            if (!executor.Submit(std::move(first)) || firstDone.wait_for(10s) != std::future_status::ready) return 5;
            OomTest::ArmEveryThread(kind, failAt);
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
    for (const ExecutorShape shape : {ExecutorShape::FirstSubmit, ExecutorShape::Parking}) {
        for (const Kind kind : {Kind::OperatorNew, Kind::Malloc}) {
            const std::string row = std::string(shape == ExecutorShape::FirstSubmit ? "first Submit" : "parking") +
                                    (kind == Kind::OperatorNew ? ", operator new" : ", malloc");
            long failAt = 1;
            for (; failAt < 200; ++failAt) {
                std::fflush(nullptr);
                const pid_t pid = fork();
                if (pid == 0) {
                    alarm(20);
                    _exit(ExecutorRow(shape, kind, failAt));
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

}  // namespace
