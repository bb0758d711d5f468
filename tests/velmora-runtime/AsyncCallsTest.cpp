// Asynchronous calls: the rows of the host-parts table (run against the installed package too), and
// a soak through libcurl and a local server.
#include <gtest/gtest.h>

#include "HostAsyncCalls.h"
#include "LocalHttpServer.h"

#include <vexa/core/utils/threading/Executor.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using VexaTest::HostParts::AsyncCalls::Client;
using VexaTest::HostParts::AsyncCalls::Context;
using VexaTest::HostParts::AsyncCalls::Outcome;
using VexaTest::HostParts::AsyncCalls::Request;
using VexaTest::HostParts::AsyncCalls::Tenant;
using namespace std::chrono_literals;

TEST(AsyncCalls, EveryCallEndsOnceWhateverTheExecutorClientOrHandlerDo) {
    for (const auto& row : VexaTest::HostParts::AsyncCallRows().rows) EXPECT_EQ("", row.check()) << row.name;
}

std::unique_ptr<Client> LocalClient(const VexaTest::LocalHttpServer& server, std::size_t queueLimit) {
    Vexa::Client::GenericClientConfiguration configuration;
    configuration.endpointOverride = server.BaseUrl();
    configuration.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>(
        Vexa::Utils::Threading::DefaultExecutor::kDefaultPoolSize, queueLimit);
    configuration.clientShutdownTimeoutMs = 100;
    return std::make_unique<Client>(
        Vexa::Auth::BearerTokenAuthSignerProvider(
            std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken("host-token"))),
        nullptr, configuration);
}

// Counts how each call ended: every call must end exactly once.
struct Endings {
    explicit Endings(std::size_t calls) : times(calls) {}
    void Ended(std::size_t call, const Outcome& outcome) {
        ++times[call];
        (outcome.IsSuccess() ? successes : errors)++;
        const std::lock_guard<std::mutex> lock(mutex);
        if (++ended == times.size()) allEnded.notify_all();
    }
    // Whether as many endings as calls came within `bound`.
    bool WaitForAll(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return allEnded.wait_for(lock, bound, [this] { return ended >= times.size(); });
    }
    std::size_t NotOnce() const {
        std::size_t count = 0;
        for (const auto& t : times) count += t.load() == 1 ? 0 : 1;
        return count;
    }
    std::vector<std::atomic<int>> times;
    std::atomic<std::size_t> successes{0};
    std::atomic<std::size_t> errors{0};
    std::mutex mutex;
    std::condition_variable allEnded;
    std::size_t ended = 0;  // under the mutex
};

// `threads` threads each start `perThread` calls, half through the future and half through a
// handler, on the client `current` answers at that moment; every call's ending is counted.
void Soak(const std::function<std::shared_ptr<const Client>()>& current, int threads, int perThread, Endings& endings) {
    std::vector<std::thread> starters;
    for (int t = 0; t < threads; ++t) {
        starters.emplace_back([&, t] {
            std::vector<std::pair<std::size_t, std::future<Outcome>>> futures;
            for (int i = 0; i < perThread; ++i) {
                const std::size_t call = static_cast<std::size_t>(t * perThread + i);
                const auto client = current();
                if (i % 2 == 0) {
                    futures.emplace_back(call, client->ListRolesCallable(Tenant("tenant-1")));
                } else {
                    client->ListRolesAsync(Tenant("tenant-1"),
                                           [&endings, call](const Client*, const Request&, Outcome outcome, const Context&) {
                                               endings.Ended(call, outcome);
                                           });
                }
            }
            for (auto& [call, future] : futures) endings.Ended(call, future.get());
        });
    }
    for (auto& starter : starters) starter.join();
}

TEST(AsyncCalls, SixtyFourThreadsStartTenThousandCallsOnOneClient) {
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    server.SetDefaultResponse(VexaTest::Response::Json(200, R"({"roles":[]})"));
    constexpr int kThreads = 64;
    constexpr int kPerThread = 157;  // 10,048 calls
    Endings endings(kThreads * kPerThread);
    {
        // A queue that holds the whole burst: every call is served, and has ended before the client
        // is released (whose shutdown would cancel what is still running).
        std::shared_ptr<const Client> client = LocalClient(server, kThreads * kPerThread);
        Soak([&] { return client; }, kThreads, kPerThread, endings);
        EXPECT_TRUE(endings.WaitForAll(60s));
    }
    EXPECT_EQ(endings.NotOnce(), 0u);
    EXPECT_EQ(endings.successes.load(), endings.times.size());
}

TEST(AsyncCalls, CallsEndOnceWhileClientsAreDestroyedAtRandom) {
    VexaTest::LocalHttpServer server;
    server.SetRecording(false);
    server.SetDefaultResponse(VexaTest::Response::Json(200, R"({"roles":[]})").WithDelay(1ms));
    constexpr int kThreads = 16;
    constexpr int kPerThread = 150;
    Endings endings(kThreads * kPerThread);
    std::mutex mutex;
    std::shared_ptr<const Client> client = LocalClient(server, Vexa::Utils::Threading::DefaultExecutor::kDefaultQueueLimit);
    std::atomic<bool> soaking{true};
    int destroyed = 0;
    std::thread destroyer([&] {
        std::mt19937 random(45);
        while (soaking) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 20));
            std::shared_ptr<const Client> next = LocalClient(server, Vexa::Utils::Threading::DefaultExecutor::kDefaultQueueLimit);
            std::shared_ptr<const Client> old;
            {
                std::lock_guard<std::mutex> lock(mutex);
                old = std::exchange(client, next);
            }
            old.reset();  // destroyed here, or by the last starter still holding it
            ++destroyed;
        }
    });
    Soak(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return client;
        },
        kThreads, kPerThread, endings);
    soaking = false;
    destroyer.join();
    client.reset();
    EXPECT_EQ(endings.NotOnce(), 0u);
    EXPECT_GT(destroyed, 0);
}

}  // namespace
