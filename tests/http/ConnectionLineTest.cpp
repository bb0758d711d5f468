// The line for the HTTP client's connections, end to end (client, curl and a server on 127.0.0.1):
// who is sent once a connection comes, who is sent away unsent and what it is told, the place of a
// retry, and a thread cancelled while it waits.
#include "HostPartsTable.h"
#include "LocalHttpServer.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/client/CallScope.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/CurlHttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Vexa::Client::ClientConfiguration;
using Vexa::Client::CoreErrors;
using Vexa::Http::CurlHttpClient;
using Vexa::Http::HttpMethod;
using Vexa::Http::HttpRequest;
using Vexa::Http::HttpResponse;
using Vexa::Http::URI;
using VexaTest::LocalHttpServer;
using VexaTest::Response;
using namespace std::chrono_literals;

ClientConfiguration OneConnection(std::int64_t limitMs) {
    ClientConfiguration config;
    config.scheme = Vexa::Http::Scheme::HTTP;
    config.connectTimeoutMs = 2000;
    config.requestTimeoutMs = 10000;
    config.maxConnections = 1;
    config.httpRequestTimeoutMs = limitMs;
    return config;
}

std::shared_ptr<HttpRequest> Get(const LocalHttpServer& server, const std::string& path) {
    return std::make_shared<HttpRequest>(URI(server.BaseUrl() + path), HttpMethod::HTTP_GET);
}

// Has `server` answer an empty JSON object after the delay `delays` gives the request's path
// (`otherwise` for any other path).
void AnswerAfter(LocalHttpServer& server, std::map<std::string, std::chrono::milliseconds> delays,
                 std::chrono::milliseconds otherwise) {
    server.SetHandler([delays = std::move(delays), otherwise](const VexaTest::RecordedRequest& request) {
        const auto found = delays.find(request.path);
        return Response::Json(200, "{}").WithDelay(found != delays.end() ? found->second : otherwise);
    });
}

// Makes GETs of `server`'s paths as calls of one kind.
auto OfKind(const LocalHttpServer& server, const char* kind) {
    return [&server, kind](const char* path) {
        auto request = Get(server, path);
        request->SetCallKind(kind);
        return request;
    };
}

// The bounds a call made in a scope with a deadline `in` from now carries on its request.
std::shared_ptr<const Vexa::Client::CallControl> DeadlineIn(std::chrono::milliseconds in) {
    const Vexa::Client::CallScope scope(in);
    return Vexa::Client::CallScopeAccess::ControlOf(Vexa::Client::CallContext::Current());
}

// The paths the server saw, in the order it saw them.
std::vector<std::string> PathsSeen(const LocalHttpServer& server) {
    std::vector<std::string> paths;
    for (const auto& request : server.Requests()) paths.push_back(request.path);
    return paths;
}

// Gives each of `calls` its deadline from now, sends a GET of "/holder" on a thread and, once the
// server has seen `seen` requests (the holder's the last), makes `calls` at once, each on a thread
// of its own; answers their responses in the order of `calls` once every call, the holder's too,
// has ended (none when the holder never came).
std::vector<std::shared_ptr<HttpResponse>> BehindAHolder(
    const CurlHttpClient& client, const LocalHttpServer& server, std::size_t seen,
    const std::vector<std::pair<std::shared_ptr<HttpRequest>, std::chrono::milliseconds>>& calls) {
    for (const auto& [request, deadline] : calls) request->SetCallControl(DeadlineIn(deadline));
    std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
    std::vector<std::shared_ptr<HttpResponse>> responses(calls.size());
    if (server.WaitForRequests(seen, 5s)) {
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < calls.size(); ++i)
            callers.emplace_back([&, i] { responses[i] = client.MakeRequest(calls[i].first); });
        for (std::thread& caller : callers) caller.join();
    } else {
        responses.clear();
    }
    holder.join();
    return responses;
}

// Three calls made behind a holder: the first ended without an answer, the other two answered.
void ExpectTheFirstEndedAndTheOthersAnswered(const std::vector<std::shared_ptr<HttpResponse>>& answers) {
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0]->HasClientError());
    for (const std::size_t i : {1, 2}) EXPECT_FALSE(answers[i]->HasClientError()) << answers[i]->GetClientErrorMessage();
}

