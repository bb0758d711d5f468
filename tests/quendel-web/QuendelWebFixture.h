#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/quendelweb/QuendelWebClient.h>

#include "JsonOperationRows.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SigningServer.h"

#include <string>
#include <utility>
#include <vector>

namespace QuendelWebTest {

constexpr char kAccessKeyId[] = "AKIDQUENDEL";
constexpr char kSecretKey[] = "quendel-secret-key";
constexpr char kSessionToken[] = "quendel-session-token";
// A region text whose signer region differs from the text itself ("west-2").
constexpr char kRegion[] = "fips-west-2";
constexpr char kApiVersion[] = "2025-03-07";

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey, kSessionToken}; }

using VexaTest::Compact;
using VexaTest::Query;
using VexaTest::Readable;

// The signing server of the QuendelWeb tests (service "quendel", region as the signer derives it
// from kRegion): a request that fails the check gets a 403 InvalidSignatureException, one that
// passes gets "{}" until Answer() sets another answer.
class SigningServer : public VexaTest::JsonSigningServer {
public:
    SigningServer(std::string accessKeyId = kAccessKeyId, std::string secretKey = kSecretKey)
        : JsonSigningServer(std::move(accessKeyId), std::move(secretKey), kRegion, "quendel") {}
};

// A credentials-signed client (constructor 2) pointed at a signature-checking local server; every
// call is sent once. Each test ends by checking that no request failed the signature check.
class QuendelWebClientTest
    : public VexaTest::SignedClientTest<Vexa::QuendelWeb::QuendelWebClient, SigningServer> {
protected:
    QuendelWebClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

}  // namespace QuendelWebTest
