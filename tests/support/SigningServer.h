#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>

#include "LocalHttpServer.h"
#include "SignatureVerifier.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace VexaTest {

// A local server that checks the signature of every request with a SignatureVerifier and answers
// `refusal` to a request that fails the check; a request that passes gets the answer set with
// Answer() (initially `answer`). Answers queued on the server itself come first, unchecked.
class SigningServer {
public:
    SigningServer(SignatureVerifier verifier, Response refusal, Response answer);
    SigningServer(const SigningServer&) = delete;
    SigningServer& operator=(const SigningServer&) = delete;

    void Answer(Response response);
    // How many requests failed the check.
    int Refused() const;
    // Why the latest refused request failed, then the canonical request the verifier rebuilt.
    std::string LastRefusal() const;

private:
    const SignatureVerifier m_verifier;
    const Response m_refusal;
    mutable std::mutex m_mutex;
    Response m_answer;
    std::atomic<int> m_refused{0};
    std::string m_lastRefusal;

public:
    // Declared last so that it stops before the state its handler uses goes away.
    LocalHttpServer server;
};

// A test of a client built from credentials (constructor 2: credentials, no endpoint provider,
// configuration) and pointed at a signing server of type SERVER (a default-constructible
// SigningServer); every call is sent once. Each test ends by checking that no request failed the
// signature check.
template <typename CLIENT, typename SERVER>
class SignedClientTest : public ::testing::Test {
protected:
    SignedClientTest(std::string region, Vexa::Auth::VexaCredentials credentials)
        : m_region(std::move(region)), m_credentials(std::move(credentials)) {}

    void TearDown() override { EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal(); }

    Vexa::Client::GenericClientConfiguration Config() const {
        Vexa::Client::GenericClientConfiguration config;
        config.region = m_region;
        config.endpointOverride = signing.server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.requestTimeoutMs = 10000;
        return config;
    }

    std::unique_ptr<CLIENT> MakeClient() const { return MakeClient(Config()); }
    std::unique_ptr<CLIENT> MakeClient(const Vexa::Client::GenericClientConfiguration& config) const {
        return std::make_unique<CLIENT>(m_credentials, nullptr, config);
    }

    LocalHttpServer& Server() { return signing.server; }

private:
    const std::string m_region;
    const Vexa::Auth::VexaCredentials m_credentials;

protected:
    SERVER signing;
};

}  // namespace VexaTest