// Calls that wait behind a slow answer are sent when the connection comes with at least the time
// the fastest recent answer of their kind took: answers of three quarters of the limit decline
// nothing that would be answered in time, and attempts cut at their deadline say nothing of how
// long an answer takes.
TEST(ConnectionLine, AWaiterWithTimeForItsKindsFastestRecentAnswerIsSent) {
    struct Case {
        const char* name;
        std::int64_t limitMs;
        std::vector<Response> before;  // answered one by one before the holder
        std::chrono::milliseconds holderAnswer;
        std::chrono::milliseconds queuedAfter;  // after the holder was sent
        std::chrono::milliseconds queuedAnswer;
    };
    const auto cut = [] { return Response::Json(200, "{}").WithDelay(1000ms); };
    const Case cases[] = {
        // Answers of 3000 ms under a 4000 ms limit; the second call comes 700 ms into the holder's
        // 1000 ms answer and waits at most the 300 ms the server still takes over it, so the
        // connection comes with 3700 ms left less the hand-over: 700 ms over the kind's answers as
        // the server gives them, for the hand-over and what the client's measure of those answers
        // adds. A call that comes late has more time left (and may find the connection free); its
        // own answer is at once.
        {"three quarters of the limit", 4000,
         {Response::Json(200, "{}").WithDelay(3000ms), Response::Json(200, "{}").WithDelay(3000ms)}, 1000ms,
         700ms, 0ms},
        // Two attempts of the kind cut at a 500 ms deadline, then quick answers.
        {"two cuts, then quick answers", 500, {cut(), cut()}, 100ms, 20ms, 5ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        for (const Response& response : c.before) server.Enqueue(response);
        server.Enqueue(Response::Json(200, "{}").WithDelay(c.holderAnswer));
        server.Enqueue(Response::Json(200, "{}").WithDelay(c.queuedAnswer));
        const CurlHttpClient client(OneConnection(c.limitMs));
        for (std::size_t i = 0; i < c.before.size(); ++i) client.MakeRequest(Get(server, "/queued"));
        std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
        EXPECT_TRUE(server.WaitForRequests(c.before.size() + 1, 5s));
        std::this_thread::sleep_for(c.queuedAfter);
        const auto queued = client.MakeRequest(Get(server, "/queued"));
        holder.join();
        EXPECT_FALSE(queued->HasClientError()) << queued->GetClientErrorMessage();
        EXPECT_EQ(server.RequestCount(), c.before.size() + 2);
    }
}

// A call that waited is not sent when the connection comes with less time left than the fastest
// recent answer of its kind (its method and URL) took: it says so, the peer never sees it, and the
// connection goes on to the next in line, a call of a kind not answered yet. The waiter's own
// deadline is taken before the holder is sent: when the holder's 1000 ms answer comes, it has at
// most 900 ms left against its kind's answers of 1000 ms or more, however late any thread runs, and
// it is first in line, whichever of the two waiters joins first.
TEST(ConnectionLine, AWaiterWithLessTimeThanItsKindsFastestRecentAnswerIsNotSentAndSaysWhy) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));
    server.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));
    server.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));  // the holder
    server.Enqueue(Response::Json(200, "{}"));
    const CurlHttpClient client(OneConnection(2000));
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(client.MakeRequest(Get(server, "/slow?n=1"))->HasClientError());

    auto late = Get(server, "/slow?n=2");
    late->SetCallControl(DeadlineIn(1900ms));
    std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
    ASSERT_TRUE(server.WaitForRequests(3, 5s));
    std::shared_ptr<HttpResponse> slow;
    std::thread waiter([&] { slow = client.MakeRequest(late); });
    const auto other = client.MakeRequest(Get(server, "/other"));
    waiter.join();
    holder.join();
    EXPECT_FALSE(other->HasClientError()) << other->GetClientErrorMessage();
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/slow", "/slow", "/holder", "/other"}));
    ASSERT_TRUE(slow->HasClientError());
    EXPECT_EQ(slow->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
    const std::string message = slow->GetClientErrorMessage();
    const std::string said = " ms for a free connection and was not sent: it had ";
    const std::string floor = " ms left, and the fastest recent answer to a call of its kind took ";
    EXPECT_EQ(message.rfind("The request waited ", 0), 0u) << message;
    const std::size_t left = message.find(said), took = message.find(floor);
    ASSERT_NE(left, std::string::npos) << message;
    ASSERT_NE(took, std::string::npos) << message;
    const long leftMs = std::stol(message.substr(left + said.size()));
    const long floorMs = std::stol(message.substr(took + floor.size()));
    EXPECT_LT(leftMs, floorMs) << message;
    EXPECT_GE(floorMs, 1000) << message;
    EXPECT_EQ(message.substr(message.size() - 3), " ms") << message;
}

