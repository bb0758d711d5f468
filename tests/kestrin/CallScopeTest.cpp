// One call's own deadline and cancellation (CallScope, CallCancellation): wherever the call
// waits (the executor's queue, the line for a connection, the peer, a body mid-way, the delay
// before a retry, another call's credentials refresh, the credentials endpoint, the credentials
// command, a host's credentials source or transport), synchronous or asynchronous, it ends well
// before the wait would have, with the cancellation's or the deadline's error, and nothing else
// moves.

#include "KestrinFixture.h"
#include "RecordingLogSystem.h"
#include "ScopedEnvironment.h"
#include "ShutdownDrill.h"
#include "TempFile.h"

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/kestrin/model/GetEnvironmentRequest.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using Vexa::Client::CallCancellation;
using Vexa::Client::CallScope;
using VexaTest::Response;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kCancelled[] = "The call was cancelled (CallCancellation)";
constexpr char kDeadline[] = "(CallScope, ";
// What a wait may take past its trigger here, on a machine loaded to four times its cores under the
// sanitizers: far less than the wait would otherwise last (3 s and more), and far more than the
// trigger takes to end it (bench/call_bounds.cpp measures that).
constexpr auto kSlack = 1000ms;
constexpr auto kDeadlineIn = 400ms;
// The deadline of a call whose requests must reach the server before it waits: a fresh client's
// first request under the same load.
constexpr auto kDeadlineAfterRequestsIn = 1000ms;
// A call that comes into its wait only after its deadline is made again with twice the time, up to
// this; the waits last well past the latest deadline.
constexpr auto kDeadlineAtMost = 6400ms;
constexpr auto kWaitLasts = 3000ms;
constexpr auto kLongestWait = kDeadlineAtMost + 2 * kSlack;

// A credentials document the endpoint and the command answer.
std::string CredentialsDocument() {
    return std::string("{\"AccessKeyId\": \"") + KestrinTest::kAccessKeyId + "\", \"SecretAccessKey\": \"" +
           KestrinTest::kSecretKey + "\", \"SessionToken\": \"" + KestrinTest::kSessionToken + "\"}";
}

// When the row's trigger comes (its call's cancellation, or its deadline), for the host parts that
// run through it; time_point::max() until the row sets it.
std::atomic<Clock::time_point> g_triggerAt{Clock::time_point::max()};

// Whether a host part entered at `entered` has run for `hold` since both its entry and the row's
// trigger: it runs through the trigger however late the row's thread comes to it.
bool HeldThroughTheTrigger(Clock::time_point entered, std::chrono::milliseconds hold) {
    const Clock::time_point trigger = g_triggerAt.load();
    return trigger != Clock::time_point::max() && Clock::now() >= std::max(entered, trigger) + hold;
}

// A host's credentials source that answers `hold` after its entry and the row's trigger, counting
// its entries.
class SlowCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    SlowCredentials(std::chrono::milliseconds hold, std::shared_ptr<std::atomic<int>> entries)
        : m_hold(hold), m_entries(std::move(entries)) {}
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        ++*m_entries;
        const Clock::time_point entered = Clock::now();
        while (!HeldThroughTheTrigger(entered, m_hold)) std::this_thread::sleep_for(2ms);
        return KestrinTest::Credentials();
    }

private:
    const std::chrono::milliseconds m_hold;
    const std::shared_ptr<std::atomic<int>> m_entries;
};

// The built-in source it holds, counting the calls that enter it.
class CountedCredentials : public Vexa::Auth::VexaCredentialsProvider {
public:
    CountedCredentials(std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> source, std::shared_ptr<std::atomic<int>> entries)
        : m_source(std::move(source)), m_entries(std::move(entries)) {}
    Vexa::Auth::VexaCredentials GetVexaCredentials() override {
        ++*m_entries;
        return m_source->GetVexaCredentials();
    }

private:
    const std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> m_source;
    const std::shared_ptr<std::atomic<int>> m_entries;
};

// A host's transport that answers "{}": when `honours`, after `hold` unless the call's
// cancellation or deadline comes first (it looks at them meanwhile); else `hold` after its entry
// and the row's trigger, whatever the call's bounds.
class SlowTransport : public Vexa::Http::HttpClient {
public:
    SlowTransport(std::chrono::milliseconds hold, bool honours) : m_hold(hold), m_honours(honours) {}
    std::shared_ptr<Vexa::Http::HttpResponse> MakeRequest(
        const std::shared_ptr<Vexa::Http::HttpRequest>& request) const override {
        ++calls;
        const auto entered = Clock::now();
        auto response = std::make_shared<Vexa::Http::HttpResponse>(request);
        while (m_honours ? Clock::now() < entered + m_hold : !HeldThroughTheTrigger(entered, m_hold)) {
            if (m_honours && (request->IsCancelled() || Clock::now() >= request->GetCallDeadline())) {
                response->SetClientError(Vexa::Client::CoreErrors::USER_CANCELLED, "ended by the call's bounds");
                return response;
            }
            std::this_thread::sleep_for(2ms);
        }
        response->SetResponseCode(200);
        response->GetResponseBody() << "{}";
        return response;
    }
    mutable std::atomic<int> calls{0};

private:
    const std::chrono::milliseconds m_hold;
    const bool m_honours;
};

// The built-in transport it holds, counting the calls that enter it.
class CountedTransport : public Vexa::Http::HttpClient {
public:
    explicit CountedTransport(std::shared_ptr<Vexa::Http::HttpClient> transport) : m_transport(std::move(transport)) {}
    std::shared_ptr<Vexa::Http::HttpResponse> MakeRequest(
        const std::shared_ptr<Vexa::Http::HttpRequest>& request) const override {
        ++calls;
        return m_transport->MakeRequest(request);
    }
    void WakeTransfersInFlight() override { m_transport->WakeTransfersInFlight(); }
    mutable std::atomic<int> calls{0};

private:
    const std::shared_ptr<Vexa::Http::HttpClient> m_transport;
};

// An executor of one thread, counting the tasks submitted to it.
class CountedExecutor : public Vexa::Utils::Threading::Executor {
public:
    explicit CountedExecutor(std::shared_ptr<std::atomic<int>> submitted) : m_submitted(std::move(submitted)) {}
    bool Submit(std::function<void()>&& task) override {
        ++*m_submitted;
        return m_pool.Submit(std::move(task));
    }

private:
    const std::shared_ptr<std::atomic<int>> m_submitted;
    Vexa::Utils::Threading::DefaultExecutor m_pool{1, 8};
};

// SlowRetries, counting the retry delays it is asked for.
class CountedRetries : public KestrinTest::SlowRetries {
public:
    explicit CountedRetries(std::shared_ptr<std::atomic<int>> delays) : SlowRetries(10), m_delays(std::move(delays)) {}
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>& error,
                                       long retries) const override {
        ++*m_delays;
        return SlowRetries::CalculateDelayBeforeNextRetry(error, retries);
    }

private:
    const std::shared_ptr<std::atomic<int>> m_delays;
};

enum class Form { SYNC, CALLABLE, ASYNC };
enum class Trigger { CANCEL, DEADLINE };

const char* NameOf(Form form) {
    return form == Form::SYNC ? "sync" : form == Form::CALLABLE ? "Callable" : "Async";
}

