#pragma once

#include <map>
#include <string>

namespace VexaTest {

// A request as a server received it.
struct ReceivedRequest {
    std::string method;
    // The request target as written on the request line: the encoded path and the raw query,
    // for example "/a%20b/c?x=1&y=2".
    std::string target;
    // Header names in any case.
    std::map<std::string, std::string> headers;
    std::string body;
};

struct VerificationResult {
    bool valid = false;
    // Why the request was refused; empty when it is valid.
    std::string reason;
    // The canonical request the verifier rebuilt (empty when it stopped before).
    std::string canonicalRequest;
};

// Checks the "VEXA4-HMAC-SHA256" signature of a received request the way a service would, from
// the wire form alone: the Authorization header, the credential scope, the signed-header list
// (host, x-vexa-date, x-vexa-content-sha256, content-type when sent, and every x-vexa-* header
// must be signed), the payload hash, and finally the signature itself.
class SignatureVerifier {
public:
    SignatureVerifier(std::string accessKeyId, std::string secretKey, std::string region, std::string service);

    VerificationResult Verify(const ReceivedRequest& request) const;

private:
    std::string m_accessKeyId;
    std::string m_secretKey;
    std::string m_region;
    std::string m_service;
};

}  // namespace VexaTest