// A line whose shortest wait stood above the target for the interval sends its waiters away: the
// peer never sees them, and each says why. Two waiters behind a 600 ms answer (target 20 ms,
// interval 100 ms): when the holder's answer comes, the line has stood above its target only just,
// and the first waiter is sent; when the first waiter's answer comes, 200 ms later, the line has
// stood for the interval and the other waiter, which would have had time enough, is sent away.
TEST(ConnectionLine, ALineThatStoodTooLongSendsItsWaitersAwayUnsent) {
    // The holder, answering in 600 ms, then two waiters each answered in 200 ms. Under a limit, the
    // first waiter's own deadline, taken before the holder is sent and earlier than the other's,
    // puts it first in line whichever joins first.
    const auto run = [](const ClientConfiguration& config, LocalHttpServer& server) {
        server.Enqueue(Response::Json(200, "{}").WithDelay(600ms));
        for (int i = 0; i < 2; ++i) server.Enqueue(Response::Json(200, "{}").WithDelay(200ms));
        const CurlHttpClient client(config);
        std::shared_ptr<HttpResponse> first, second;
        const auto firstInLine = Get(server, "/first");
        if (config.httpRequestTimeoutMs > 0) firstInLine->SetCallControl(DeadlineIn(4000ms));
        std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
        EXPECT_TRUE(server.WaitForRequests(1, 5s));
        std::thread waiter([&] { first = client.MakeRequest(firstInLine); });
        std::this_thread::sleep_for(30ms);
        second = client.MakeRequest(Get(server, "/second"));
        waiter.join();
        holder.join();
        EXPECT_FALSE(first->HasClientError()) << first->GetClientErrorMessage();
        return second;
    };
    ClientConfiguration config = OneConnection(5000);
    config.connectionWaitTargetMs = 20;
    config.connectionWaitIntervalMs = 100;
    LocalHttpServer server;
    const auto second = run(config, server);
    EXPECT_EQ(second->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
    const std::string message = second->GetClientErrorMessage();
    const std::string line = ": the line to 127.0.0.1:" + std::to_string(server.Port()) + "'s connections stood for ";
    EXPECT_EQ(message.rfind("The request waited ", 0), 0u) << message;
    EXPECT_NE(message.find(" ms for a free connection and was not sent" + line), std::string::npos) << message;
    EXPECT_EQ(message.substr(message.size() - 3), " ms") << message;
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/holder", "/first"}));

    // With the bound off, the same line sends both; so does a line whose calls have no deadline.
    ClientConfiguration noDeadline = config;
    noDeadline.httpRequestTimeoutMs = 0;
    config.connectionWaitTargetMs = 0;
    for (const ClientConfiguration& kept : {config, noDeadline}) {
        LocalHttpServer unbounded;
        const auto served = run(kept, unbounded);
        EXPECT_FALSE(served->HasClientError()) << served->GetClientErrorMessage();
        EXPECT_EQ(unbounded.RequestCount(), 3u);
    }
}

// A floor is per operation and endpoint: behind the same holder, a call of an operation to its
// slow endpoint, left with less time than that endpoint's answers took, is not sent and says so;
// a call of the same operation to its fast endpoint, which came after it, is sent and answered.
// The call to the slow endpoint takes its own deadline before the holder is sent: it has at most
// 900 ms left when the holder's 1000 ms answer comes, against answers of 1000 ms or more.
TEST(ConnectionLine, AnOperationsFloorIsPerEndpoint) {
    LocalHttpServer slow, fast;
    for (int i = 0; i < 3; ++i) slow.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));
    fast.Enqueue(Response::Json(200, "{}"));
    fast.Enqueue(Response::Json(200, "{}"));
    fast.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));  // the holder
    fast.Enqueue(Response::Json(200, "{}"));
    const CurlHttpClient client(OneConnection(2000));
    const auto operation = [](const LocalHttpServer& server) {
        auto request = Get(server, "/operation");
        request->SetCallKind("Operation");
        return request;
    };
    for (const LocalHttpServer* server : {&slow, &slow, &fast, &fast})
        ASSERT_FALSE(client.MakeRequest(operation(*server))->HasClientError());

    auto late = operation(slow);
    late->SetCallControl(DeadlineIn(1900ms));
    std::thread holder([&] { client.MakeRequest(Get(fast, "/holder")); });
    ASSERT_TRUE(fast.WaitForRequests(3, 5s));
    std::shared_ptr<HttpResponse> toSlow;
    std::thread waiter([&] { toSlow = client.MakeRequest(late); });
    const auto toFast = client.MakeRequest(operation(fast));
    waiter.join();
    holder.join();
    EXPECT_FALSE(toFast->HasClientError()) << toFast->GetClientErrorMessage();
    ASSERT_TRUE(toSlow->HasClientError());
    EXPECT_EQ(toSlow->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
    const std::string message = toSlow->GetClientErrorMessage();
    const std::string floor = " ms left, and the fastest recent answer to a call of its kind took ";
    const std::size_t took = message.find(floor);
    ASSERT_NE(took, std::string::npos) << message;
    EXPECT_GE(std::stol(message.substr(took + floor.size())), 1000) << message;
    EXPECT_EQ(slow.RequestCount(), 2u);
    EXPECT_EQ(fast.RequestCount(), 4u);
}

// A kind answered now quickly, now slowly has no waiter with half again its slow answer left; once
// the line stands, the oldest waiter with half again its quick answer left is sent first, not the
// newest (which, were its answer slow, would hold the connection until the older ones ran out).
// The line stands when a call that waited (its own kind, answered after 1800 ms) is cut at its own
// 2000 ms deadline; two calls of the quick-or-slow kind, with 400 ms and 600 ms left then (both
// short of 1800 ms), wait behind it. Each takes its own deadline, in turn, before the holder is
// sent (under a longer limit), so that their order in the line does not hang on when a thread
// runs.
TEST(ConnectionLine, AStandingLineSendsTheOldestCallOfAQuickOrSlowKindFirst) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{}"));
    server.Enqueue(Response::Json(200, "{}").WithDelay(1200ms));
    server.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));  // the holder
    server.Enqueue(Response::Json(200, "{}").WithDelay(1800ms));  // cut at its deadline
    server.Enqueue(Response::Json(200, "{}"));
    server.Enqueue(Response::Json(200, "{}"));
    const CurlHttpClient client(OneConnection(5000));
    const auto quickOrSlow = OfKind(server, "QuickOrSlow");
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(client.MakeRequest(quickOrSlow("/p"))->HasClientError());

    const auto answers = BehindAHolder(
        client, server, 3, {{Get(server, "/cut"), 2000ms}, {quickOrSlow("/older"), 2400ms}, {quickOrSlow("/newer"), 2600ms}});
    ExpectTheFirstEndedAndTheOthersAnswered(answers);
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/p", "/p", "/holder", "/cut", "/older", "/newer"}));
}

