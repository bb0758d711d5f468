#pragma once
// Shuts a service client down while calls wait for a slow server, and reports how long the shutdown
// and the destruction took, how each call ended and whether a call made after the shutdown reached
// the server. A row may share one HTTP client between the client shut down and a bystander client
// whose calls are in flight at the same time and must not be disturbed.

#include "LocalHttpServer.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpRequest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace VexaTest {

struct ShutdownRow {
    std::int64_t limitMs;             // the configuration's clientShutdownTimeoutMs
    std::chrono::milliseconds delay;  // how long the server takes to answer
    std::size_t calls;                // calls in flight when the shutdown starts
    unsigned maxConnections;          // the client's transfer pool (calls beyond it wait for a handle)
    bool sharedHttpClient = false;    // one HTTP client (and pool) for the client and a bystander
    // On a shared HTTP client: the bystander's calls (one per connection) start first and hold every
    // connection, so the client's calls are all queued for one when the shutdown starts.
    bool queuedBehindBystander = false;
};

struct ShutdownReport {
    std::chrono::milliseconds elapsed{0};  // from the shutdown's start to the destructor's return
    std::vector<std::string> endings;      // per call: "" on success, else "<exception name>: <message>"
    std::vector<std::string> bystanderEndings;  // the same for the bystander's calls
    std::string lateEnding;                // how a call made after the shutdown ended
    std::size_t requestsBeforeLateCall = 0;
    std::size_t requestsAfterLateCall = 0;
};

// The request-signed handler a drill's call sets on its request.
using SignedHandler = std::function<void(const Vexa::Http::HttpRequest&)>;

