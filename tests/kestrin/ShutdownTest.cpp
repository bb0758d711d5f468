// Destroying a client while its calls wait for a slow server: the destructor keeps to the shutdown
// time limit, the calls still waiting then end as cancelled, and nothing started afterwards is
// sent, also when the client shares its HTTP client with another one.

#include "KestrinFixture.h"
#include "ShutdownDrill.h"

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using VexaTest::Response;
using namespace std::chrono_literals;

TEST_F(KestrinClientTest, DestructionKeepsToTheShutdownLimitAndCancelsWhatRemains) {
    VexaTest::CheckShutdownTable<KestrinClient>(
        "kestrin",
        {
            {100, 2500ms, 1, 25},   // a short limit, a slow answer
            {1000, 8000ms, 32, 8},  // more calls than transfer handles: the waiting ones are cancelled too
            {0, 3000ms, 4, 25},     // no wait at all
            {3000, 300ms, 2, 25},   // answers within the limit are waited for
            {500, 2500ms, 4, 25, true},  // another client's calls on the same HTTP client carry on
            // ... also when they hold every connection: this client's calls queued for one end at
            // the limit, not when a connection comes free
            {500, 4000ms, 6, 2, true, true},
        },
        Server(),
        [this](std::chrono::milliseconds delay) { signing.Answer(Response::Json(200, "{}").WithDelay(delay)); },
        Config(),
        [](const auto& config) { return std::make_unique<KestrinClient>(KestrinTest::Credentials(), nullptr, config); },
        [](const KestrinClient& client, const VexaTest::SignedHandler& onSigned) {
            ListEnvironmentsRequest request;
            request.SetRequestSignedHandler(onSigned);
            return VexaTest::Ending(client.ListEnvironments(request));
        });
}

TEST_F(KestrinClientTest, DestructionEndsAWaitBeforeRetryOnASharedHttpClient) {
    signing.Answer(Response::Json(503, R"({"__type":"ServiceUnavailableException","message":"busy"})"));
    auto config = Config();
    config.retryStrategy = std::make_shared<KestrinTest::SlowRetries>(2);
    config.clientShutdownTimeoutMs = 100;
    // The configuration keeps holding it, as a host sharing it between clients would.
    config.httpClient = Vexa::Http::CreateHttpClient(config);
    auto client = std::make_unique<KestrinClient>(KestrinTest::Credentials(), nullptr, config);
    std::string ending = "not ended";
    std::thread caller([&client, &ending] { ending = VexaTest::Ending(client->ListEnvironments({})); });
    ASSERT_TRUE(Server().WaitForRequests(1, std::chrono::seconds(10)));
    std::this_thread::sleep_for(50ms);  // the call is now waiting before its retry

    const auto start = std::chrono::steady_clock::now();
    client.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    caller.join();
    EXPECT_LT(elapsed, 100ms + 1000ms);
    // The call answers the error it had, and its retry is never sent.
    EXPECT_EQ(ending.rfind("ServiceUnavailableException:", 0), 0u) << ending;
    EXPECT_EQ(Server().RequestCount(), 1u);
}