// In a standing line, a call of a kind with one answer counted, and half again that answer left, is
// sent in its order among those with time to spare, not after all of them: behind a call of a kind
// with a floor whose answer is slow this time, it would run out waiting, and its kind would wait so
// for good for the second answer that gives it a floor. The line stands once a call runs out
// waiting behind the holder.
TEST(ConnectionLine, AStandingLineSendsACallOfAKindWithOneAnswerInItsOrder) {
    LocalHttpServer server;
    AnswerAfter(server, {{"/holder", 1000ms}, {"/fast", 2500ms}}, 0ms);
    const CurlHttpClient client(OneConnection(10000));
    const auto fast = OfKind(server, "Fast");
    const auto once = OfKind(server, "Once");
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(client.MakeRequest(fast("/f"))->HasClientError());
    ASSERT_FALSE(client.MakeRequest(once("/o"))->HasClientError());

    const auto answers =
        BehindAHolder(client, server, 4, {{Get(server, "/out"), 300ms}, {once("/once"), 2500ms}, {fast("/fast"), 8000ms}});
    ExpectTheFirstEndedAndTheOthersAnswered(answers);
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/f", "/f", "/o", "/holder", "/once", "/fast"}));
}

// An attempt that began waiting before it came to the line (an asynchronous call's first attempt,
// queued since its submission) and whose time runs out in the line says that it counted from its
// submission, as it says when it runs out before it comes. Submitted 500 ms before the holder is
// sent, it runs out at least 500 ms before the holder is cut, however late any thread runs.
TEST(ConnectionLine, AnAttemptQueuedSinceItsSubmissionThatRunsOutInTheLineSaysSo) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(200, "{}").WithDelay(1500ms));  // the holder, cut at 1000 ms
    const CurlHttpClient client(OneConnection(1000));
    const auto queued = Get(server, "/queued");
    queued->SetAttemptStart(std::chrono::steady_clock::now() - 500ms);
    std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
    ASSERT_TRUE(server.WaitForRequests(1, 5s));
    const auto response = client.MakeRequest(queued);
    holder.join();
    EXPECT_EQ(response->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
    EXPECT_NE(response->GetClientErrorMessage().find(" ms from its submission and was not sent (httpRequestTimeoutMs)"),
              std::string::npos)
        << response->GetClientErrorMessage();
    EXPECT_EQ(PathsSeen(server), std::vector<std::string>{"/holder"});
}

