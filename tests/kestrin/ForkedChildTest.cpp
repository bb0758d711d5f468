// A child of fork() keeps working, as a pre-fork server's workers must: its calls' deadlines end
// every wait as in the parent (whatever the parent's threads were doing at the fork, and though the
// core's own threads stayed in the parent), and it never writes on a connection the parent opened.
// Each child runs in a ForkedChild (tests/support/ForkedChild.h), under its watchdog.

#include "KestrinFixture.h"
#include "ForkedChild.h"
#include "RacingRounds.h"
#include "ScopedEnvironment.h"
#include "ShutdownDrill.h"
#include "TempFile.h"

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace ForkedChildRows {

using Vexa::Client::CallCancellation;
using Vexa::Client::CallScope;
using Vexa::Kestrin::KestrinClient;
using Vexa::Kestrin::KestrinErrors;
using Vexa::Kestrin::Model::ListEnvironmentsOutcome;
using Vexa::Kestrin::Model::ListEnvironmentsRequest;
using VexaTest::Response;
using Clock = std::chrono::steady_clock;

// The child's call: a scope of 200 ms around it, and a wait far longer than that (30 s and more)
// around that. Its bound is far wider than the deadline on a loaded machine, and far shorter than
// the wait the call is in.
constexpr auto kChildDeadline = 200ms;
constexpr auto kChildBound = 5000ms;

// What is wrong with the ending of a call made `took` after the opening of its 200 ms scope ("":
// it ended by the deadline, with its error, and not before it).
std::string DeadlineMisses(const ListEnvironmentsOutcome& outcome, Clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (outcome.IsSuccess()) return "the call succeeded after " + std::to_string(ms) + " ms";
    if (outcome.GetError().GetErrorType() != KestrinErrors::REQUEST_TIMEOUT ||
        outcome.GetError().GetMessage().find("(CallScope, ") == std::string::npos) {
        return "the call ended after " + std::to_string(ms) + " ms with another error: " + VexaTest::Ending(outcome);
    }
    if (took < kChildDeadline) return "the call ended " + std::to_string(ms) + " ms in, before its deadline";
    return "";
}

// In the child: opens a 200 ms scope, makes the call in it (through the executor when `queued`),
// and leaves the child with what is wrong about its ending.
[[noreturn]] std::string LeaveAfterCallUnderDeadline(const KestrinClient& client, bool queued) {
    VexaTest::LeaveChildWithin(kChildBound, [&client, queued](std::atomic<const char*>& stage) {
        stage = "opening its scope";
        const auto opened = Clock::now();
        CallScope scope(kChildDeadline);
        stage = "in its call";
        const ListEnvironmentsOutcome outcome =
            queued ? client.ListEnvironmentsCallable(ListEnvironmentsRequest()).get()
                   : client.ListEnvironments(ListEnvironmentsRequest());
        return DeadlineMisses(outcome, Clock::now() - opened);
    });
}

// A profile whose credentials command writes its process id and sleeps 30 s, bounded by a
// retrieveTimeoutMs of 30 s. The profile names are "forked-<n>" for n in 0..count-1.
class SleepingCommands {
public:
    explicit SleepingCommands(int count) {
        std::ofstream file(m_file.Path());
        for (int n = 0; n < count; ++n) {
            m_pids.push_back(std::make_unique<VexaTest::TempFile>("forked-command-pid"));
            file << "[forked-" << n << "]\ncredential_command = sh -c 'echo $$ > " << m_pids.back()->Path()
                 << "; exec sleep 30 2>/dev/null'\n";
        }
    }
    std::shared_ptr<Vexa::Auth::VexaCredentialsProvider> Provider(int n) const {
        return std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("forked-" + std::to_string(n), 30000);
    }
    // Whether the command of profile n has started, waiting up to 5 s for it.
    bool Started(int n) const {
        for (const auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
            if (!m_pids[n]->Contents().empty()) return true;
        }
        return false;
    }

private:
    VexaTest::TempFile m_file{"forked-credentials"};
    std::vector<std::unique_ptr<VexaTest::TempFile>> m_pids;
    VexaTest::ScopedEnvironment m_credentials{"VEXA_SHARED_CREDENTIALS_FILE", m_file.Path().c_str()};
    VexaTest::ScopedEnvironment m_config{"VEXA_CONFIG_FILE", (m_file.Path() + ".none").c_str()};
};

// Children forked one a round among racing parties (RaceRounds), until `wanted` of them have told
// (a child stuck on the sanitizer's allocator is void and tells nothing: see ForkedChild.h) or
// three have failed.
class ForkRounds {
public:
    explicit ForkRounds(int wanted) : m_wanted(wanted) {}
    bool MoreWanted() const { return m_told < m_wanted && m_failed < 3; }
    void Fork(std::string doing, std::function<std::string()> work) {
        m_child = std::make_unique<VexaTest::ForkedChild>(std::move(doing), std::move(work));
    }
    // After a round: waits for its child, if one was forked, and counts what it told.
    void Check(int round, std::chrono::seconds bound) {
        if (!m_child) return;
        const std::string failure = m_child->Wait(bound);
        if (m_child->Void()) {
            ++m_voided;
        } else if (!failure.empty()) {
            ++m_failed;
            ADD_FAILURE() << "child " << round << ": " << failure;
        } else {
            ++m_told;
        }
        m_child.reset();
    }
    // At the end: no child failed, and as many as wanted told.
    void Expect() const {
        EXPECT_EQ(m_failed, 0);
        if (m_failed == 0) {
            EXPECT_GE(m_told, m_wanted) << m_voided << " children were void";
        }
    }

private:
    const int m_wanted;
    std::unique_ptr<VexaTest::ForkedChild> m_child;
    int m_told = 0;
    int m_failed = 0;
    int m_voided = 0;
};

class ForkedChild : public KestrinTest::KestrinClientTest {
protected:
    // Uses one deadline in this process, so that the core's timer thread runs here when it forks.
    void UseOneDeadline() {
        auto client = MakeClient();
        CallScope scope(10s);
        ASSERT_EQ(VexaTest::Ending(client->ListEnvironments(ListEnvironmentsRequest())), "");
    }
};

}  // namespace ForkedChildRows

