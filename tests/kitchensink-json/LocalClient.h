#pragma once

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>

#include "LocalHttpServer.h"

#include <memory>

namespace KitchenSinkJsonTest {

// The configuration of a client that sends to `server` and retries nothing.
inline Vexa::Client::GenericClientConfiguration LocalConfig(const VexaTest::LocalHttpServer& server) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "west-2";
    config.endpointOverride = server.BaseUrl();
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    config.requestTimeoutMs = 10000;
    return config;
}

// A client made with `config` and fixed credentials.
inline std::unique_ptr<Vexa::KitchenSinkJson::KitchenSinkJsonClient> LocalClient(
    const Vexa::Client::GenericClientConfiguration& config) {
    return std::make_unique<Vexa::KitchenSinkJson::KitchenSinkJsonClient>(
        Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
}

}  // namespace KitchenSinkJsonTest