// A kind answered at once thirty times and twice slowly, then in 150 ms: two threads call it three
// times each, one waiting while the other is served. Every call has time for its answer and is
// answered, none sent twice: what the kind's answers were does not cut short a call still waiting
// for its answer while another waits for the connection. The slow ones were cut at the 600 ms
// limit, or answered in 700 ms within a 1000 ms limit, each later call then in a 600 ms scope, too
// short for a slow answer (slow answers that rare do not make the kind one that answers quickly or
// slowly, whose calls are given up once a quick answer is overdue).
TEST(ConnectionLine, ACallWhoseAnswerComesInTimeIsNotCutForTheNextInLine) {
    struct Case {
        const char* name;
        std::int64_t limitMs;
        std::chrono::milliseconds slow;
        std::chrono::milliseconds scope;  // 0: none
    };
    const Case cases[] = {{"two slow ones cut", 600, 800ms, 0ms}, {"two slow ones answered", 1000, 700ms, 600ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        AnswerAfter(server, {{"/slow", c.slow}, {"/moderate", 150ms}}, 0ms);
        const CurlHttpClient client(OneConnection(c.limitMs));
        const auto call = OfKind(server, "Shifting");
        for (int i = 0; i < 30; ++i) ASSERT_FALSE(client.MakeRequest(call("/quick"))->HasClientError());
        const bool cut = c.scope == 0ms;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(client.MakeRequest(call("/slow"))->GetClientErrorType(),
                      cut ? CoreErrors::NETWORK_CONNECTION : CoreErrors::NOT_SET);

        std::vector<std::string> failures[2];
        std::vector<std::thread> callers;
        for (auto& failed : failures)
            callers.emplace_back([&] {
                for (int i = 0; i < 3; ++i) {
                    auto request = call("/moderate");
                    if (!cut) request->SetCallControl(DeadlineIn(c.scope));
                    const auto response = client.MakeRequest(request);
                    if (response->HasClientError()) failed.push_back(response->GetClientErrorMessage());
                }
            });
        for (std::thread& caller : callers) caller.join();
        EXPECT_EQ(failures[0], std::vector<std::string>());
        EXPECT_EQ(failures[1], std::vector<std::string>());
        EXPECT_EQ(server.RequestCount(), 38u);
    }
}

// A kind that has answered at once or in 600 ms (one in four slow) answers a call in 100 ms, which
// its 1000 ms scope, taken before a 500 ms holder is sent, still leaves time for when the connection
// comes, though not for a slow answer. Whether or not a call waits behind it, it is answered, each
// sent once, and the call behind is served too: recent answers of its kind never end a sent attempt
// before its deadline, since the server may answer it in time. (A machine that holds the hand-over
// or the answer back past the deadline has it cut there, never before.)
TEST(ConnectionLine, AnAttemptIsNotGivenUpForTheCallWaitingBehindItHoweverItsKindHasAnswered) {
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another ? "another call waits" : "none waits");
        LocalHttpServer server;
        AnswerAfter(server, {{"/slow", 600ms}, {"/holder", 500ms}, {"/between", 100ms}}, 0ms);
        const CurlHttpClient client(OneConnection(2000));
        const auto call = OfKind(server, "QuickOrSlow");
        for (int i = 0; i < 8; ++i) ASSERT_FALSE(client.MakeRequest(call(i % 4 == 3 ? "/slow" : "/quick"))->HasClientError());

        auto between = call("/between");
        const auto bounds = DeadlineIn(1000ms);
        between->SetCallControl(bounds);
        std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
        ASSERT_TRUE(server.WaitForRequests(9, 5s));
        std::shared_ptr<HttpResponse> answered;
        std::chrono::steady_clock::time_point returned;
        std::thread waiter([&] {
            answered = client.MakeRequest(between);
            returned = std::chrono::steady_clock::now();
        });
        std::shared_ptr<HttpResponse> next;
        if (another) {
            std::this_thread::sleep_for(30ms);  // behind the call of the kind in the line
            next = client.MakeRequest(Get(server, "/next"));
        }
        waiter.join();
        holder.join();
        if (answered->HasClientError()) {
            EXPECT_GE(returned, bounds->deadline) << "given up before its deadline: " << answered->GetClientErrorMessage();
        }
        if (another) {
            EXPECT_FALSE(next->HasClientError()) << next->GetClientErrorMessage();
        }
        std::vector<std::string> paths = PathsSeen(server);
        paths.erase(paths.begin(), paths.begin() + 9);
        std::sort(paths.begin(), paths.end());
        const std::vector<std::string> expected =
            another ? std::vector<std::string>{"/between", "/next"} : std::vector<std::string>{"/between"};
        EXPECT_EQ(paths, expected);
    }
}

// The line is in order of each call's own deadline: behind a holder, a call whose own deadline
// (its scope's) comes before the connection could serve the call that came ahead of it with the
// longer httpRequestTimeoutMs is sent first, and both are answered.
TEST(ConnectionLine, ACallWithAnEarlierDeadlineOfItsOwnIsSentFirst) {
    LocalHttpServer server;
    AnswerAfter(server, {{"/scoped", 50ms}}, 1000ms);
    const CurlHttpClient client(OneConnection(5000));
    std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
    ASSERT_TRUE(server.WaitForRequests(1, 5s));
    std::shared_ptr<HttpResponse> plain;
    std::thread first([&] { plain = client.MakeRequest(Get(server, "/plain")); });
    std::this_thread::sleep_for(30ms);
    auto scoped = Get(server, "/scoped");
    scoped->SetCallControl(DeadlineIn(1500ms));
    const auto answered = client.MakeRequest(scoped);
    first.join();
    holder.join();
    EXPECT_FALSE(answered->HasClientError()) << answered->GetClientErrorMessage();
    EXPECT_FALSE(plain->HasClientError()) << plain->GetClientErrorMessage();
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/holder", "/scoped", "/plain"}));
}

// An asynchronous call's first attempt that finds a connection free after spending more than half
// its time queued (its limit's, or its own deadline's when earlier) is sent only when its kind's
// answers (600 ms each) count on it: with less than half again the typical answer left it is not
// sent, and says so; with as much left after waiting less than half its time, or with more left,
// it is sent and answered. A case not sent has at most 880 ms left, short of half again any answer
// of 600 ms or more however slowly it is measured, and 280 ms above the floor for a clock read late
// on a loaded machine; the others leave 300 ms or more to the next rule's bound. The kind's answers
// come over a connection already made.
TEST(ConnectionLine, AFirstAttemptThatSpentMostOfItsTimeQueuedIsSentOnlyWhenItsKindsAnswersCountOnIt) {
    LocalHttpServer server;
    AnswerAfter(server, {{"/warm", 0ms}}, 600ms);
    const CurlHttpClient client(OneConnection(3000));
    const auto call = OfKind(server, "Queued");
    ASSERT_FALSE(client.MakeRequest(Get(server, "/warm"))->HasClientError());
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(client.MakeRequest(call("/answer"))->HasClientError());
    struct Case {
        const char* name;
        std::chrono::milliseconds queued;  // since its submission
        std::chrono::milliseconds ownDeadline;  // from now (0: none)
        bool sent;
    };
    const Case cases[] = {
        {"2120 ms of a 3000 ms limit queued", 2120ms, 0ms, false},
        {"900 ms of its own 1780 ms queued", 900ms, 880ms, false},
        {"300 ms of its own 1200 ms queued", 300ms, 900ms, true},
        {"1700 ms of a 3000 ms limit queued", 1700ms, 0ms, true},
    };
    std::size_t expected = server.RequestCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = call("/answer");
        const auto now = std::chrono::steady_clock::now();
        request->SetAttemptStart(now - c.queued);
        if (c.ownDeadline > 0ms) request->SetCallControl(DeadlineIn(c.ownDeadline));
        const auto response = client.MakeRequest(request);
        expected += c.sent ? 1 : 0;
        EXPECT_EQ(server.RequestCount(), expected);
        if (c.sent) {
            EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
            continue;
        }
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
        const std::string message = response->GetClientErrorMessage();
        EXPECT_EQ(message.rfind("The request waited ", 0), 0u) << message;
        EXPECT_NE(message.find(" ms from its submission and was not sent: after waiting more than half its time it "
                               "had "),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find(" ms left, too little by the recent answers to calls of its kind (typically "),
                  std::string::npos)
            << message;
    }
}

