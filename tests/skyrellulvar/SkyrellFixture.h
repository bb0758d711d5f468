#pragma once

// Helpers of the SkyrellUlvar tests: the CBOR notation of tests/support/CborNotation.h (Cbor, Diag,
// Canonical, Hex, FromHex, DecoderOn) under this namespace, and SkyrellClientTest, a
// credentials-signed client pointed at a local server that checks the V4 signature of every request.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/region/Region.h>
#include <vexa/kivo/cbor/Cbor.h>
#include <vexa/runtime/CborShapeCodec.h>
#include <vexa/skyrellulvar/SkyrellUlvarClient.h>

#include "CborNotation.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"
#include "SigningServer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace SkyrellTest {

// The CBOR notation helpers are the shared ones.
using VexaTest::Canonical;
using VexaTest::Cbor;
using VexaTest::DecoderOn;
using VexaTest::Diag;
using VexaTest::FromHex;
using VexaTest::Hex;

constexpr char kAccessKeyId[] = "AKIDSKYRELL";
constexpr char kSecretKey[] = "skyrell-secret-key";
constexpr char kSessionToken[] = "skyrell-session-token";
constexpr char kRegion[] = "north-1";
constexpr char kOperationPath[] = "/service/SkyrellUlvarFrontend/operation/";

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey, kSessionToken}; }

// The signing server of the SkyrellUlvar tests (service "skyrell"): a request that fails the check
// gets a 403 InvalidSignatureException, one that passes gets an empty map until Answer() sets
// another answer.
class SigningServer : public VexaTest::SigningServer {
public:
    SigningServer()
        : VexaTest::SigningServer(
              VexaTest::SignatureVerifier(kAccessKeyId, kSecretKey, Vexa::Region::ComputeSignerRegion(kRegion),
                                          "skyrell"),
              VexaTest::Response::Cbor(403, Cbor(R"({"__type": "InvalidSignatureException"})")),
              VexaTest::Response::Cbor(200, "\xA0")) {}
};

// A credentials-signed client (constructor 2) pointed at the signature-checking server; every call
// is sent once. Each test ends by checking that no request failed the signature check.
class SkyrellClientTest : public VexaTest::SignedClientTest<Vexa::SkyrellUlvar::SkyrellUlvarClient, SigningServer> {
protected:
    SkyrellClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

// The bytes a model's own encoder writes for `value`.
template <typename T>
std::string Encode(const T& value) {
    Vexa::Kivo::Cbor::CborEncoder encoder(nullptr);
    value.CborEncode(encoder);
    return Vexa::Cbor::EncodedBytes(encoder);
}

}  // namespace SkyrellTest
