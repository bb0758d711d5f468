#pragma once

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/region/Region.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>

#include "JsonOperationRows.h"
#include "LocalHttpServer.h"
#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"
#include "SigningServer.h"

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace DraxisTest {

constexpr char kAccessKeyId[] = "AKIDDRAXIS";
constexpr char kSecretKey[] = "draxis-secret-key";
// A region text whose signer region differs from the text itself.
constexpr char kRegion[] = "fips-west-2";

inline Vexa::Auth::VexaCredentials Credentials() { return {kAccessKeyId, kSecretKey}; }

// Readable and compact texts of a body, as the shared JSON row helpers write them.
using VexaTest::Compact;
using VexaTest::Readable;

// Reads a stream to its end in pieces of `chunk` bytes.
inline std::string ReadInChunks(std::istream& stream, std::size_t chunk) {
    std::string text;
    std::vector<char> buffer(chunk);
    while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || stream.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
    }
    return text;
}

inline std::shared_ptr<std::iostream> TextBody(const std::string& text) {
    return std::make_shared<std::stringstream>(text, std::ios::in | std::ios::out | std::ios::binary);
}

// The signing server of the tests (service "draxis", the signer region of kRegion): a request that
// fails the check gets a 403 InvalidSignatureException, one that passes gets "{}" until Answer()
// sets another answer.
class SigningServer : public VexaTest::JsonSigningServer {
public:
    SigningServer() : JsonSigningServer(kAccessKeyId, kSecretKey, kRegion, "draxis") {}
};

// A credentials-signed client (constructor 2) pointed at the signing server; every call is sent
// once, and each test ends by checking that no request failed the signature check.
class DraxisClientTest
    : public VexaTest::SignedClientTest<Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient,
                                        SigningServer> {
protected:
    DraxisClientTest() : SignedClientTest(kRegion, Credentials()) {}
};

using VexaTest::ErrorOf;

}  // namespace DraxisTest