// A kind answered twice in 800 ms, then cut at its 1000 ms limit: an asynchronous call's first
// attempt of it that finds the connection free after 250 ms queued, with less time left (750 ms)
// than the cut had and than the kind's floor, is sent as a call from a thread is, and answered in
// 100 ms: it waited less than half its time, and nobody waits behind it. The bound it stays clear
// of, half its time queued, is 250 ms away.
TEST(ConnectionLine, AFirstAttemptQueuedLessThanHalfItsTimeIsSentWhateverItsKindsAnswersAndCuts) {
    LocalHttpServer server;
    AnswerAfter(server, {{"/warm", 0ms}, {"/slow", 1500ms}, {"/turned", 800ms}}, 100ms);
    const CurlHttpClient client(OneConnection(1000));
    const auto call = OfKind(server, "TurnedSlow");
    ASSERT_FALSE(client.MakeRequest(Get(server, "/warm"))->HasClientError());
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(client.MakeRequest(call("/turned"))->HasClientError());
    ASSERT_TRUE(client.MakeRequest(call("/slow"))->HasClientError());
    const std::size_t before = server.RequestCount();

    auto queued = call("/quick");
    queued->SetAttemptStart(std::chrono::steady_clock::now() - 250ms);
    const auto sent = client.MakeRequest(queued);
    EXPECT_FALSE(sent->HasClientError()) << sent->GetClientErrorMessage();
    const auto fromAThread = client.MakeRequest(call("/quick"));
    EXPECT_FALSE(fromAThread->HasClientError()) << fromAThread->GetClientErrorMessage();
    EXPECT_EQ(server.RequestCount(), before + 2);
}

// A kind whose first call was cut at its 1000 ms limit, with no answer since: an asynchronous call's
// first attempt of it that finds the connection free after 600 ms queued, with 400 ms left (no more
// than the cut had), is not sent, and says so; one queued 100 ms, with 900 ms left, is sent as a
// call from a thread is (what it waited is no reason to hold it back, and its answer, in 100 ms,
// lifts the cut's bound), and so is the next, queued 600 ms again. Each case is 100 ms or more from
// the bound it stays clear of, half its time queued.
TEST(ConnectionLine, AFirstAttemptQueuedMostOfItsTimeAfterACutFromAColdStartIsNotSent) {
    LocalHttpServer server;
    AnswerAfter(server, {{"/warm", 0ms}, {"/slow", 1500ms}}, 100ms);
    const CurlHttpClient client(OneConnection(1000));
    const auto call = OfKind(server, "Cold");
    ASSERT_FALSE(client.MakeRequest(Get(server, "/warm"))->HasClientError());
    ASSERT_TRUE(client.MakeRequest(call("/slow"))->HasClientError());
    const std::size_t before = server.RequestCount();
    const auto queued = [&](std::chrono::milliseconds waited) {
        auto request = call("/quick");
        request->SetAttemptStart(std::chrono::steady_clock::now() - waited);
        return client.MakeRequest(request);
    };
    const auto held = queued(600ms);
    EXPECT_EQ(server.RequestCount(), before);
    EXPECT_EQ(held->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
    const std::string message = held->GetClientErrorMessage();
    EXPECT_EQ(message.rfind("The request waited ", 0), 0u) << message;
    const std::string said = " ms from its submission and was not sent: after waiting more than half its time it had ";
    const std::string cut = " ms left, no more than the ";
    const std::size_t left = message.find(said), had = message.find(cut);
    ASSERT_NE(left, std::string::npos) << message;
    ASSERT_NE(had, std::string::npos) << message;
    EXPECT_LE(std::stol(message.substr(left + said.size())), 400) << message;
    EXPECT_GE(std::stol(message.substr(had + cut.size())), 900) << message;
    EXPECT_NE(message.find(" ms a call of its kind had when it was cut at its deadline, with no answer to a call of its "
                           "kind since"),
              std::string::npos)
        << message;
    for (const auto waited : {100ms, 600ms}) {
        const auto sent = queued(waited);
        EXPECT_FALSE(sent->HasClientError()) << sent->GetClientErrorMessage();
    }
    EXPECT_EQ(server.RequestCount(), before + 2);
}

// An asynchronous call's first attempt that spent most of its time queued and runs out of it after
// it was sent names the bound that ran out: its limit, or its call's own deadline when that came
// first. Its kind answers at once, so it is sent with the 800 ms it has left; its own answer takes
// 5 s.
TEST(ConnectionLine, AnAttemptThatQueuedMostOfItsTimeAndRanOutOnceSentNamesTheBoundThatRanOut) {
    struct Case {
        std::int64_t limitMs;
        std::chrono::milliseconds ownDeadline;  // from now (0: none)
        std::string bound;
    };
    const Case cases[] = {
        {2000, 0ms, "its httpRequestTimeoutMs of 2000 ms"},
        {10000, 800ms, "its call's deadline (CallScope, 800 ms from the opening of its scope)"},
    };
    LocalHttpServer server;
    AnswerAfter(server, {{"/cut", 5000ms}}, 0ms);
    const auto call = OfKind(server, "CutOnceSent");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        const CurlHttpClient client(OneConnection(c.limitMs));
        for (int i = 0; i < 2; ++i) ASSERT_FALSE(client.MakeRequest(call("/quick"))->HasClientError());
        auto request = call("/cut");
        request->SetAttemptStart(std::chrono::steady_clock::now() - 1200ms);
        if (c.ownDeadline > 0ms) request->SetCallControl(DeadlineIn(c.ownDeadline));
        const auto response = client.MakeRequest(request);
        EXPECT_EQ(response->GetClientErrorType(), CoreErrors::REQUEST_TIMEOUT);
        const std::string message = response->GetClientErrorMessage();
        EXPECT_EQ(message.rfind("The request waited ", 0), 0u) << message;
        const std::string ending = " ms from its submission, in the executor's queue and then in the line for a "
                                   "connection, and " + c.bound + " ran out after it was handed to the transport";
        EXPECT_TRUE(message.size() > ending.size() && message.compare(message.size() - ending.size(), ending.size(), ending) == 0)
            << message;
    }
}