// Makes the call in `form` on the calling thread, inside whatever scope it has open, and waits for
// its outcome; a `tag` is sent as its maxResults, which tells its request from others at the server.
std::string Call(const KestrinClient& client, Form form, int* handlerRuns = nullptr, int tag = 0) {
    ListEnvironmentsRequest request;
    if (tag > 0) request.SetMaxResults(tag);
    switch (form) {
        case Form::SYNC:
            return VexaTest::Ending(client.ListEnvironments(request));
        case Form::CALLABLE: {
            auto pending = client.ListEnvironmentsCallable(request);
            return VexaTest::Ending(pending.get());
        }
        case Form::ASYNC: {
            auto done = std::make_shared<std::promise<std::string>>();
            auto ending = done->get_future();
            client.ListEnvironmentsAsync(request, [done, handlerRuns](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                      ListEnvironmentsOutcome outcome, const auto&) {
                if (handlerRuns != nullptr) ++*handlerRuns;
                done->set_value(VexaTest::Ending(outcome));
            });
            return ending.get();
        }
    }
    return "unknown form";
}

// Where a row's call waits, and what is around it.
struct Wait {
    const char* name;
    bool asyncOnly = false;          // the executor's queue
    std::function<void(Vexa::Client::GenericClientConfiguration&)> configure;
    Response answer;                 // the server's answer to every request
    // Calls that hold what the row's call waits for, started before it (their outcome is checked:
    // another call of the client, or of a client sharing its HTTP client, is untouched).
    int holders = 0;
    bool holderSharesHttpClient = false;
    // Requests the server sees before the row's call is in its wait (0: none reach it).
    std::size_t requestsBeforeWait = 1;
    // A host part that runs through the trigger, and that the call waits for.
    std::chrono::milliseconds hostPart{0};
    // The row's credentials source, made anew for each row (null: the fixture's).
    std::function<std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>()> credentials;
    std::shared_ptr<SlowTransport> transport;
    // Whether the wait cuts a transfer mid-way: the next call then comes over another connection.
    bool cutsTransfer = false;
    // A server other than the service that the holders reach before the row's call waits (the
    // credentials endpoint).
    VexaTest::LocalHttpServer* holdersReach = nullptr;
    // How many calls have come into the wait (the holders' and the row's call), counted from the
    // client's making; null: the row's call is in its wait once its requests reached the server.
    std::function<int()> entered;
};

// The credentials command's row: a profile whose command writes its process id and sleeps. The
// process is gone (killed and reaped) once the call has ended.
class SleepingCommand {
public:
    SleepingCommand()
        : m_credentials("VEXA_SHARED_CREDENTIALS_FILE", m_file.Path().c_str()),
          m_config("VEXA_CONFIG_FILE", (m_file.Path() + ".none").c_str()) {
        std::ofstream(m_file.Path()) << "[bounds]\ncredential_command = sh -c 'echo $$ > " << m_pid.Path()
                                     << "; exec sleep "
                                     << std::chrono::ceil<std::chrono::seconds>(kLongestWait).count() << "'\n";
    }
    std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> Provider() const {
        std::ofstream(m_pid.Path(), std::ios::trunc).flush();
        return std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("bounds", 20000);
    }
    // Whether the command has started (it wrote its process id).
    bool Started() const { return !m_pid.Contents().empty(); }
    // "" when the command started and is gone, else what is wrong.
    std::string Gone() const {
        const std::string text = m_pid.Contents();
        if (text.empty()) return "the command never started";
        const pid_t pid = static_cast<pid_t>(std::stol(text));
        return ::kill(pid, 0) != 0 && errno == ESRCH ? "" : "the command " + text + " still runs (or is not reaped)";
    }

private:
    VexaTest::TempFile m_file{"bounds-credentials"};
    VexaTest::TempFile m_pid{"bounds-command-pid"};
    VexaTest::ScopedEnvironment m_credentials;
    VexaTest::ScopedEnvironment m_config;
};

