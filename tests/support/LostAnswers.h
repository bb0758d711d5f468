#pragma once

#include <vexa/core/client/RetryStrategy.h>

#include "LocalHttpServer.h"

#include <memory>

namespace VexaTest {

// A server that reads every request and then drops the connection (the answer is lost), and a
// client configuration that sends each call to it three times with a millisecond of backoff.
template <typename Configuration>
void LoseEveryAnswer(LocalHttpServer& server, Configuration& config) {
    server.SetDefaultResponse(Response::Drop());
    config.region = "west-2";
    config.endpointOverride = server.BaseUrl();
    Vexa::Client::StandardRetryOptions retries;
    retries.maxAttempts = 3;
    retries.baseDelayMs = 1;
    config.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
}

}  // namespace VexaTest