// A response stream whose first write makes a call (of the same client, in the rows below).
class CallingBuffer : public std::stringbuf {
public:
    explicit CallingBuffer(std::function<void()> call) : m_call(std::move(call)) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (m_call) std::exchange(m_call, nullptr)();
        return std::stringbuf::xsputn(data, count);
    }

private:
    std::function<void()> m_call;
};
class CallingStream : public std::iostream {
public:
    explicit CallingStream(std::function<void()> call) : std::iostream(nullptr), m_buffer(std::move(call)) {
        rdbuf(&m_buffer);
    }

private:
    CallingBuffer m_buffer;
};

// A response stream that calls the same client (one connection) holds its own transfer while the
// inner call waits for that connection: the outer call ends naming the request's own handlers and
// streams as what held it, and is not retried (the server sees it once; the inner call is never
// sent).
TEST(ConnectionLine, AStreamThatHoldsItsTransferPastItsDeadlineIsNamedAndNotRetried) {
    LocalHttpServer server;
    server.SetHandler([](const VexaTest::RecordedRequest&) { return Response::Text(200, std::string(1 << 16, 'b')).Chunked(); });
    const auto http = std::make_shared<CurlHttpClient>(OneConnection(500));
    const auto client = std::make_unique<Vexa::Client::VexaJsonClient>(
        VexaTest::HostParts::QuickRetries(http),
        std::make_shared<Vexa::Client::VexaAuthV4Signer>(
            std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKID", "secret")),
            "probe", "north-1"),
        std::make_shared<Vexa::Client::JsonErrorMarshaller>());
    const std::string url = server.BaseUrl() + "/probe";
    std::string inner;
    VexaTest::ProbeRequest request;
    request.SetResponseStreamFactory([&] {
        return new CallingStream([&] { inner = VexaTest::HostParts::CallOn(*client, url).message; });
    });
    const auto outer = VexaTest::HostParts::CallOn(*client, url, request);
    EXPECT_EQ(outer.message.rfind("The transfer ran out of its httpRequestTimeoutMs while the request's own handlers "
                                  "and streams held it: they took ",
                                  0),
              0u)
        << outer.message;
    EXPECT_EQ(inner.rfind("The request waited ", 0), 0u) << inner;
    EXPECT_EQ(server.RequestCount(), 1u);
}

// The same through the HTTP client alone, the request carrying its call's deadline (as a host
// transport's request does), which comes before the attempt's own bound: that deadline is named.
TEST(ConnectionLine, AStreamThatHoldsItsTransferPastItsCallsDeadlineNamesThatDeadline) {
    LocalHttpServer server;
    server.SetHandler([](const VexaTest::RecordedRequest&) { return Response::Text(200, std::string(1 << 16, 'b')).Chunked(); });
    const CurlHttpClient http(OneConnection(5000));
    const auto control = DeadlineIn(300ms);
    std::shared_ptr<HttpResponse> inner;
    const auto outer = Get(server, "/outer");
    outer->SetCallControl(control);
    outer->SetResponseStreamFactory([&] {
        return new CallingStream([&] {
            const auto request = Get(server, "/inner");
            request->SetCallControl(control);
            inner = http.MakeRequest(request);
        });
    });
    const auto response = http.MakeRequest(outer);
    const std::string message = response->GetClientErrorMessage();
    EXPECT_EQ(message.rfind("The transfer ran out of its call's deadline (CallScope, 300 ms from the opening of its "
                            "scope) while the request's own handlers and streams held it: they took ",
                            0),
              0u)
        << message;
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->HasClientError());
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/outer"}));
}

