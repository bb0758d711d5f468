// An endpoint whose port is not a number from 1 to 65535 is refused before anything is sent,
// instead of the call going to the scheme's default port.

#include "KestrinFixture.h"

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kestrin/model/ListCollectorsRequest.h>

#include <memory>
#include <string>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;

namespace {

TEST(KestrinEndpoints, OverrideWithAPortThatDoesNotParseIsRefusedAndNothingIsSent) {
    VexaTest::LocalHttpServer server;
    const std::string port = std::to_string(server.Port());
    const auto call = [](const std::string& endpoint) {
        Vexa::Client::GenericClientConfiguration config;
        config.region = "west-2";
        config.endpointOverride = endpoint;
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        KestrinClient client(KestrinTest::Credentials(), nullptr, config);
        return client.ListCollectors(ListCollectorsRequest());
    };

    const std::string refused[] = {
        "http://127.0.0.1:" + std::to_string(server.Port() + 65536),
        "http://127.0.0.1:" + port + "x",
        "http://127.0.0.1:+" + port,
        "http://127.0.0.1:0",
        "127.0.0.1:" + port + "x",
    };
    for (const std::string& endpoint : refused) {
        SCOPED_TRACE(endpoint);
        const auto outcome = call(endpoint);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), KestrinErrors::INVALID_PARAMETER_VALUE) << outcome.GetError();
        EXPECT_NE(outcome.GetError().GetMessage().find("port"), std::string::npos);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
    }
    EXPECT_EQ(server.RequestCount(), 0u);

    // The same server with its port written plainly is reached.
    EXPECT_TRUE(call("http://127.0.0.1:" + port).IsSuccess());
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
