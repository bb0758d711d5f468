#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/region/Region.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/parlenza/ParlenzaClient.h>

#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"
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

// The signing server of the Parlenza tests (service "parlenza", region as the signer derives it from
// kRegion): a request that fails the check gets a 403 InvalidSignatureException, one that passes
// gets "{}" until Answer() sets another answer.
class SigningServer : public VexaTest::SigningServer {
public:
    SigningServer(std::string accessKeyId = kAccessKeyId, std::string secretKey = kSecretKey)
        : VexaTest::SigningServer(
              VexaTest::SignatureVerifier(std::move(accessKeyId), std::move(secretKey),
                                          Vexa::Region::ComputeSignerRegion(kRegion), "parlenza"),
              VexaTest::Response::Json(403, R"({"__type":"InvalidSignatureException","message":"refused"})"),
              VexaTest::Response::Json(200, "{}")) {}
};

// A credentials-signed client (constructor 2) pointed at a signature-checking local server; every
// call is sent once. Each test ends by checking that no request failed the signature check.
class ParlenzaClientTest : public VexaTest::SignedClientTest<Vexa::Parlenza::ParlenzaClient, SigningServer> {
protected:
    ParlenzaClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

}  // namespace ParlenzaTest