// Holds the one thread of the client's executor with a call whose handler waits for `release`: the
// calls made until then wait in the executor's queue. Returns once the thread is held.
std::shared_future<void> HoldTheOneThread(const KestrinClient& client, std::promise<void>& release) {
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    client.ListEnvironmentsAsync(ListEnvironmentsRequest(), [&holding, released](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                                 ListEnvironmentsOutcome, const auto&) {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    return released;
}

}  // namespace

TEST_F(KestrinClientTest, ACallsScopeEndsItWhereverItWaits) {
    // The credentials endpoint of the built-in source takes seconds to answer (each round sets how
    // many).
    VexaTest::LocalHttpServer credentialsEndpoint;
    VexaTest::ScopedEnvironment endpointUrl("VEXA_CREDENTIALS_ENDPOINT", (credentialsEndpoint.BaseUrl() + "/creds").c_str());
    const SleepingCommand command;
    const auto endpoint = [] { return std::make_shared<Vexa::Auth::EndpointVexaCredentialsProvider>(10000); };
    // The calls come into each wait, counted.
    const auto submitted = std::make_shared<std::atomic<int>>(0);
    const auto refreshing = std::make_shared<std::atomic<int>>(0);
    const auto hostSourced = std::make_shared<std::atomic<int>>(0);
    const auto delayed = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<CountedTransport> lineTransport;
    const auto looking = std::make_shared<SlowTransport>(kLongestWait, true);
    const auto ignoring = std::make_shared<SlowTransport>(600ms, false);
    const std::vector<Wait> waits = {
        // name, async only, configure, answer, holders, holders share the HTTP client, requests
        // before the wait, host part, credentials source, transport, cuts a transfer, holders
        // reach, calls in the wait
        {"the executor's queue", true,
         [submitted](auto& config) { config.executor = std::make_shared<CountedExecutor>(submitted); },
         Response::Json(200, "{}").WithDelay(3000ms), 1, false, 0, 0ms, nullptr, nullptr, false, nullptr,
         [submitted] { return submitted->load(); }},
        {"the line for a connection", false,
         [&lineTransport](auto& config) {
             config.maxConnections = 1;
             lineTransport = std::make_shared<CountedTransport>(Vexa::Http::CreateHttpClient(config));
             config.httpClient = lineTransport;
         },
         Response::Json(200, "{}").WithDelay(3000ms), 1, true, 0, 0ms, nullptr, nullptr, false, nullptr,
         [&lineTransport] { return lineTransport->calls.load(); }},
        {"the peer", false, nullptr, Response::Json(200, "{}").WithDelay(3000ms), 0, false, 1, 0ms, nullptr, nullptr,
         true, nullptr, nullptr},
        // The head and the body's first bytes at once, then nothing for longer than the row.
        {"a body mid-way", false, nullptr,
         Response::Json(200, "{\"items\":[]" + std::string(200, ' ') + "}").SilentAfter(12, 6000ms), 0, false, 1, 0ms,
         nullptr, nullptr, true, nullptr, nullptr},
        {"the delay before a retry", false,
         [delayed](auto& config) { config.retryStrategy = std::make_shared<CountedRetries>(delayed); },
         Response::Json(503, R"({"__type":"ServiceUnavailableException","message":"busy"})"), 0, false, 1, 0ms, nullptr,
         nullptr, false, nullptr, [delayed] { return delayed->load(); }},
        {"another call's credentials refresh", false, nullptr, Response::Json(200, "{}"), 1, false, 0, 0ms,
         [endpoint, refreshing] { return std::make_shared<CountedCredentials>(endpoint(), refreshing); }, nullptr, false,
         &credentialsEndpoint, [refreshing] { return refreshing->load(); }},
        {"the credentials endpoint", false, nullptr, Response::Json(200, "{}"), 0, false, 0, 0ms, endpoint, nullptr,
         false, nullptr, [&credentialsEndpoint] { return static_cast<int>(credentialsEndpoint.RequestCount()); }},
        {"the credentials command", false, nullptr, Response::Json(200, "{}"), 0, false, 0, 0ms,
         [&command] { return command.Provider(); }, nullptr, false, nullptr,
         [&command] { return command.Started() ? 1 : 0; }},
        {"a host's credentials source", false, nullptr, Response::Json(200, "{}"), 0, false, 0, 600ms,
         [hostSourced] { return std::make_shared<SlowCredentials>(600ms, hostSourced); }, nullptr, false, nullptr,
         [hostSourced] { return hostSourced->load(); }},
        {"a host's transport that looks at them", false, nullptr, Response::Json(200, "{}"), 0, false, 0, 0ms, nullptr,
         looking, false, nullptr, [looking] { return looking->calls.load(); }},
        {"a host's transport that ignores them", false, nullptr, Response::Json(200, "{}"), 0, false, 0, 600ms, nullptr,
         ignoring, false, nullptr, [ignoring] { return ignoring->calls.load(); }},
    };
    // The command is gone (killed and reaped) once a call that ran it has ended.
    const auto commandGone = [&command] {
        const std::string gone = command.Gone();
        return gone == "the command never started" ? "" : gone;
    };
    // Each try of a round tags its call's request: a request that a try ended by its deadline had
    // written reaches the server when it may, and is not counted in a later try.
    int tries = 0;
    for (const Wait& wait : waits) {
        for (const Form form : {Form::SYNC, Form::CALLABLE, Form::ASYNC}) {
            if (wait.asyncOnly && form == Form::SYNC) continue;
            for (const Trigger trigger : {Trigger::CANCEL, Trigger::DEADLINE}) {
                const std::string row = std::string(wait.name) + ", " + NameOf(form) + ", " +
                                        (trigger == Trigger::CANCEL ? "cancelled" : "deadline");
                SCOPED_TRACE(row);
                // A deadline round counts when its call was seen in its wait by its deadline; a
                // call that a loaded machine brings there later ends before it, and the round is
                // made again with twice the time.
                for (auto deadlineIn = wait.requestsBeforeWait > 0 ? kDeadlineAfterRequestsIn : kDeadlineIn;;
                     deadlineIn *= 2) {
                    SCOPED_TRACE("deadline " + std::to_string(deadlineIn.count()) + " ms after the scope opens");
                    // The server's waits last well past the deadline.
                    const auto lasts = std::max<std::chrono::milliseconds>(kWaitLasts, deadlineIn + 2 * kSlack);
                    Response answer = wait.answer;
                    if (answer.delay > 0ms) answer.delay = std::max(answer.delay, lasts);
                    if (answer.silence > 0ms) answer.silence = std::max(answer.silence, lasts);
                    signing.Answer(answer);
                    credentialsEndpoint.SetDefaultResponse(Response::Json(200, CredentialsDocument()).WithDelay(lasts));
                    auto config = Config();
                    if (wait.configure) wait.configure(config);
                    if (wait.transport) config.httpClient = std::shared_ptr<Vexa::Http::HttpClient>(wait.transport);
                    if (wait.holderSharesHttpClient && !config.httpClient) config.httpClient = Vexa::Http::CreateHttpClient(config);
                    const std::size_t before = Server().RequestCount();
                    const int tag = ++tries;
                    // The requests of this try the server has seen: the holders' and the call's.
                    const auto sent = [&] {
                        const auto requests = Server().Requests();
                        std::size_t count = 0;
                        for (std::size_t i = before; i < requests.size(); ++i) {
                            const auto& query = requests[i].query;
                            const auto found = std::find_if(query.begin(), query.end(),
                                                            [](const auto& pair) { return pair.first == "maxResults"; });
                            if (found == query.end() || found->second == std::to_string(tag)) ++count;
                        }
                        return count;
                    };
                    const std::size_t reachedBefore = wait.holdersReach ? wait.holdersReach->RequestCount() : 0;
                    const int transportCallsBefore = wait.transport ? wait.transport->calls.load() : 0;
                    auto client = wait.credentials ? std::make_unique<KestrinClient>(wait.credentials(), nullptr, config)
                                                   : MakeClient(config);
                    const int enteredBefore = wait.entered ? wait.entered() : 0;
                    std::unique_ptr<KestrinClient> sharing;
                    std::vector<std::future<std::string>> holders;
                    for (int i = 0; i < wait.holders; ++i) {
                        if (wait.holderSharesHttpClient) {
                            if (!sharing) sharing = MakeClient(config);
                            holders.push_back(std::async(std::launch::async, [&sharing] { return Call(*sharing, Form::SYNC); }));
                        } else {
                            holders.push_back(std::async(std::launch::async, [&client] { return Call(*client, Form::ASYNC); }));
                        }
                    }
                    if (wait.holders > 0 && wait.holdersReach) {
                        ASSERT_TRUE(wait.holdersReach->WaitForRequests(reachedBefore + wait.holders, 5s));
                    } else if (wait.holders > 0) {
                        const auto until = Clock::now() + 5s;
                        while (sent() < static_cast<std::size_t>(wait.holders) && Clock::now() < until)
                            std::this_thread::sleep_for(1ms);
                        ASSERT_GE(sent(), static_cast<std::size_t>(wait.holders));
                    }

                    CallCancellation cancellation;
                    std::promise<Clock::time_point> ended;
                    const Clock::time_point started = Clock::now();
                    const Clock::time_point deadline = started + deadlineIn;
                    g_triggerAt = trigger == Trigger::DEADLINE ? deadline : Clock::time_point::max();
                    std::future<std::string> ending = std::async(std::launch::async, [&] {
                        std::string text;
                        if (trigger == Trigger::CANCEL) {
                            CallScope scope(cancellation);
                            text = Call(*client, form, nullptr, tag);
                        } else {
                            CallScope scope(deadline);
                            text = Call(*client, form, nullptr, tag);
                        }
                        ended.set_value(Clock::now());
                        return text;
                    });
                    const std::size_t inWait = wait.holdersReach ? 0 : wait.holders;
                    const auto inItsWait = [&] {
                        return wait.entered ? wait.entered() >= enteredBefore + wait.holders + 1
                                            : sent() >= inWait + wait.requestsBeforeWait;
                    };
                    Clock::time_point from = deadline;
                    bool seenInTime = true;
                    if (trigger == Trigger::CANCEL) {
                        // Cancelled once the call is in its wait, however long it takes to come there.
                        const auto until = Clock::now() + 20s;
                        while (!inItsWait() && Clock::now() < until) std::this_thread::sleep_for(1ms);
                        ASSERT_TRUE(inItsWait()) << "the call never came into its wait";
                        from = Clock::now();
                        g_triggerAt = from;
                        cancellation.Cancel();
                    } else {
                        bool seen = false;
                        while (!(seen = inItsWait()) && ending.wait_for(1ms) != std::future_status::ready) {
                        }
                        seenInTime = seen && Clock::now() <= deadline;
                    }
                    const std::string text = ending.get();
                    const auto took = ended.get_future().get() - from;
                    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
                    EXPECT_NE(text.find(trigger == Trigger::CANCEL ? kCancelled : kDeadline), std::string::npos) << text;
                    // A deadline is never reached early: the call ends at or after it.
                    if (trigger == Trigger::DEADLINE) {
                        EXPECT_GE(took.count(), 0) << "ended before its deadline";
                    }
                    for (auto& holder : holders) EXPECT_EQ(holder.get(), "");
                    EXPECT_EQ(commandGone(), "");
                    if (!seenInTime) {
                        if (deadlineIn * 2 <= kDeadlineAtMost) continue;
                        ADD_FAILURE() << "the call did not come into its wait before its deadline, "
                                      << deadlineIn.count() << " ms after its scope opened (" << tookMs
                                      << " ms past it when it ended)";
                        break;
                    }
                    // A host part running at the trigger is waited for, and not more.
                    EXPECT_LT(took, wait.hostPart + kSlack) << tookMs;
                    if (wait.transport) {
                        EXPECT_EQ(wait.transport->calls.load() - transportCallsBefore, 1);
                    }
                    // Not retried, and nothing sent that had not been when it ended (a holder that
                    // waited for its credentials sends its own call once they come).
                    EXPECT_EQ(sent(), wait.holders + (wait.transport ? 0 : wait.requestsBeforeWait));

                    // A later call of the client is sent as usual, and not over a connection cut mid-way.
                    if (!wait.transport && !wait.credentials) {
                        signing.Answer(Response::Json(200, "{}"));
                        const int cutPort = Server().LastRequest().remotePort;
                        EXPECT_EQ(Call(*client, Form::SYNC), "");
                        if (wait.cutsTransfer) {
                            EXPECT_NE(Server().LastRequest().remotePort, cutPort);
                        }
                    }
                    break;
                }
            }
        }
    }
}

// The credentials file's row of the table: a file that is not a regular file (a FIFO nobody writes
// to) is refused before any open that could block, so the call ends at once with that refusal
// whatever its bounds. (Were the open to block, a writer opening the FIFO lets it go after 5 s.)
TEST_F(KestrinClientTest, ACredentialsFileThatIsAFifoIsRefusedBeforeTheCallWaitsOnIt) {
    const VexaTest::TempFile folder("bounds-fifo");
    const std::string fifo = folder.Path() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    VexaTest::ScopedEnvironment credentialsFile("VEXA_SHARED_CREDENTIALS_FILE", fifo.c_str());
    VexaTest::ScopedEnvironment configFile("VEXA_CONFIG_FILE", (fifo + ".none").c_str());
    auto client = std::make_unique<KestrinClient>(std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("bounds"),
                                                  nullptr, Config());
    for (const Form form : {Form::SYNC, Form::CALLABLE, Form::ASYNC}) {
        for (const Trigger trigger : {Trigger::CANCEL, Trigger::DEADLINE}) {
            SCOPED_TRACE(std::string(NameOf(form)) + (trigger == Trigger::CANCEL ? ", cancelled" : ", deadline"));
            CallCancellation cancellation;
            const auto started = Clock::now();
            auto ending = std::async(std::launch::async, [&] {
                if (trigger == Trigger::CANCEL) {
                    CallScope scope(cancellation);
                    return Call(*client, form);
                }
                CallScope scope(kDeadlineIn);
                return Call(*client, form);
            });
            if (ending.wait_for(5s) != std::future_status::ready) {
                ADD_FAILURE() << "the call waits on the FIFO";
                cancellation.Cancel();
                std::ofstream release(fifo);
            }
            const std::string text = ending.get();
            EXPECT_NE(text.find("is not a regular file"), std::string::npos) << text;
            EXPECT_LT(Clock::now() - started, kSlack);
        }
    }
    EXPECT_EQ(Server().RequestCount(), 0u);
    ::unlink(fifo.c_str());
}

TEST_F(KestrinClientTest, ACancellationBeforeTheCallSendsNothingAndOneAfterItChangesNothing) {
    auto client = MakeClient();
    for (const Form form : {Form::SYNC, Form::CALLABLE, Form::ASYNC}) {
        SCOPED_TRACE(NameOf(form));
        const std::size_t before = Server().RequestCount();
        CallCancellation early;
        early.Cancel();
        {
            CallScope scope(early);
            EXPECT_NE(Call(*client, form).find(kCancelled), std::string::npos);
        }
        {
            CallScope scope(Clock::now() - 1ms);
            EXPECT_NE(Call(*client, form).find(kDeadline), std::string::npos);
        }
        EXPECT_EQ(Server().RequestCount(), before);

        CallCancellation late;
        int handlerRuns = 0;
        {
            CallScope scope(late, 10s);
            EXPECT_EQ(Call(*client, form, &handlerRuns), "");
        }
        late.Cancel();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(handlerRuns, form == Form::ASYNC ? 1 : 0);
        EXPECT_EQ(Call(*client, form), "");  // outside the scope: the trigger is not the client's
        EXPECT_EQ(Server().RequestCount(), before + 2);
    }
}

TEST_F(KestrinClientTest, ScopesNestAndAnAttemptKeepsItsOwnShorterBound) {
    auto client = MakeClient();
    signing.Answer(Response::Json(200, "{}").WithDelay(3000ms));
    {
        // The inner scope's cancellation ends a call of the outer one's deadline, and the outer
        // one's earlier deadline bounds a call of the inner one.
        CallCancellation outer;
        CallScope a(outer);
        CallScope b(5s);
        std::thread trigger([&outer] {
            std::this_thread::sleep_for(200ms);
            outer.Cancel();
        });
        EXPECT_NE(Call(*client, Form::SYNC).find(kCancelled), std::string::npos);
        trigger.join();
    }
    {
        CallScope a(300ms);
        CallScope b(60s);
        const auto start = Clock::now();
        EXPECT_NE(Call(*client, Form::CALLABLE).find(kDeadline), std::string::npos);
        EXPECT_LT(Clock::now() - start, 300ms + kSlack);
    }
    {
        // httpRequestTimeoutMs shorter than the deadline: the attempt ends by it, as without a scope.
        auto config = Config();
        config.httpRequestTimeoutMs = 300;
        auto bounded = MakeClient(config);
        CallScope scope(10s);
        const std::string ending = Call(*bounded, Form::SYNC);
        EXPECT_NE(ending.find("(httpRequestTimeoutMs)"), std::string::npos) << ending;
    }
}

TEST_F(KestrinClientTest, EachPageOfAWalkRunsInTheScopeItStartedIn) {
    auto client = MakeClient();
    Server().SetHandler([](const VexaTest::RecordedRequest& request) {
        if (request.rawQuery.find("nextToken") == std::string::npos)
            return Response::Json(200, R"({"items":[{"name":"a"}],"nextToken":"t1"})");
        return Response::Json(200, R"({"items":[{"name":"b"}]})").WithDelay(3000ms);
    });
    CallCancellation cancellation;
    auto walk = client->ListEnvironmentsPages(ListEnvironmentsRequest());
    std::vector<std::string> endings;
    {
        CallScope scope(cancellation);
        auto page = walk.begin();  // the walk takes the scope here
        ASSERT_TRUE(page != walk.end());
        endings.push_back(VexaTest::Ending(*page));
        std::thread trigger([&cancellation] {
            std::this_thread::sleep_for(200ms);
            cancellation.Cancel();
        });
        ++page;
        ASSERT_TRUE(page != walk.end());
        endings.push_back(VexaTest::Ending(*page));
        trigger.join();
        ++page;
        EXPECT_TRUE(page == walk.end());
    }
    ASSERT_EQ(endings.size(), 2u);
    EXPECT_EQ(endings[0], "");
    EXPECT_NE(endings[1].find(kCancelled), std::string::npos) << endings[1];
}

TEST_F(KestrinClientTest, AnAsynchronousCallsFirstAttemptCountsItsBoundFromItsSubmission) {
    // One thread, held 2.5 s by the first call (its limit 4 s): the second, submitted once the
    // first is sent, waits 2.5 s in the queue, past its httpRequestTimeoutMs of 1 s, and is not sent.
    signing.Answer(Response::Json(200, "{}").WithDelay(2500ms));
    auto config = Config();
    config.httpRequestTimeoutMs = 4000;
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto client = MakeClient(config);
    config.httpRequestTimeoutMs = 1000;
    auto shorter = MakeClient(config);  // the same executor: its call queues behind the holder
    auto holder = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
    ASSERT_TRUE(Server().WaitForRequests(1, 5s));
    auto queued = shorter->ListEnvironmentsCallable(ListEnvironmentsRequest());
    EXPECT_EQ(VexaTest::Ending(holder.get()), "");
    const std::string ending = VexaTest::Ending(queued.get());
    EXPECT_NE(ending.find("from its submission and was not sent (httpRequestTimeoutMs)"), std::string::npos) << ending;
    EXPECT_EQ(Server().RequestCount(), 1u);
}

TEST_F(KestrinClientTest, AnAsynchronousCallLeavingTheQueueWithLessThanItsKindsFloorIsNotSent) {
    // Two answers of 900 ms give the operation its floor. One executor thread, held 1500 ms by the
    // first asynchronous call: the second leaves the queue with about 500 ms of its 2 s left (as
    // far from the floor as from running out in the queue) and finds the connection free, but is
    // held to the floor as a waiter in the line is.
    auto config = Config();
    config.httpRequestTimeoutMs = 2000;
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto client = MakeClient(config);
    signing.Answer(Response::Json(200, "{}").WithDelay(900ms));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(VexaTest::Ending(client->ListEnvironments(ListEnvironmentsRequest())), "");
    signing.Answer(Response::Json(200, "{}").WithDelay(1500ms));
    auto holder = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
    auto queued = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
    EXPECT_EQ(VexaTest::Ending(holder.get()), "");
    const std::string ending = VexaTest::Ending(queued.get());
    const std::string said = " ms from its submission and was not sent: it had ";
    const std::string floor = " ms left, and the fastest recent answer to a call of its kind took ";
    const std::size_t left = ending.find(said), took = ending.find(floor);
    ASSERT_NE(left, std::string::npos) << ending;
    ASSERT_NE(took, std::string::npos) << ending;
    EXPECT_LT(std::stol(ending.substr(left + said.size())), std::stol(ending.substr(took + floor.size()))) << ending;
    EXPECT_GE(std::stol(ending.substr(took + floor.size())), 900) << ending;
    EXPECT_EQ(Server().RequestCount(), 3u);
}

// One connection; the operation answered slowly, then cut at its deadline, then answering in 10 or
// 20 ms. Calls made one every 100 ms find the connection free, having waited nothing: each is sent
// and answered, from a thread or asynchronously, in a scope or without one. A cut of its kind says
// the peer was slow then, not that a call with a little less time would be cut now; declined, such
// a call would leave the connection idle and no answer would ever tell the kind turned quick.
TEST_F(KestrinClientTest, ACallThatWaitedNothingIsSentAfterACutOfItsKind) {
    struct Shape {
        const char* name;
        std::vector<std::chrono::milliseconds> answered;  // the kind's answers before the cut
        std::chrono::milliseconds before;                 // the scope of those and of the cut (0: none)
        std::chrono::milliseconds scope;                  // of every later call (0: none, the 1000 ms limit)
        std::chrono::milliseconds quick;                  // the answers after the cut
    };
    const Shape shapes[] = {
        {"two of 700 ms, cut at 1000 ms, calls in 990 ms scopes", {700ms, 700ms}, 0ms, 990ms, 10ms},
        {"two of 700 ms, cut at 1000 ms, calls without a scope", {700ms, 700ms}, 0ms, 0ms, 10ms},
        {"three of 400 ms in 600 ms scopes, one cut, calls in 600 ms scopes", {400ms, 400ms, 400ms}, 600ms, 600ms, 20ms},
    };
    constexpr int kCalls = 5;
    for (const Shape& shape : shapes) {
        for (const Form form : {Form::SYNC, Form::ASYNC}) {
            SCOPED_TRACE(std::string(shape.name) + ", " + NameOf(form));
            auto config = Config();
            config.maxConnections = 1;
            config.httpRequestTimeoutMs = 1000;
            const auto client = MakeClient(config);
            const auto inScope = [&client](Form road, std::chrono::milliseconds in) {
                std::optional<CallScope> scope;
                if (in > 0ms) scope.emplace(in);
                return Call(*client, road);
            };
            // The set-up's slow answers are not checked: on a loaded machine one may be cut at its
            // deadline too, which changes nothing for the calls after.
            for (const auto took : shape.answered) {
                signing.Answer(Response::Json(200, "{}").WithDelay(took));
                inScope(Form::SYNC, shape.before);
            }
            signing.Answer(Response::Json(200, "{}").WithDelay(1500ms));
            ASSERT_NE(inScope(Form::SYNC, shape.before), "");
            signing.Answer(Response::Json(200, "{}").WithDelay(shape.quick));
            const std::size_t before = Server().RequestCount();
            auto next = Clock::now();
            for (int i = 0; i < kCalls; ++i) {
                std::this_thread::sleep_until(next);
                next += 100ms;
                EXPECT_EQ(inScope(form, shape.scope), "") << "call " << i;
            }
            EXPECT_EQ(Server().RequestCount(), before + kCalls);
        }
    }
}

// A storm from a cold start: one connection, a 600 ms limit, the operation's first answer slower
// than that (cut at its deadline), every later one in 150 ms. Eight callers, each starting 75 ms
// after the one before and calling back to back, keep the line full, and the first in it never has
// more than about 75 ms left when the connection comes. Sent first in order, every call would be
// cut, no answer would ever come to tell the operation's answer time, and the line would stay cold
// for good. A cut tells the line that its answer would have taken longer than the time it had: the
// line then sends the call with the most time left, which is answered, and the calls after it are
// served by their kind's answers. On each road: made asynchronously, with an executor thread for
// every caller (the calls wait in the line) or with one (they wait in the executor's queue, first
// come first served, and one that spent more than half its time there is not sent with no more
// time than the cut had). Eight to eleven of the 32 calls are answered, on a quiet machine or a
// loaded one; a line that stays cold answers none or one. At least four are asked: each is a call
// sent with a few hundred ms left for a 150 ms answer, which only a machine stalled for longer than
// the server takes could cut.
TEST_F(KestrinClientTest, AStormAfterASlowFirstAnswerIsServed) {
    constexpr int kCallers = 8, kCalls = 4;
    constexpr auto kLimit = 600ms;
    const std::pair<Form, std::size_t> roads[] = {{Form::SYNC, kCallers}, {Form::ASYNC, kCallers}, {Form::ASYNC, 1}};
    for (const auto& [form, executorThreads] : roads) {
        SCOPED_TRACE(std::string(NameOf(form)) + ", executor threads " + std::to_string(executorThreads));
        auto config = Config();
        config.maxConnections = 1;
        config.httpRequestTimeoutMs = kLimit.count();
        config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(executorThreads, 2 * kCallers);
        const auto client = MakeClient(config);
        const std::size_t before = Server().RequestCount();
        Server().Enqueue(Response::Json(200, "{}").WithDelay(1000ms));
        signing.Answer(Response::Json(200, "{}").WithDelay(150ms));
        std::atomic<int> served{0};
        std::vector<std::thread> callers;
        const auto start = Clock::now();
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                std::this_thread::sleep_until(start + i * kLimit / kCallers);
                for (int c = 0; c < kCalls; ++c)
                    if (Call(*client, form).empty()) ++served;
            });
        for (std::thread& caller : callers) caller.join();
        EXPECT_GE(served.load(), kCalls);
        EXPECT_LE(Server().RequestCount() - before, static_cast<std::size_t>(kCallers * kCalls));
    }
}

