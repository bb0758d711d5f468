#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/region/Region.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kestrin/KestrinClient.h>

#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KestrinTest {

constexpr char kAccessKeyId[] = "AKIDKESTRIN";
constexpr char kSecretKey[] = "kestrin-secret-key";
constexpr char kSessionToken[] = "kestrin-session-token";
// A region text whose signer region differs from the text itself ("west-2").
constexpr char kRegion[] = "fips-west-2";

using Query = std::vector<std::pair<std::string, std::string>>;

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey, kSessionToken}; }

// The readable text that the core writes for this JSON (a body as a request sends it).
inline std::string Readable(const std::string& json) {
    Vexa::Utils::Json::JsonValue value(json);
    EXPECT_TRUE(value.WasParseSuccessful()) << json;
    return value.View().WriteReadable();
}

// Compact text of a received body, for readable failure output and key-order checks.
inline std::string Compact(const std::string& body) {
    Vexa::Utils::Json::JsonValue value(body);
    EXPECT_TRUE(value.WasParseSuccessful()) << body;
    return value.View().WriteCompact();
}

// A local server that checks the V4 signature of every request (service "kestrin", region as the
// signer derives it from kRegion) and answers 403 to a request that fails the check; a request that
// passes gets the next answer set with Answer() (a queued answer of the server comes first).
class SigningServer {
public:
    SigningServer(std::string accessKeyId = kAccessKeyId, std::string secretKey = kSecretKey)
        : m_verifier(std::move(accessKeyId), std::move(secretKey), Vexa::Region::ComputeSignerRegion(kRegion),
                     "kestrin") {
        server.SetHandler([this](const VexaTest::RecordedRequest& received) {
            const auto result = m_verifier.Verify({received.method, received.target, received.headers, received.body});
            if (!result.valid) {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_refused;
                m_lastRefusal = result.reason + "\n" + result.canonicalRequest;
                return VexaTest::Response::Json(403, R"({"__type":"InvalidSignatureException","message":"refused"})");
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_answer;
        });
    }

    void Answer(VexaTest::Response response) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = std::move(response);
    }

    int Refused() const { return m_refused.load(); }
    std::string LastRefusal() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastRefusal;
    }

private:
    VexaTest::SignatureVerifier m_verifier;
    mutable std::mutex m_mutex;
    VexaTest::Response m_answer = VexaTest::Response::Json(200, "{}");
    std::atomic<int> m_refused{0};
    std::string m_lastRefusal;

public:
    // Declared last so that it stops before the state its handler uses goes away.
    VexaTest::LocalHttpServer server;
};

// A credentials-signed client (constructor 2) pointed at a signature-checking local server; every
// call is sent once. Each test ends by checking that no request failed the signature check.
class KestrinClientTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(signing.Refused(), 0) << signing.LastRefusal(); }

    Vexa::Client::GenericClientConfiguration Config() const {
        Vexa::Client::GenericClientConfiguration config;
        config.region = kRegion;
        config.endpointOverride = signing.server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        config.requestTimeoutMs = 10000;
        return config;
    }

    std::unique_ptr<Vexa::Kestrin::KestrinClient> MakeClient() const {
        return std::make_unique<Vexa::Kestrin::KestrinClient>(Credentials(), nullptr, Config());
    }

    VexaTest::LocalHttpServer& Server() { return signing.server; }

    SigningServer signing;
};

}  // namespace KestrinTest
