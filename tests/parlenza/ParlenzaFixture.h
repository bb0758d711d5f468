#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/parlenza/ParlenzaClient.h>

#include "JsonOperationRows.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SigningServer.h"

#include <string>
#include <utility>
#include <vector>

namespace ParlenzaTest {

constexpr char kAccessKeyId[] = "AKIDPARLENZA";
constexpr char kSecretKey[] = "parlenza-secret-key";
constexpr char kSessionToken[] = "parlenza-session-token";
// A region text whose signer region differs from the text itself ("west-2").
constexpr char kRegion[] = "fips-west-2";

using VexaTest::Compact;
using VexaTest::Query;
using VexaTest::Readable;

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey, kSessionToken}; }

// The signing server of the Parlenza tests (service "parlenza", region as the signer derives it from
// kRegion): a request that fails the check gets a 403 InvalidSignatureException, one that passes
// gets "{}" until Answer() sets another answer.
class SigningServer : public VexaTest::JsonSigningServer {
public:
    SigningServer(std::string accessKeyId = kAccessKeyId, std::string secretKey = kSecretKey)
        : JsonSigningServer(std::move(accessKeyId), std::move(secretKey), kRegion, "parlenza") {}
};

// A credentials-signed client (constructor 2) pointed at a signature-checking local server; every
// call is sent once. Each test ends by checking that no request failed the signature check.
class ParlenzaClientTest : public VexaTest::SignedClientTest<Vexa::Parlenza::ParlenzaClient, SigningServer> {
protected:
    ParlenzaClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

}  // namespace ParlenzaTest