TEST_F(KestrinClientTest, ACallWaitingForAnotherCallsCredentialsRefreshEndsAtItsCancellation) {
    VexaTest::LocalHttpServer credentialsEndpoint;
    credentialsEndpoint.SetDefaultResponse(
        Response::Json(200, std::string("{\"AccessKeyId\": \"") + KestrinTest::kAccessKeyId + "\", \"SecretAccessKey\": \"" +
                                KestrinTest::kSecretKey + "\", \"SessionToken\": \"" + KestrinTest::kSessionToken + "\"}")
            .WithDelay(1500ms));
    VexaTest::ScopedEnvironment endpointUrl("VEXA_CREDENTIALS_ENDPOINT", (credentialsEndpoint.BaseUrl() + "/creds").c_str());
    auto client = std::make_unique<KestrinClient>(std::make_shared<Vexa::Auth::EndpointVexaCredentialsProvider>(10000),
                                                  nullptr, Config());
    // The first call asks the endpoint; the second waits for that lookup.
    auto first = std::async(std::launch::async, [&client] { return Call(*client, Form::SYNC); });
    ASSERT_TRUE(credentialsEndpoint.WaitForRequests(1, 5s));
    CallCancellation cancellation;
    auto second = std::async(std::launch::async, [&] {
        CallScope scope(cancellation);
        return Call(*client, Form::SYNC);
    });
    std::this_thread::sleep_for(150ms);
    const auto from = Clock::now();
    cancellation.Cancel();
    const std::string ending = second.get();
    EXPECT_LT(Clock::now() - from, kSlack);
    EXPECT_NE(ending.find(kCancelled), std::string::npos) << ending;
    // The lookup the first call made is not the cancelled one's: it ends as it would have.
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(credentialsEndpoint.RequestCount(), 1u);
    EXPECT_EQ(Server().RequestCount(), 1u);
}

