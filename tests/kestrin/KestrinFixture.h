#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kestrin/KestrinClient.h>

#include "JsonOperationRows.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SigningServer.h"

#include <string>
#include <utility>
#include <vector>

namespace KestrinTest {

constexpr char kAccessKeyId[] = "AKIDKESTRIN";
constexpr char kSecretKey[] = "kestrin-secret-key";
constexpr char kSessionToken[] = "kestrin-session-token";
// A region text whose signer region differs from the text itself ("west-2").
constexpr char kRegion[] = "fips-west-2";

using VexaTest::Compact;
using VexaTest::Query;
using VexaTest::Readable;

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey, kSessionToken}; }

// Retries a retryable failure, up to `maxAttempts` attempts, after a wait far longer than any test.
class SlowRetries : public Vexa::Client::RetryStrategy {
public:
    explicit SlowRetries(long maxAttempts) : m_maxAttempts(maxAttempts) {}
    bool ShouldRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>& error, long retries) const override {
        return retries + 1 < m_maxAttempts && error.ShouldRetry();
    }
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>&, long) const override {
        return 60000;
    }
    long GetMaxAttempts() const override { return m_maxAttempts; }

private:
    const long m_maxAttempts;
};

// The signing server of the Kestrin tests (service "kestrin", region as the signer derives it from
// kRegion): a request that fails the check gets a 403 InvalidSignatureException, one that passes
// gets "{}" until Answer() sets another answer.
class SigningServer : public VexaTest::JsonSigningServer {
public:
    SigningServer(std::string accessKeyId = kAccessKeyId, std::string secretKey = kSecretKey)
        : JsonSigningServer(std::move(accessKeyId), std::move(secretKey), kRegion, "kestrin") {}
};

// A credentials-signed client (constructor 2) pointed at a signature-checking local server; every
// call is sent once. Each test ends by checking that no request failed the signature check.
class KestrinClientTest : public VexaTest::SignedClientTest<Vexa::Kestrin::KestrinClient, SigningServer> {
protected:
    KestrinClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

}  // namespace KestrinTest
