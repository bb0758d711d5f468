#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/region/Region.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/quarrix/QuarrixClient.h>

#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"
#include "SigningServer.h"

#include <string>
#include <utility>
#include <vector>

namespace QuarrixTest {

constexpr char kAccessKeyId[] = "AKIDQUARRIX";
constexpr char kSecretKey[] = "quarrix-secret-key";
constexpr char kSessionToken[] = "quarrix-session-token";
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

// Compact text of a structure's writer.
template <typename T>
std::string Written(const T& value) {
    return value.Jsonize().View().WriteCompact();
}

// A structure read from JSON text by its JSON-view constructor.
template <typename T>
T ReadFrom(const std::string& json) {
    Vexa::Utils::Json::JsonValue value(json);
    EXPECT_TRUE(value.WasParseSuccessful()) << json;
    return T(value.View());
}

// The signing server of the Quarrix tests (service "quarrix", region as the signer derives it from
// kRegion): a request that fails the check gets a 403 InvalidSignatureException, one that passes
// gets "{}" until Answer() sets another answer.
class SigningServer : public VexaTest::SigningServer {
public:
    SigningServer(std::string accessKeyId = kAccessKeyId, std::string secretKey = kSecretKey)
        : VexaTest::SigningServer(
              VexaTest::SignatureVerifier(std::move(accessKeyId), std::move(secretKey),
                                          Vexa::Region::ComputeSignerRegion(kRegion), "quarrix"),
              VexaTest::Response::Json(403, R"({"__type":"InvalidSignatureException","message":"refused"})"),
              VexaTest::Response::Json(200, "{}")) {}
};

// A credentials-signed client (constructor 2) pointed at a signature-checking local server; every
// call is sent once. Each test ends by checking that no request failed the signature check.
class QuarrixClientTest : public VexaTest::SignedClientTest<Vexa::Quarrix::QuarrixClient, SigningServer> {
protected:
    QuarrixClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

}  // namespace QuarrixTest