// Queued calls ended by their scopes are ended by threads of the core that run their handlers: a
// handler that blocks holds up no other call's end. One executor thread is held by a slow call;
// queued A's handler blocks for 2 s; B, cancelled after A, ends while A's handler still blocks.
TEST_F(KestrinClientTest, AQueuedCallsHandlerThatBlocksHoldsUpNoOtherCallsEnd) {
    signing.Answer(Response::Json(200, "{}").WithDelay(3000ms));
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto client = MakeClient(config);
    client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                 ListEnvironmentsOutcome, const auto&) {});
    ASSERT_TRUE(Server().WaitForRequests(1, 5s));

    std::promise<void> aEntered, aReturned;
    std::promise<std::string> bEnded;
    auto aEntry = aEntered.get_future();
    auto aExit = aReturned.get_future().share();
    auto bEnding = bEnded.get_future();
    std::atomic<bool> bAfterA{false};
    std::string aEnding;
    CallCancellation cancelA, cancelB;
    {
        CallScope scope(cancelA);
        client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [&](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                     ListEnvironmentsOutcome outcome, const auto&) {
            aEnding = VexaTest::Ending(outcome);
            aEntered.set_value();
            std::this_thread::sleep_for(2000ms);
            aReturned.set_value();
        });
    }
    {
        CallScope scope(cancelB);
        client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [&](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                     ListEnvironmentsOutcome outcome, const auto&) {
            bAfterA = aExit.wait_for(0ms) == std::future_status::ready;
            bEnded.set_value(VexaTest::Ending(outcome));
        });
    }
    cancelA.Cancel();
    ASSERT_EQ(aEntry.wait_for(5s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);
    cancelB.Cancel();
    ASSERT_EQ(bEnding.wait_for(10s), std::future_status::ready);
    EXPECT_NE(bEnding.get().find(kCancelled), std::string::npos);
    EXPECT_FALSE(bAfterA.load()) << "B ended only once A's handler had returned";
    aExit.wait();
    EXPECT_NE(aEnding.find(kCancelled), std::string::npos) << aEnding;
    EXPECT_EQ(Server().RequestCount(), 1u);
}

