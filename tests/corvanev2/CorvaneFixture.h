#pragma once

// Helpers of the CorvaneV2 tests: the CBOR notation of tests/support/CborNotation.h and a
// credentials-signed client pointed at a local server that checks the V4 signature of every
// request for the signing name "events".

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/region/Region.h>
#include <vexa/corvanev2/CorvaneV2Client.h>

#include "CborNotation.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"
#include "SigningServer.h"

#include <string>

namespace CorvaneTest {

using VexaTest::Canonical;
using VexaTest::Cbor;
using VexaTest::DecoderOn;
using VexaTest::Diag;
using VexaTest::FromHex;
using VexaTest::Hex;

constexpr char kAccessKeyId[] = "AKIDCORVANE";
constexpr char kSecretKey[] = "corvane-secret-key";
constexpr char kSessionToken[] = "corvane-session-token";
constexpr char kRegion[] = "north-1";
constexpr char kOperationPath[] = "/service/VexaEventsV2/operation/";

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey, kSessionToken}; }

// The signing server of the CorvaneV2 tests (service "events"): a request that fails the check gets
// a 403 InvalidSignatureException, one that passes gets an empty map until Answer() sets another.
class SigningServer : public VexaTest::SigningServer {
public:
    SigningServer()
        : VexaTest::SigningServer(
              VexaTest::SignatureVerifier(kAccessKeyId, kSecretKey, Vexa::Region::ComputeSignerRegion(kRegion), "events"),
              VexaTest::Response::Cbor(403, Cbor(R"({"__type": "InvalidSignatureException"})")),
              VexaTest::Response::Cbor(200, "\xA0")) {}
};

// A credentials-signed client (constructor 2) pointed at the signature-checking server; every call
// is sent once. Each test ends by checking that no request failed the signature check.
class CorvaneClientTest : public VexaTest::SignedClientTest<Vexa::CorvaneV2::CorvaneV2Client, SigningServer> {
protected:
    CorvaneClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

// The bytes that a model value writes.
template <typename T>
std::string Encoded(const T& value) {
    Vexa::Kivo::Cbor::CborEncoder encoder(nullptr);
    value.CborEncode(encoder);
    const auto data = encoder.GetEncodedData();
    return std::string(reinterpret_cast<const char*>(data.ptr), data.len);
}

}  // namespace CorvaneTest