// A retry (the client sends every attempt of a call with the same request) keeps the place its
// call took in the line: it is sent before the calls that came after its call, once the
// connection comes.
TEST(ConnectionLine, ARetryKeepsItsPlaceInLine) {
    LocalHttpServer server;
    server.Enqueue(Response::Json(500, "{}"));                 // the call's first attempt
    server.Enqueue(Response::Json(200, "{}").WithDelay(1000ms));  // the holder
    const CurlHttpClient client(OneConnection(5000));
    const auto call = Get(server, "/retried");
    ASSERT_EQ(client.MakeRequest(call)->GetResponseCode(), 500);

    std::thread holder([&] { client.MakeRequest(Get(server, "/holder")); });
    ASSERT_TRUE(server.WaitForRequests(2, 5s));
    std::vector<std::thread> later;
    later.emplace_back([&] { client.MakeRequest(Get(server, "/later")); });
    std::this_thread::sleep_for(30ms);
    const auto retried = client.MakeRequest(call);
    for (std::thread& thread : later) thread.join();
    holder.join();
    EXPECT_FALSE(retried->HasClientError()) << retried->GetClientErrorMessage();
    EXPECT_EQ(PathsSeen(server), (std::vector<std::string>{"/retried", "/holder", "/retried", "/later"}));
}

// A thread cancelled (pthread_cancel) while it waits for a connection leaves the line as it
// unwinds: the connection's next hand-over does not reach its dead frame, the pool still counts
// its one connection, and the next calls of the same client and of a second client sharing the
// HTTP client are served. In a child process with an alarm, so that a crash or a hang fails the
// row alone.
TEST(ConnectionLine, AThreadCancelledWhileWaitingLeavesTheLineSound) {
    const std::string failure = VexaTest::HostParts::CheckInChild({"", [] {
        ::alarm(20);
        LocalHttpServer server;
        server.Enqueue(Response::Json(200, "{}").WithDelay(2000ms));
        ClientConfiguration config = OneConnection(0);  // waits without a deadline
        const auto http = std::make_shared<CurlHttpClient>(config);
        auto clientConfig = VexaTest::HostParts::QuickRetries(http);
        const auto signer = [] {
            return std::make_shared<Vexa::Client::VexaAuthV4Signer>(
                std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKID", "secret")),
                "probe", "north-1");
        };
        const auto client = std::make_unique<Vexa::Client::VexaJsonClient>(
            clientConfig, signer(), std::make_shared<Vexa::Client::JsonErrorMarshaller>());
        const auto other = std::make_unique<Vexa::Client::VexaJsonClient>(
            clientConfig, signer(), std::make_shared<Vexa::Client::JsonErrorMarshaller>());
        const std::string url = server.BaseUrl() + "/probe";

        std::thread holder([&] { VexaTest::HostParts::CallOn(*client, url); });
        if (!server.WaitForRequests(1, 5s)) return std::string("the holder was not sent");
        struct Waiter {
            const Vexa::Client::VexaJsonClient* client;
            std::string url;
        } waiter{client.get(), url};
        pthread_t thread;
        const auto body = [](void* argument) -> void* {
            // The forced unwind skips the frames' epilogues; the sanitizer's marks of the frames it
            // leaves are cleared once it reaches here.
            struct ClearStackMarks {
                ~ClearStackMarks() {
#if defined(__SANITIZE_ADDRESS__)
                    __asan_handle_no_return();
#endif
                }
            } clear;
            const auto* own = static_cast<Waiter*>(argument);
            VexaTest::HostParts::CallOn(*own->client, own->url);
            return nullptr;
        };
        if (pthread_create(&thread, nullptr, body, &waiter) != 0) return std::string("no thread");
        std::this_thread::sleep_for(100ms);  // in the line behind the holder
        pthread_cancel(thread);
        void* result = nullptr;
        pthread_join(thread, &result);
        holder.join();
        if (result != PTHREAD_CANCELED) return std::string("the waiting thread was not cancelled");
        if (server.RequestCount() != 1) return std::string("the cancelled call was sent");
        for (const auto* each : {client.get(), other.get(), client.get()}) {
            const std::string failed = VexaTest::HostParts::ExpectSuccess(VexaTest::HostParts::CallOn(*each, url));
            if (!failed.empty()) return "a later call: " + failed;
        }
        // Two callers at once on the one connection: the second waits in the line and is served.
        std::string failed;
        std::thread both([&] { failed = VexaTest::HostParts::ExpectSuccess(VexaTest::HostParts::CallOn(*other, url)); });
        const std::string mine = VexaTest::HostParts::ExpectSuccess(VexaTest::HostParts::CallOn(*client, url));
        both.join();
        if (!mine.empty() || !failed.empty()) return "two calls at once: " + mine + failed;
        return std::string();
    }});
    EXPECT_EQ(failure, "");
}

}  // namespace
