#pragma once

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/utils/DateTime.h>

#include <memory>
#include <string>

namespace Vexa {
namespace Auth {

class VexaCredentialsProvider;

enum class VexaSigningAlgorithm {
    HMAC_SHA256 = 0,  // "VEXA4-HMAC-SHA256"
};

}  // namespace Auth

namespace Client {

// The request signature of the Vexa services ("VEXA4-HMAC-SHA256").
//
// The signer sets these headers, overwriting earlier values:
//   host                   the URI's authority, unless the request already carries one
//   x-vexa-date            the signing time, "YYYYMMDDTHHMMSSZ" (UTC)
//   x-vexa-content-sha256  the lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
//   x-vexa-security-token  the session token, when the credentials hold one (removed otherwise)
//   authorization          "VEXA4-HMAC-SHA256 Credential=<access key id>/<scope>,
//                           SignedHeaders=<names>, Signature=<hex>"
//
// Canonical request (lines joined by "\n"):
//   method                 upper case, as the request's method name
//   canonical path         the URI path; with urlEscapePath each segment is decoded and
//                          percent-encoded again (RFC 3986 unreserved characters stay), so any
//                          encoding of a path signs the same; "/" for an empty path
//   canonical query        each key and value percent-encoded as above, "key=value" pairs
//                          sorted by key and then by value, joined by "&" (empty when none)
//   canonical headers      one "name:value" line per signed header, in the order of the signed
//                          names; white space around a value is dropped and inner runs of
//                          spaces or tabs become one space; the block ends with an empty line
//   signed header names    "host", "content-type" (when present) and every "x-vexa-*" header,
//                          lower case, sorted, joined by ";"
//   payload hash           the value of x-vexa-content-sha256
//
// String to sign: "VEXA4-HMAC-SHA256", the x-vexa-date value, the credential scope
// "<YYYYMMDD>/<region>/<service>/vexa_request" and the hex SHA-256 of the canonical request, joined
// by "\n".
//
// Signing key: HMAC-SHA256 chained from the key "VEXA4" + secret key over the scope date, the
// region, the service and "vexa_request"; the signature is the hex HMAC-SHA256 of the string to
// sign under that key. Every intermediate key is wiped after use. The signing key of the latest
// scope is kept, as the two digest states its HMAC starts from (wiped when replaced and when the
// signer is destroyed), so that the derivation runs once per day, region, service and secret
// rather than once per request.
//
// The texts of one signature are written into storage that each thread keeps for the next one;
// the canonical request (which holds the session token) and the copy of the credentials are
// wiped as soon as the signature is done, whether it succeeded or not.
//
// Empty credentials (anonymous access) leave the request unsigned and count as success; a session
// token without an access key id and a secret access key is refused. Half a pair (an empty secret
// access key or an empty access key id), an access key id holding anything but ASCII letters,
// digits, '-', '_' and '.' (it is written into the Authorization header as it is), a credentials
// provider that is missing or throws, an empty region or service and a signing time without a
// text form are refused with CLIENT_SIGNING_FAILURE; a request that may not be sent (a header
// refused before or while signing, such as a session token holding CR or LF) with
// INVALID_PARAMETER_VALUE and the request's own reason; a body stream that fails while it is read
// with INTERNAL_FAILURE. Every refusal is recorded on the request and logged at error level, and
// every run first clears the reason an earlier signer left there.
class VexaAuthV4Signer : public VexaAuthSigner {
public:
    // When the body is hashed into the signature.
    enum class PayloadSigningPolicy {
        REQUEST_DEPENDENT = 0,  // when the caller asks for it (signBody)
        ALWAYS = 1,
        NEVER = 2,  // the payload hash is always "UNSIGNED-PAYLOAD"
    };

    VexaAuthV4Signer(const std::shared_ptr<Auth::VexaCredentialsProvider>& credentialsProvider,
                     const std::string& serviceName, const std::string& region,
                     PayloadSigningPolicy signingPolicy = PayloadSigningPolicy::REQUEST_DEPENDENT,
                     bool urlEscapePath = true,
                     Auth::VexaSigningAlgorithm signingAlgorithm = Auth::VexaSigningAlgorithm::HMAC_SHA256);
    ~VexaAuthV4Signer() override;

    const char* GetName() const override { return Auth::YENDRAL_SIGNER; }

    using VexaAuthSigner::SignRequest;
    // Signs as of the current time; a refusal is recorded on the request (see VexaAuthSigner).
    bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                     bool signBody) const override;

    // The same, signed as of signingTime instead of the current time (no override is run).
    bool SignRequestAt(Http::HttpRequest& request, const Utils::DateTime& signingTime, const char* region,
                       const char* serviceName, bool signBody) const;

    const std::string& GetServiceName() const { return m_serviceName; }
    const std::string& GetRegion() const { return m_region; }
    const std::shared_ptr<Auth::VexaCredentialsProvider>& GetCredentialsProvider() const {
        return m_credentialsProvider;
    }

private:
    struct SigningKeyCache;
    struct Scratches;  // what signatures work in, reused

    std::shared_ptr<Auth::VexaCredentialsProvider> m_credentialsProvider;
    std::string m_serviceName;
    std::string m_region;
    PayloadSigningPolicy m_signingPolicy;
    bool m_urlEscapePath;
    std::unique_ptr<SigningKeyCache> m_signingKeyCache;
    std::unique_ptr<Scratches> m_scratches;
};

}  // namespace Client
}  // namespace Vexa
