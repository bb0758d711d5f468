/*
 * Gives the role-credential tests a local HTTP server, a client configuration aimed at it and
 * requests with their fields already filled in. Each test gets a fresh fixture object and with it
 * a server of its own, so queued answers and request counts do not carry over. Tests queue answers
 * on the server, then call through a client or provider built from Config().
 */
#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>
#include <vexa/velmoraruntime/model/GetRoleCredentialsRequest.h>
#include <vexa/velmoraruntime/model/ListRolesRequest.h>

#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"

#include <memory>
#include <string>

namespace VelmoraTest {

// Wraps a fixed token, which tests can expect back as "Bearer token-1" by default.
inline Vexa::Auth::BearerTokenAuthSignerProvider BearerSigner(const std::string& token = "token-1") {
    return Vexa::Auth::BearerTokenAuthSignerProvider(
        std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken(token)));
}

// A client pointed at a local server, sending every call once.
class ClientTest : public ::testing::Test {
protected:
    Vexa::Client::GenericClientConfiguration Config() const {
        Vexa::Client::GenericClientConfiguration config;
        // Read from the running server, so the configuration is valid only while the fixture
        // lives.
        config.endpointOverride = server.BaseUrl();
        // Without retries a queued failure is used up by one request, which keeps request counts
        // exact.
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.requestTimeoutMs = 5000;
        return config;
    }

    std::unique_ptr<Vexa::VelmoraRuntime::VelmoraRuntimeClient> MakeClient() const { return MakeClient(Config()); }

    std::unique_ptr<Vexa::VelmoraRuntime::VelmoraRuntimeClient> MakeClient(
        const Vexa::Client::GenericClientConfiguration& config) const {
        return std::make_unique<Vexa::VelmoraRuntime::VelmoraRuntimeClient>(BearerSigner(), nullptr, config);
    }

    static Vexa::VelmoraRuntime::Model::ListRolesRequest ListRoles() {
        Vexa::VelmoraRuntime::Model::ListRolesRequest request;
        request.SetTenantId("tenant-1");
        return request;
    }

    static Vexa::VelmoraRuntime::Model::GetRoleCredentialsRequest GetCredentials() {
        Vexa::VelmoraRuntime::Model::GetRoleCredentialsRequest request;
        request.SetTenantId("tenant-1");
        request.SetRoleKelm("role-1");
        request.SetAccessType(Vexa::VelmoraRuntime::Model::AccessType::PROGRAMMATIC_ACCESS);
        return request;
    }

    VexaTest::LocalHttpServer server;
};

}  // namespace VelmoraTest