// No order of waits between handlers deadlocks: the executor's one thread runs X's handler, which
// waits for queued A's handler; A, cancelled, waits in its handler for queued B's outcome; B,
// cancelled, ends all the same, and so do A and X.
TEST_F(KestrinClientTest, AnExecutorThreadWaitingOnAQueuedCallsHandlerThatWaitsOnAnotherDoesNotDeadlock) {
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto client = MakeClient(config);
    std::promise<void> xWaiting, aHandled;
    auto xInHandler = xWaiting.get_future();
    auto aDone = aHandled.get_future().share();
    std::promise<bool> xEnded;
    auto xEnding = xEnded.get_future();
    client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [&](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                 ListEnvironmentsOutcome, const auto&) {
        xWaiting.set_value();
        xEnded.set_value(aDone.wait_for(20s) == std::future_status::ready);
    });
    ASSERT_EQ(xInHandler.wait_for(5s), std::future_status::ready);

    CallCancellation cancellation;
    std::future<ListEnvironmentsOutcome> b;
    std::string aSaw;
    {
        CallScope scope(cancellation);
        b = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
        client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [&](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                     ListEnvironmentsOutcome, const auto&) {
            aSaw = b.wait_for(20s) == std::future_status::ready ? VexaTest::Ending(b.get()) : "B never ended";
            aHandled.set_value();
        });
    }
    cancellation.Cancel();
    ASSERT_EQ(xEnding.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(xEnding.get()) << "X's handler waited for A's in vain";
    aDone.wait();
    EXPECT_NE(aSaw.find(kCancelled), std::string::npos) << aSaw;
}