using ForkedChildRows::ForkedChild;

// The fork lands while other threads open and close scopes with deadlines (nested, with a
// cancellation too), so at any point of their work on the core's timer: no child hangs, and each
// one's call ends by its own deadline. 40 children must tell (a child stuck on the sanitizer's
// allocator tells nothing: see ForkedChild.h); the forks stop at the third that fails.
TEST_F(ForkedChild, ForkedWhileOtherThreadsOpenScopesWithDeadlinesEachChildsDeadlineWorks) {
    using namespace ForkedChildRows;
    VexaTest::LocalHttpServer slow;
    slow.SetDefaultResponse(Response::Json(200, "{}").WithDelay(30s));
    auto config = Config();
    config.endpointOverride = slow.BaseUrl();
    auto client = MakeClient(config);
    UseOneDeadline();

    // Scopes that stay open on a thread of their own for the whole row, nested, each deadline (100 s
    // away) earlier than the one outside it, so that each is armed on the timer: the timer keeps
    // thousands of deadlines, as a busy host's does, and the openers' work on it takes longer.
    std::promise<void> ballastOpen, ballastDone;
    std::thread ballast([&ballastOpen, done = ballastDone.get_future()] {
        std::vector<std::unique_ptr<CallScope>> scopes;
        const auto far = Clock::now() + 100s;
        for (int i = 0; i < 5000; ++i) scopes.push_back(std::make_unique<CallScope>(far - std::chrono::microseconds(i)));
        ballastOpen.set_value();
        done.wait();
        while (!scopes.empty()) scopes.pop_back();
    });
    ballastOpen.get_future().wait();

    std::atomic<bool> forked{false};
    ForkRounds forks(40);
    const auto opener = [&forked](int party) {
        return [&forked, party](int round) {
            CallCancellation cancellation;
            for (int i = 0; !forked.load(std::memory_order_acquire); ++i) {
                CallScope outer(std::chrono::milliseconds(1 + (i + party) % 50));
                CallScope inner(cancellation, 10s);
                if (i == round % 7) cancellation.Cancel();
                CallScope innermost(Clock::now() + 20s);
            }
        };
    };
    const auto forker = [&](int round) {
        if (forks.MoreWanted()) {
            // Lands the fork a little later each round, among the openers' scopes.
            for (int spin = 0; spin < round % 40 * 200; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
            forks.Fork("making a call under a 200 ms scope",
                       [&client] { return LeaveAfterCallUnderDeadline(*client, false); });
        }
        forked.store(true, std::memory_order_release);
    };
    VexaTest::EndsWithin(60s, "the forks among scopes", [&] {
        VexaTest::RaceRounds(
            200, {forker, opener(0), opener(1)}, [&](int) { forked.store(false); },
            [&](int round) { forks.Check(round, 10s); });
    });
    ballastDone.set_value();
    ballast.join();
    forks.Expect();
}

// The fork lands while other threads make calls through one client, synchronous and queued on its
// executor, in scopes with deadlines, signed with keys its credentials cache reads from a file: the
// executor's, the queued-call watch's, the connections' and the cache's locks may each be held at
// that moment. Each child's own calls through the same client, both roads, are answered; the calls
// the parent had queued are not run again in the child (the server sees each parent call once).
TEST_F(ForkedChild, ForkedWhileOtherThreadsCallEachChildsCallsAreAnswered) {
    using namespace ForkedChildRows;
    VexaTest::TempFile credentials("forked-keys");
    {
        std::ofstream file(credentials.Path());
        file << "[forked]\nvexa_access_key_id = " << KestrinTest::kAccessKeyId
             << "\nvexa_secret_access_key = " << KestrinTest::kSecretKey << "\n";
    }
    VexaTest::ScopedEnvironment credentialsFile("VEXA_SHARED_CREDENTIALS_FILE", credentials.Path().c_str());
    VexaTest::ScopedEnvironment configFile("VEXA_CONFIG_FILE", (credentials.Path() + ".none").c_str());
    auto config = Config();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(2, 64);
    config.maxConnections = 2;
    const KestrinClient client(std::make_shared<Vexa::Auth::ProfileVexaCredentialsProvider>("forked", 5000), nullptr,
                               config);
    // Each call names itself; the server counts how often it saw each name.
    std::mutex seenMutex;
    std::map<std::string, int> seen;
    Server().SetHandler([&](const VexaTest::RecordedRequest& request) {
        for (const auto& [key, value] : request.query) {
            if (key != "nextToken") continue;
            std::lock_guard<std::mutex> lock(seenMutex);
            ++seen[value];
            return Response::Json(200, "{\"nextToken\":\"" + value + "\"}");
        }
        return Response::Json(400, R"({"__type":"ValidationException","message":"no nextToken"})");
    });
    // A call named `token`, made in a scope of 10 s, synchronous or queued: what is wrong with it.
    const auto call = [&client](const std::string& token, bool queued) {
        CallScope scope(10s);
        ListEnvironmentsRequest request;
        request.SetNextToken(token);
        const ListEnvironmentsOutcome outcome =
            queued ? client.ListEnvironmentsCallable(request).get() : client.ListEnvironments(request);
        if (!outcome.IsSuccess()) return token + ": " + VexaTest::Ending(outcome);
        if (outcome.GetResult().GetNextToken() != token) return token + " got " + outcome.GetResult().GetNextToken();
        return std::string();
    };
    ASSERT_EQ(call("first", false), "");

    std::atomic<bool> forked{false};
    ForkRounds forks(20);
    std::vector<std::string> wrong(2);
    const auto caller = [&](int party) {
        return [&, party](int round) {
            for (int i = 0; !forked.load(std::memory_order_acquire) && i < 50; ++i) {
                const std::string made = call("parent-" + std::to_string(party) + "-" + std::to_string(round) + "-" +
                                                  std::to_string(i),
                                              i % 2 == 1);
                if (!made.empty() && wrong[party].size() < 1000) wrong[party] += made + "; ";
            }
        };
    };
    const auto forker = [&](int round) {
        if (forks.MoreWanted()) {
            for (int spin = 0; spin < round % 20 * 500; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
            forks.Fork("making two calls through the parent's client", [&call, round] {
                return VexaTest::LeaveChildWithin(10s, [&](std::atomic<const char*>& stage) {
                    stage = "in its synchronous call";
                    std::string made = call("child-" + std::to_string(round) + "-sync", false);
                    stage = "in its queued call";
                    made += call("child-" + std::to_string(round) + "-queued", true);
                    return made;
                });
            });
        }
        forked.store(true, std::memory_order_release);
    };
    VexaTest::EndsWithin(60s, "the forks among calls", [&] {
        VexaTest::RaceRounds(
            100, {forker, caller(0), caller(1)}, [&](int) { forked.store(false); },
            [&](int round) { forks.Check(round, 20s); });
    });
    EXPECT_EQ(wrong[0] + wrong[1], "");
    forks.Expect();
    std::lock_guard<std::mutex> lock(seenMutex);
    for (const auto& [token, times] : seen) {
        if (token.rfind("parent", 0) == 0 || token == "first") {
            EXPECT_EQ(times, 1) << token << " was sent " << times << " times (a parent's call run again in a child?)";
        }
    }
}

// A child forked after the parent used a deadline: its call under a 200 ms scope ends by that
// deadline in each wait a call can be in, though each wait would last 30 s and more. What a wait
// needs a thread for (the call that holds it) is set up in the child; the servers stay in the
// parent and serve the child's connections.
TEST_F(ForkedChild, AChildsCallEndsByItsDeadlineWhereverItWaits) {
    using namespace ForkedChildRows;
    VexaTest::LocalHttpServer slow;
    slow.SetDefaultResponse(Response::Json(200, "{}").WithDelay(30s));
    VexaTest::LocalHttpServer busy;
    busy.SetDefaultResponse(Response::Json(503, R"({"__type":"ServiceUnavailableException","message":"busy"})"));
    VexaTest::LocalHttpServer credentialsEndpoint;
    credentialsEndpoint.SetDefaultResponse(
        Response::Json(200, std::string("{\"AccessKeyId\": \"") + KestrinTest::kAccessKeyId + "\", \"SecretAccessKey\": \"" +
                                KestrinTest::kSecretKey + "\"}")
            .WithDelay(30s));
    VexaTest::ScopedEnvironment endpointUrl("VEXA_CREDENTIALS_ENDPOINT", (credentialsEndpoint.BaseUrl() + "/creds").c_str());
    const SleepingCommands commands(2);
    UseOneDeadline();

    struct Row {
        const char* wait;
        std::function<std::string()> inChild;
    };
    const std::vector<Row> rows = {
        {"queued on the executor, its one thread held 30 s by another call's handler",
         [&] {
             auto config = Config();
             config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(1, 8);
             auto* client = MakeClient(config).release();
             auto holding = std::make_shared<std::promise<void>>();
             client->ListEnvironmentsAsync(ListEnvironmentsRequest(),
                                           [holding](const KestrinClient*, const ListEnvironmentsRequest&,
                                                     ListEnvironmentsOutcome, const auto&) {
                                               holding->set_value();
                                               std::this_thread::sleep_for(30s);
                                           });
             if (holding->get_future().wait_for(5s) != std::future_status::ready) return std::string("the holder never ran");
             return LeaveAfterCallUnderDeadline(*client, true);
         }},
        {"in the line for a connection (maxConnections 1), held by another call waiting 30 s for its answer",
         [&] {
             auto config = Config();
             config.endpointOverride = slow.BaseUrl();
             config.maxConnections = 1;
             auto* client = MakeClient(config).release();
             std::thread([client] { client->ListEnvironments(ListEnvironmentsRequest()); }).detach();
             std::this_thread::sleep_for(500ms);  // the holder takes the one connection
             return LeaveAfterCallUnderDeadline(*client, false);
         }},
        {"for the peer, which answers after 30 s",
         [&] {
             auto config = Config();
             config.endpointOverride = slow.BaseUrl();
             return LeaveAfterCallUnderDeadline(*MakeClient(config).release(), false);
         }},
        {"in the delay before a retry (60 s)",
         [&] {
             auto config = Config();
             config.endpointOverride = busy.BaseUrl();
             config.retryStrategy = std::make_shared<KestrinTest::SlowRetries>(10);
             return LeaveAfterCallUnderDeadline(*MakeClient(config).release(), false);
         }},
        {"at the credentials endpoint, which answers after 30 s",
         [&] {
             auto* client =
                 new KestrinClient(std::make_shared<Vexa::Auth::EndpointVexaCredentialsProvider>(30000), nullptr, Config());
             return LeaveAfterCallUnderDeadline(*client, false);
         }},
        {"for another call's refresh of the same credentials, its command sleeping 30 s",
         [&] {
             auto* client = new KestrinClient(commands.Provider(0), nullptr, Config());
             std::thread([client] { client->ListEnvironments(ListEnvironmentsRequest()); }).detach();
             if (!commands.Started(0)) return std::string("the other call's command never started");
             return LeaveAfterCallUnderDeadline(*client, false);
         }},
        {"while the credentials command runs (it sleeps 30 s)",
         [&] {
             auto* client = new KestrinClient(commands.Provider(1), nullptr, Config());
             return LeaveAfterCallUnderDeadline(*client, false);
         }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VexaTest::InForkedChild(std::string("calling ") + row.wait, row.inChild), "");
    }
}

// After the parent's call left a pooled connection, parent and child call at once through the
// same client (the child through its copy): every answer names its own request, and the child's
// requests come over connections of its own (a connection the parent opened is never written by
// the child, or two processes would share one stream).
TEST_F(ForkedChild, ParentAndChildCallingAtOnceEachGetTheirOwnAnswers) {
    using namespace ForkedChildRows;
    // Each answer names its request's nextToken.
    Server().SetHandler([](const VexaTest::RecordedRequest& request) {
        for (const auto& [key, value] : request.query) {
            if (key == "nextToken") return Response::Json(200, "{\"nextToken\":\"" + value + "\"}");
        }
        return Response::Json(400, R"({"__type":"ValidationException","message":"no nextToken"})");
    });
    auto config = Config();
    config.httpRequestTimeoutMs = 5000;  // a call stuck on a shared stream fails instead of hanging
    auto client = MakeClient(config);
    // What is wrong with the answers to `count` calls tagged `side`, made on two threads at once.
    const auto callAll = [&client](const std::string& side, int count) {
        std::vector<std::future<std::string>> threads;
        for (int t = 0; t < 2; ++t) {
            threads.push_back(std::async(std::launch::async, [&client, side, count, t] {
                std::string wrong;
                for (int i = 0; i < count / 2; ++i) {
                    const std::string token = side + "-" + std::to_string(t) + "-" + std::to_string(i);
                    ListEnvironmentsRequest request;
                    request.SetNextToken(token);
                    const auto outcome = client->ListEnvironments(request);
                    const std::string got = outcome.IsSuccess() ? outcome.GetResult().GetNextToken() : VexaTest::Ending(outcome);
                    if (got != token && wrong.size() < 1000) wrong += token + " got \"" + got + "\"; ";
                }
                return wrong;
            }));
        }
        std::string wrong;
        for (auto& thread : threads) wrong += thread.get();
        return wrong;
    };
    ListEnvironmentsRequest first;
    first.SetNextToken("first");
    const auto pooled = client->ListEnvironments(first);
    ASSERT_EQ(VexaTest::Ending(pooled), "");
    ASSERT_EQ(pooled.GetResult().GetNextToken(), "first");
    // A child that was void (see ForkedChild.h) is forked again.
    for (int tries = 0; tries < 3; ++tries) {
        // Both start at one moment of the machine's monotonic clock, which parent and child share.
        const Clock::time_point start = Clock::now() + 300ms;
        VexaTest::ForkedChild child("making 50 calls while the parent makes 50", [&] {
            return VexaTest::LeaveChildWithin(30s, [&](std::atomic<const char*>& stage) {
                stage = "in its calls";
                std::this_thread::sleep_until(start);
                return callAll("child", 50);
            });
        });
        std::this_thread::sleep_until(start);
        EXPECT_EQ(callAll("parent", 50), "");
        const std::string failure = child.Wait(40s);
        if (child.Void()) continue;
        EXPECT_EQ(failure, "");
        break;
    }

    std::set<int> parentPorts, childPorts;
    for (const auto& request : Server().Requests()) {
        for (const auto& [key, value] : request.query) {
            if (key == "nextToken") (value.rfind("child", 0) == 0 ? childPorts : parentPorts).insert(request.remotePort);
        }
    }
    EXPECT_FALSE(childPorts.empty());
    for (const int port : childPorts) {
        EXPECT_EQ(parentPorts.count(port), 0u) << "a child's request came over the parent's connection (port " << port << ")";
    }
}