// `call` makes one call with `onSigned` as its request-signed handler and describes how it ended
// ("" on success). The shutdown starts once every call (the bystander's too, when there is one)
// has been signed (it is then in flight) and the transfers the pool allows have reached the
// server. The client's limit comes from its configuration: the shutdown runs with -1, as the
// destructor's does. The bystander is destroyed once its calls have ended.
template <typename CLIENT>
ShutdownReport RunShutdownDrill(std::unique_ptr<CLIENT> client, const LocalHttpServer& server, const ShutdownRow& row,
                                const std::function<std::string(const CLIENT&, const SignedHandler&)>& call,
                                std::unique_ptr<CLIENT> bystander = nullptr) {
    ShutdownReport report;
    report.endings.resize(row.calls);
    report.bystanderEndings.resize(!bystander ? 0 : row.queuedBehindBystander ? row.maxConnections : row.calls);
    std::atomic<std::size_t> signedCalls{0};
    const SignedHandler onSigned = [&signedCalls](const Vexa::Http::HttpRequest&) { ++signedCalls; };
    std::vector<std::thread> callers;
    const auto startCalls = [&](const CLIENT& target, std::vector<std::string>& endings) {
        for (std::size_t i = 0; i < endings.size(); ++i)
            callers.emplace_back([&call, &target, &endings, &onSigned, i] { endings[i] = call(target, onSigned); });
    };
    const std::size_t earlierRequests = server.RequestCount();
    if (row.queuedBehindBystander) {
        startCalls(*bystander, report.bystanderEndings);
        EXPECT_TRUE(server.WaitForRequests(earlierRequests + row.maxConnections, std::chrono::seconds(10)));
        startCalls(*client, report.endings);
    } else {
        startCalls(*client, report.endings);
        if (bystander) startCalls(*bystander, report.bystanderEndings);
    }
    const std::size_t calls = report.endings.size() + report.bystanderEndings.size();
    EXPECT_TRUE(server.WaitForRequests(earlierRequests + (calls < row.maxConnections ? calls : row.maxConnections),
                                       std::chrono::seconds(10)));
    const auto signingDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (signedCalls.load() < calls && std::chrono::steady_clock::now() < signingDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A signed call is about to ask the pool for a connection: let the queued ones reach its wait.
    if (row.queuedBehindBystander) std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto start = std::chrono::steady_clock::now();
    CLIENT::ShutdownSdkClient(client.get(), -1);
    report.requestsBeforeLateCall = server.RequestCount();
    report.lateEnding = call(*client, onSigned);
    report.requestsAfterLateCall = server.RequestCount();
    client.reset();
    report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (std::thread& caller : callers) caller.join();
    bystander.reset();
    return report;
}

// What every row of a client's shutdown table checks.
inline void ExpectShutdownBounded(const ShutdownRow& row, const ShutdownReport& report) {
    const auto limit = std::chrono::milliseconds(row.limitMs);
    // The margin covers unwinding the aborted calls under a sanitizer.
    EXPECT_LT(report.elapsed, (row.delay < limit ? row.delay : limit) + std::chrono::milliseconds(1000));
    const std::string cancelled = ": Request cancelled: the client is shutting down";
    std::size_t cancelledCount = 0;
    for (const std::string& ending : report.endings) {
        if (row.delay < limit) {
            EXPECT_EQ(ending, "");
        } else if (ending == cancelled) {
            ++cancelledCount;
        } else {
            // A call that had not reached the transport yet is refused before anything is sent.
            EXPECT_TRUE(ending == ": Request processing is disabled" || ending.rfind("NOT_INITIALIZED:", 0) == 0)
                << ending;
        }
    }
    if (row.queuedBehindBystander) {
        // Each call was in flight (queued for a connection) when the limit came.
        EXPECT_EQ(cancelledCount, row.calls);
    } else if (row.delay >= limit) {
        EXPECT_GE(cancelledCount, row.calls < row.maxConnections ? row.calls : row.maxConnections);
    }
    // Calls of another client on the same HTTP client are not touched by the shutdown.
    for (const std::string& ending : report.bystanderEndings) EXPECT_EQ(ending, "");
    EXPECT_EQ(report.lateEnding.rfind("NOT_INITIALIZED:", 0), 0u) << report.lateEnding;
    EXPECT_EQ(report.requestsAfterLateCall, report.requestsBeforeLateCall);
}

// Runs the drill for each row: `answerAfter` makes the server answer after a delay, `makeClient`
// builds the client (and the bystander of a shared row) from `config` with the row's limit and
// pool. Prints each row's time.
template <typename CLIENT>
void CheckShutdownTable(
    const char* label, const std::vector<ShutdownRow>& rows, const LocalHttpServer& server,
    const std::function<void(std::chrono::milliseconds)>& answerAfter, Vexa::Client::GenericClientConfiguration config,
    const std::function<std::unique_ptr<CLIENT>(const Vexa::Client::GenericClientConfiguration&)>& makeClient,
    const std::function<std::string(const CLIENT&, const SignedHandler&)>& call) {
    for (const ShutdownRow& row : rows) {
        SCOPED_TRACE("limit " + std::to_string(row.limitMs) + " ms, " + std::to_string(row.calls) + " calls" +
                     (row.sharedHttpClient ? ", shared HTTP client" : "") +
                     (row.queuedBehindBystander ? ", queued behind the bystander" : ""));
        answerAfter(row.delay);
        const std::size_t before = server.RequestCount();
        config.clientShutdownTimeoutMs = row.limitMs;
        config.maxConnections = row.maxConnections;
        // Held here too, as a host sharing it would.
        config.httpClient = row.sharedHttpClient ? Vexa::Http::CreateHttpClient(config) : nullptr;
        const ShutdownReport report = RunShutdownDrill<CLIENT>(makeClient(config), server, row, call,
                                                               row.sharedHttpClient ? makeClient(config) : nullptr);
        config.httpClient.reset();
        ExpectShutdownBounded(row, report);
        EXPECT_LE(server.RequestCount() - before, row.calls * (row.sharedHttpClient ? 2 : 1));
        std::printf(
            "%s limit=%lld ms delay=%lld ms calls=%zu%s: shutdown and "
            "destruction took %lld ms\n",
            label, static_cast<long long>(row.limitMs), static_cast<long long>(row.delay.count()), row.calls,
            row.queuedBehindBystander ? " (queued behind a bystander on a shared HTTP client)"
            : row.sharedHttpClient    ? " (shared HTTP client)"
                                      : "",
            static_cast<long long>(report.elapsed.count()));
    }
}

// How a call ended: "" on success, else "<exception name>: <message>".
template <typename OUTCOME>
std::string Ending(const OUTCOME& outcome) {
    if (outcome.IsSuccess()) return "";
    return outcome.GetError().GetExceptionName() + ": " + outcome.GetError().GetMessage();
}

}  // namespace VexaTest