// Many calls queued in one scope and cancelled at once each end once, with the cancellation, while
// the executor's one thread is held, and none reaches the server.
TEST_F(KestrinClientTest, ManyQueuedCallsCancelledAtOnceEachEndOnce) {
    constexpr int kCalls = 20000;
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, kCalls + 8);
    auto client = MakeClient(config);
    // The first call's handler holds the one thread until every queued call has ended, however
    // long queueing them takes.
    std::promise<void> release;
    const std::shared_future<void> released = HoldTheOneThread(*client, release);
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release.set_value(); });
    std::vector<std::atomic<int>> endings(kCalls);
    std::atomic<int> cancelled{0}, ended{0};
    std::mutex mutex;
    std::condition_variable allEnded;
    CallCancellation cancellation;
    {
        CallScope scope(cancellation);
        for (int i = 0; i < kCalls; ++i) {
            client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [&, i](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                            ListEnvironmentsOutcome outcome, const auto&) {
                ++endings[i];
                if (VexaTest::Ending(outcome).find(kCancelled) != std::string::npos) ++cancelled;
                std::lock_guard<std::mutex> lock(mutex);
                if (++ended == kCalls) allEnded.notify_all();
            });
        }
    }
    cancellation.Cancel();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(allEnded.wait_for(lock, 60s, [&] { return ended.load() == kCalls; })) << ended.load();
    }
    EXPECT_EQ(cancelled.load(), kCalls);
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(endings[i].load(), 1) << i;
    EXPECT_EQ(Server().RequestCount(), 1u);
}

// Calls queued in a scope whose cancellation came, or whose deadline passed, before they were
// queued end at once with it, while the executor's one thread is still held (no trigger is left
// to come for them).
TEST_F(KestrinClientTest, ACallQueuedInAScopeEndedAlreadyEndsWhileTheExecutorIsHeld) {
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto client = MakeClient(config);
    std::promise<void> release;
    const std::shared_future<void> released = HoldTheOneThread(*client, release);
    CallCancellation cancelled;
    cancelled.Cancel();
    std::future<ListEnvironmentsOutcome> afterCancel, afterDeadline;
    {
        CallScope scope(cancelled);
        afterCancel = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
    }
    {
        CallScope scope(Clock::now() - 1ms);
        afterDeadline = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
    }
    const bool cancelEnded = afterCancel.wait_for(5s) == std::future_status::ready;
    const bool deadlineEnded = afterDeadline.wait_for(5s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(cancelEnded) << "the call queued in a cancelled scope waited for the executor";
    ASSERT_TRUE(deadlineEnded) << "the call queued past its deadline waited for the executor";
    EXPECT_NE(VexaTest::Ending(afterCancel.get()).find(kCancelled), std::string::npos);
    EXPECT_NE(VexaTest::Ending(afterDeadline.get()).find(kDeadline), std::string::npos);
    EXPECT_EQ(Server().RequestCount(), 1u);  // the holder's
}

// The handlers of queued calls ended together, as they are entered. The core takes the next call
// once the handler before has returned or has run for 100 ms: a handler is never entered before
// one queued earlier, but one kept from running at its first line for 100 ms can be overtaken.
// Such an overtaking handler was entered 100 ms or more after the calls were ended; any other is
// out of order.
struct EnteredHandlers {
    static constexpr auto kGrace = 100ms;
    std::mutex mutex;
    std::condition_variable signal;
    std::vector<std::pair<int, Clock::time_point>> entered;

    // Queues `calls` calls on `client` in a scope of `cancellation`; each handler records its entry
    // and then waits for `held`.
    static void Queue(const KestrinClient& client, CallCancellation& cancellation, int calls,
                      const std::shared_ptr<EnteredHandlers>& handlers, const std::shared_future<void>& held) {
        CallScope scope(cancellation);
        for (int i = 0; i < calls; ++i) {
            client.ListEnvironmentsAsync(ListEnvironmentsRequest(), [handlers, i, held](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                                      ListEnvironmentsOutcome, const auto&) {
                const auto at = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(handlers->mutex);
                    handlers->entered.emplace_back(i, at);
                    handlers->signal.notify_all();
                }
                held.wait();
            });
        }
    }

    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return signal.wait_for(lock, 30s, [&] { return entered.size() >= count; });
    }

    // The handlers entered before one queued earlier, and within the grace of `ended`.
    std::vector<int> OutOfOrder(Clock::time_point ended) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> early;
        for (std::size_t q = 0; q < entered.size(); ++q) {
            const bool overtook = std::any_of(entered.begin() + static_cast<std::ptrdiff_t>(q) + 1, entered.end(),
                                              [&](const auto& later) { return later.first < entered[q].first; });
            if (overtook && entered[q].second - ended < kGrace) early.push_back(entered[q].first);
        }
        return early;
    }

    std::vector<int> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<int> calls;
        for (const auto& call : entered) calls.push_back(call.first);
        return calls;
    }
};

// Queued calls ended together by their scope are ended in the order they were queued: with as
// many handlers that block as there are threads to end them, the one left waiting is the last
// queued, not the first.
TEST_F(KestrinClientTest, QueuedCallsEndedTogetherEndInTheOrderTheyWereQueued) {
    constexpr int kCalls = 17;  // one more than the core's threads that end queued calls
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, kCalls + 8);
    auto client = MakeClient(config);
    std::promise<void> release;
    const std::shared_future<void> released = HoldTheOneThread(*client, release);
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release.set_value(); });
    // Shared with the handlers: the last one runs once the test has let them go.
    const auto handlers = std::make_shared<EnteredHandlers>();
    CallCancellation cancellation;
    EnteredHandlers::Queue(*client, cancellation, kCalls, handlers, released);
    const auto ended = Clock::now();
    cancellation.Cancel();
    ASSERT_TRUE(handlers->WaitFor(kCalls - 1u)) << handlers->Calls().size();
    std::vector<int> calls = handlers->Calls();
    std::sort(calls.begin(), calls.end());
    std::vector<int> first(kCalls - 1);
    std::iota(first.begin(), first.end(), 0);
    EXPECT_EQ(calls, first) << "the call left waiting is not the last queued";
    EXPECT_EQ(handlers->OutOfOrder(ended), std::vector<int>());
}

// With many of the core's threads that end queued calls idle (a burst of blocking handlers has
// just ended), calls ended together still run their handlers one after another in the order they
// were queued: idle threads woken together do not each take one and race to its handler.
TEST_F(KestrinClientTest, QueuedCallsEndedTogetherEnterTheirHandlersInOrderWithManyEndersIdle) {
    constexpr int kBlocking = 17;  // one more than the core's threads that end queued calls
    constexpr int kCalls = 300;
    constexpr int kRounds = 5;
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, kBlocking + kCalls * kRounds + 8);
    auto client = MakeClient(config);
    std::promise<void> release;
    const std::shared_future<void> released = HoldTheOneThread(*client, release);
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release.set_value(); });
    // Every ender started, each held in a handler; then let go, idle together.
    {
        std::promise<void> letGo;
        const std::shared_future<void> held = letGo.get_future().share();
        const auto handlers = std::make_shared<EnteredHandlers>();
        CallCancellation cancellation;
        EnteredHandlers::Queue(*client, cancellation, kBlocking, handlers, held);
        cancellation.Cancel();
        const bool allBusy = handlers->WaitFor(kBlocking - 1u);
        letGo.set_value();
        ASSERT_TRUE(allBusy) << handlers->Calls().size();
        ASSERT_TRUE(handlers->WaitFor(kBlocking));
    }
    std::promise<void> none;
    none.set_value();
    const std::shared_future<void> notHeld = none.get_future().share();
    for (int round = 0; round < kRounds; ++round) {
        const auto handlers = std::make_shared<EnteredHandlers>();
        CallCancellation cancellation;
        EnteredHandlers::Queue(*client, cancellation, kCalls, handlers, notHeld);
        const auto ended = Clock::now();
        cancellation.Cancel();
        ASSERT_TRUE(handlers->WaitFor(kCalls)) << handlers->Calls().size();
        EXPECT_EQ(handlers->OutOfOrder(ended), std::vector<int>()) << "round " << round;
    }
}

// A queued call waits on no transfer: only the core's timer ends it by its deadline. A 20 ms
// deadline armed after another thread's call armed one of 5 s ends its call by its own time, long
// before the 5 s one passes.
TEST_F(KestrinClientTest, AQueuedCallsDeadlineArmedAfterALaterOneEndsItByItsOwnTime) {
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto client = MakeClient(config);
    std::promise<void> release;
    const std::shared_future<void> released = HoldTheOneThread(*client, release);
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release.set_value(); });
    // The other thread's call in flight: its scope's deadline stays armed while the row runs.
    Vexa::Client::CallContext later;
    std::thread([&later] {
        const CallScope scope(5s);
        later = Vexa::Client::CallContext::Current();
    }).join();
    const auto ended = std::make_shared<std::promise<std::pair<Clock::time_point, std::string>>>();
    auto ending = ended->get_future();
    const auto from = Clock::now();
    {
        const CallScope scope(20ms);
        client->ListEnvironmentsAsync(ListEnvironmentsRequest(), [ended](const KestrinClient*, const ListEnvironmentsRequest&,
                                                                         ListEnvironmentsOutcome outcome, const auto&) {
            ended->set_value({Clock::now(), VexaTest::Ending(outcome)});
        });
    }
    ASSERT_EQ(ending.wait_for(20s), std::future_status::ready);
    const auto [at, words] = ending.get();
    EXPECT_LT(at - from, 2500ms) << "the queued call ended only after the later deadline";
    EXPECT_NE(words.find(kDeadline), std::string::npos) << words;
    EXPECT_EQ(Server().RequestCount(), 1u);  // the holder's
}

// A call cut by its scope's deadline says where its attempt was, as the transport's line does, and
// ends at or after the deadline. In curl's wait for the peer: the transport names the deadline that
// cut the transfer, not httpRequestTimeoutMs, and the call's attempt was cut. In the line for the
// one connection, which another call holds: the transport says the request was not sent, and so
// does the call.
TEST_F(KestrinClientTest, ACallCutAtItsDeadlineSaysWhereItsAttemptWas) {
    struct Case {
        const char* name;
        unsigned maxConnections;
        const char* callSays;  // how the call's words end
        const char* transportSays;
    };
    const Case cases[] = {
        {"at the peer", 25, ": its attempt was cut at the deadline",
         "Operation timed out at the call's deadline (CallScope, 300 ms from the opening of its scope)"},
        {"in the line for a connection", 1, ": its attempt was cut at the deadline before it was sent",
         " ms for a free connection and was not sent (the call's deadline, CallScope)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = std::make_shared<VexaTest::RecordingLogSystem>(Vexa::Utils::Logging::LogLevel::Debug);
        Vexa::Utils::Logging::InitializeLogging(log);
        signing.Answer(Response::Json(200, "{}").WithDelay(3000ms));
        auto config = Config();
        config.maxConnections = c.maxConnections;
        config.httpClient = Vexa::Http::CreateHttpClient(config);
        auto client = MakeClient(config);
        const std::size_t before = Server().RequestCount();
        // The one connection held by another client's call over the same HTTP client.
        std::future<std::string> holder;
        if (c.maxConnections == 1) {
            holder = std::async(std::launch::async, [&config, this] { return Call(*MakeClient(config), Form::SYNC); });
            ASSERT_TRUE(Server().WaitForRequests(before + 1, 5s));
        }
        const auto deadline = Clock::now() + 300ms;
        std::string ending;
        {
            CallScope scope(deadline);
            ending = Call(*client, Form::SYNC);
        }
        EXPECT_GE(Clock::now(), deadline);
        if (holder.valid()) {
            EXPECT_EQ(holder.get(), "");
        }
        Vexa::Utils::Logging::ShutdownLogging();
        const std::string says = c.callSays;
        EXPECT_TRUE(ending.size() >= says.size() && ending.compare(ending.size() - says.size(), says.size(), says) == 0)
            << ending;
        EXPECT_EQ(Server().RequestCount(), before + 1);  // the cut call, or else the holder alone
        bool named = false;
        for (const std::string& line : log->TaggedLines()) {
            EXPECT_EQ(line.find("httpRequestTimeoutMs"), std::string::npos) << line;
            named = named || line.find(c.transportSays) != std::string::npos;
        }
        EXPECT_TRUE(named);
    }
}

// An asynchronous call that spent most of its time in the executor's queue, then ran out of its
// httpRequestTimeoutMs at the peer: its words say it waited from its submission, in the queue.
TEST_F(KestrinClientTest, AnAsynchronousCallCutAfterWaitingInTheQueueSaysWhereItWaited) {
    auto config = Config();
    config.httpRequestTimeoutMs = 10000;
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
    auto holderClient = MakeClient(config);
    config.httpRequestTimeoutMs = 1200;
    auto client = MakeClient(config);
    Server().SetHandler([](const VexaTest::RecordedRequest& request) {
        return Response::Json(200, "{}").WithDelay(request.path.find("/environments/") != std::string::npos ? 800ms : 3000ms);
    });
    GetEnvironmentRequest hold;
    hold.SetEnvironmentId("env-hold");
    auto holder = holderClient->GetEnvironmentCallable(hold);
    ASSERT_TRUE(Server().WaitForRequests(1, 5s));
    auto queued = client->ListEnvironmentsCallable(ListEnvironmentsRequest());
    EXPECT_EQ(VexaTest::Ending(holder.get()), "");
    const std::string ending = VexaTest::Ending(queued.get());
    EXPECT_NE(ending.find(" ms from its submission, in the executor's queue and then in the line for a connection, and its "
                          "httpRequestTimeoutMs of 1200 ms ran out"),
              std::string::npos)
        << ending;
}

// A scope opened on another thread from a captured context, whose own scope has a cancellation and
// no deadline: a call under it, in the minute's delay before its retry, is woken by the
// cancellation and ends with it, in each form (the row gives it 5 s, and then ends the wait itself).
TEST_F(KestrinClientTest, ACallInAScopeOpenedFromACapturedCancellationIsWokenByIt) {
    signing.Answer(Response::Json(503, R"({"__type":"ServiceUnavailableException","message":"busy"})"));
    auto config = Config();
    config.retryStrategy = std::make_shared<KestrinTest::SlowRetries>(2);
    for (const Form form : {Form::SYNC, Form::CALLABLE, Form::ASYNC}) {
        SCOPED_TRACE(NameOf(form));
        auto client = MakeClient(config);  // one a failure ended leaves the next form's call alone
        CallCancellation cancellation;
        const CallScope scope(cancellation);
        const Vexa::Client::CallContext captured = Vexa::Client::CallContext::Current();
        const std::size_t before = Server().RequestCount();
        std::future<std::string> ending = std::async(std::launch::async, [&] {
            const CallScope under(captured);
            return Call(*client, form);
        });
        EXPECT_TRUE(Server().WaitForRequests(before + 1, 5s));
        std::this_thread::sleep_for(100ms);  // in the delay before the retry
        cancellation.Cancel();
        if (ending.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the call slept through its cancellation";
            client->CancelTransfersInFlight();
        }
        const std::string text = ending.get();
        EXPECT_NE(text.find(kCancelled), std::string::npos) << text;
        EXPECT_EQ(Server().RequestCount(), before + 1);  // not retried
    }
}
