#include <vexa/core/auth/VexaAuthV4Signer.h>

#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vexa {
namespace Client {

namespace V4SignerDetail {

using Utils::ByteBuffer;
using Utils::CryptoBuffer;
namespace Hashing = Utils::HashingUtils;
namespace Logging = Utils::Logging;

constexpr char kLogTag[] = "VexaAuthV4Signer";
constexpr char kAlgorithm[] = "VEXA4-HMAC-SHA256";
constexpr char kKeyPrefix[] = "VEXA4";
constexpr char kScopeTerminator[] = "vexa_request";
constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
constexpr char kVexaHeaderPrefix[] = "x-vexa-";
constexpr char kRedacted[] = "<redacted>";

// The canonical request carries the session token.
using SecretText = Security::SecretString;

void LogSigningFailure(const std::string& reason) {
    Logging::LogError(kLogTag, "Failed to sign the request: " + reason);
}

bool IsSignedHeader(const std::string& name) {
    return name == Http::HOST_HEADER || name == Http::CONTENT_TYPE_HEADER ||
           name.compare(0, sizeof(kVexaHeaderPrefix) - 1, kVexaHeaderPrefix) == 0;
}

bool HoldsLineBreak(const std::string& value) { return value.find_first_of("\r\n") != std::string::npos; }

// White space around the value dropped, inner runs of spaces and tabs folded into one space.
template <typename Text>
void AppendNormalizedValue(Text& out, const std::string& value) {
    bool pendingSpace = false;
    bool any = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            pendingSpace = any;
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        any = true;
        out += c;
    }
}

std::string CanonicalPath(const Http::URI& uri, bool urlEscapePath) {
    if (!urlEscapePath) return uri.GetPath();
    std::string path;
    for (const auto& segment : uri.GetPathSegments()) {
        path += '/';
        path += Utils::StringUtils::URLEncode(segment);
    }
    if (path.empty() || uri.HasTrailingSlash()) path += '/';
    return path;
}

std::string CanonicalQuery(const Http::URI& uri) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(uri.GetQueryStringParameters().size());
    for (const auto& parameter : uri.GetQueryStringParameters())
        pairs.emplace_back(Utils::StringUtils::URLEncode(parameter.first),
                           Utils::StringUtils::URLEncode(parameter.second));
    std::sort(pairs.begin(), pairs.end());
    std::string query;
    for (const auto& pair : pairs) {
        if (!query.empty()) query += '&';
        query += pair.first;
        query += '=';
        query += pair.second;
    }
    return query;
}

// "host[:port]", the port only when it is not the scheme's default.
std::string HostHeaderValue(const Http::URI& uri) {
    const std::uint16_t defaultPort = uri.GetScheme() == Http::Scheme::HTTP ? 80 : 443;
    std::string host = uri.GetAuthority();
    if (uri.GetPort() != defaultPort) host += ":" + std::to_string(uri.GetPort());
    return host;
}

// Hex SHA-256 of the whole body (empty text for no body); empty when the body cannot be read.
std::string BodyHash(const Http::HttpRequest& request) {
    const auto& body = request.GetContentBody();
    if (!body) return Hashing::HexEncode(Hashing::CalculateSHA256(std::string()));
    body->clear();
    body->seekg(0);
    const ByteBuffer digest = Hashing::CalculateSHA256(*body);
    return digest.GetLength() == 0 ? std::string() : Hashing::HexEncode(digest);
}

// HMAC chain from "VEXA4" + secret over the scope parts; the result is the signing key.
CryptoBuffer DeriveSigningKey(const std::string& secretKey, const std::string& date, const std::string& region,
                              const std::string& service) {
    const std::size_t prefixLength = sizeof(kKeyPrefix) - 1;
    CryptoBuffer key(prefixLength + secretKey.size());
    std::memcpy(key.GetUnderlyingData(), kKeyPrefix, prefixLength);
    std::memcpy(key.GetUnderlyingData() + prefixLength, secretKey.data(), secretKey.size());
    key = Hashing::CalculateSHA256HMAC(date, key);
    key = Hashing::CalculateSHA256HMAC(region, key);
    key = Hashing::CalculateSHA256HMAC(service, key);
    key = Hashing::CalculateSHA256HMAC(std::string(kScopeTerminator), key);
    return key;
}

// Sets the headers the signature covers besides the request's own; false when one is refused.
bool SetSigningHeaders(Http::HttpRequest& request, const std::string& timestamp, const std::string& payloadHash,
                       const std::string& sessionToken) {
    bool set = (request.HasHeader(Http::HOST_HEADER) ||
                request.SetHeaderValue(Http::HOST_HEADER, HostHeaderValue(request.GetUri()))) &&
               request.SetHeaderValue(Http::X_VEXA_DATE_HEADER, timestamp) &&
               request.SetHeaderValue(Http::X_VEXA_CONTENT_SHA256_HEADER, payloadHash);
    if (sessionToken.empty()) {
        request.DeleteHeader(Http::X_VEXA_SECURITY_TOKEN_HEADER);  // left over from an earlier signing
    } else {
        set = set && request.SetHeaderValue(Http::X_VEXA_SECURITY_TOKEN_HEADER, sessionToken);
    }
    return set;
}

// Writes the canonical request into `canonical` and the signed header names into
// `signedHeaders`. With redactToken the session token's value is replaced (the form for logs).
// False when a signed header value holds a line break.
template <typename Text>
bool WriteCanonicalRequest(const Http::HttpRequest& request, bool urlEscapePath, const std::string& payloadHash,
                           bool redactToken, Text& canonical, std::string& signedHeaders) {
    auto append = [&canonical](const std::string& text) { canonical.append(text.data(), text.size()); };
    canonical += Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
    canonical += '\n';
    append(CanonicalPath(request.GetUri(), urlEscapePath));
    canonical += '\n';
    append(CanonicalQuery(request.GetUri()));
    canonical += '\n';
    for (const auto& header : request.GetHeaders()) {  // ordered by lower-case name
        if (!IsSignedHeader(header.first)) continue;
        if (HoldsLineBreak(header.second)) return false;
        append(header.first);
        canonical += ':';
        if (redactToken && header.first == Http::X_VEXA_SECURITY_TOKEN_HEADER)
            canonical += kRedacted;
        else
            AppendNormalizedValue(canonical, header.second);
        canonical += '\n';
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += header.first;
    }
    canonical += '\n';
    append(signedHeaders);
    canonical += '\n';
    append(payloadHash);
    return true;
}

bool IsLoggingAt(Logging::LogLevel level) {
    const Logging::LogSystemInterface* logSystem = Logging::GetLogSystem();
    return logSystem && logSystem->GetLogLevel() >= level;
}

}  // namespace V4SignerDetail

// The signing key of the latest scope and the secret it was derived from.
struct VexaAuthV4Signer::SigningKeyCache {
    Utils::CryptoBuffer KeyFor(const std::string& secretKey, const std::string& scope, const std::string& date,
                               const std::string& region, const std::string& service) {
        std::lock_guard<std::mutex> lock(mutex);
        const bool sameSecret = heldSecret.GetLength() == secretKey.size() &&
                                (secretKey.empty() ||
                                 std::memcmp(heldSecret.GetUnderlyingData(), secretKey.data(), secretKey.size()) == 0);
        if (heldScope != scope || !sameSecret) {
            signingKey = V4SignerDetail::DeriveSigningKey(secretKey, date, region, service);
            heldSecret = Utils::CryptoBuffer(secretKey);
            heldScope = scope;
        }
        return signingKey;
    }

    std::mutex mutex;
    std::string heldScope;
    Utils::CryptoBuffer heldSecret;
    Utils::CryptoBuffer signingKey;
};

VexaAuthV4Signer::VexaAuthV4Signer(const std::shared_ptr<Auth::VexaCredentialsProvider>& credentialsProvider,
                                   const std::string& serviceName, const std::string& region,
                                   PayloadSigningPolicy signingPolicy, bool urlEscapePath,
                                   Auth::VexaSigningAlgorithm /*signingAlgorithm: HMAC_SHA256 is the only one*/)
    : m_credentialsProvider(credentialsProvider),
      m_serviceName(serviceName),
      m_region(region),
      m_signingPolicy(signingPolicy),
      m_urlEscapePath(urlEscapePath),
      m_signingKeyCache(std::make_unique<SigningKeyCache>()) {}

VexaAuthV4Signer::~VexaAuthV4Signer() = default;

bool VexaAuthV4Signer::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                   bool signBody) const {
    return SignRequestAt(request, Utils::DateTime::Now(), region, serviceName, signBody);
}

bool VexaAuthV4Signer::SignRequestAt(Http::HttpRequest& request, const Utils::DateTime& signingTime,
                                     const char* region, const char* serviceName, bool signBody) const {
    using namespace V4SignerDetail;

    if (!m_credentialsProvider) {
        LogSigningFailure("no credentials provider");
        return false;
    }
    const Auth::VexaCredentials credentials = m_credentialsProvider->GetVexaCredentials();
    if (credentials.IsEmpty()) {
        Logging::LogText(Logging::LogLevel::Debug, kLogTag, "No credentials: the request is sent unsigned");
        return true;
    }

    const std::string signingRegion = region && *region ? region : m_region;
    const std::string signingService = serviceName && *serviceName ? serviceName : m_serviceName;
    if (signingRegion.empty() || signingService.empty()) {
        LogSigningFailure("no region or no service name to sign for");
        return false;
    }
    const std::string rejection = request.GetRejectionReason();
    if (!rejection.empty()) {
        LogSigningFailure(rejection);
        return false;
    }
    const std::string timestamp = signingTime.ToGmtString(Utils::DateFormat::ISO_8601_BASIC);
    if (timestamp.empty()) {
        LogSigningFailure("the signing time has no text form");
        return false;
    }
    const bool hashBody = m_signingPolicy == PayloadSigningPolicy::ALWAYS ||
                          (m_signingPolicy == PayloadSigningPolicy::REQUEST_DEPENDENT && signBody);
    const std::string payloadHash = hashBody ? BodyHash(request) : std::string(kUnsignedPayload);
    if (payloadHash.empty()) {
        LogSigningFailure("the body cannot be read");
        return false;
    }
    if (!SetSigningHeaders(request, timestamp, payloadHash, credentials.GetSessionToken())) {
        LogSigningFailure("a signing header was refused (CR or LF in a value)");
        return false;
    }

    SecretText canonicalRequest;
    std::string signedHeaders;
    if (!WriteCanonicalRequest(request, m_urlEscapePath, payloadHash, false, canonicalRequest, signedHeaders)) {
        LogSigningFailure("a signed header value holds CR or LF");
        return false;
    }
    const std::string date = timestamp.substr(0, 8);
    const std::string scope = date + "/" + signingRegion + "/" + signingService + "/" + kScopeTerminator;
    const std::string stringToSign = std::string(kAlgorithm) + "\n" + timestamp + "\n" + scope + "\n" +
                                     Hashing::HexEncode(Hashing::CalculateSHA256(CryptoBuffer(
                                         reinterpret_cast<const unsigned char*>(canonicalRequest.data()),
                                         canonicalRequest.size())));
    if (IsLoggingAt(Logging::LogLevel::Debug)) {
        std::string redacted;
        std::string names;
        WriteCanonicalRequest(request, m_urlEscapePath, payloadHash, true, redacted, names);
        Logging::LogText(Logging::LogLevel::Debug, kLogTag, "Canonical request:\n" + redacted);
        Logging::LogText(Logging::LogLevel::Debug, kLogTag, "String to sign:\n" + stringToSign);
    }

    const CryptoBuffer signingKey =
        m_signingKeyCache->KeyFor(credentials.GetVexaSecretKey(), scope, date, signingRegion, signingService);
    const std::string signature = Hashing::HexEncode(Hashing::CalculateSHA256HMAC(stringToSign, signingKey));
    const std::string authorization = std::string(kAlgorithm) + " Credential=" + credentials.GetVexaAccessKeyId() +
                                      "/" + scope + ", SignedHeaders=" + signedHeaders + ", Signature=" + signature;
    if (!request.SetHeaderValue(Http::AUTHORIZATION_HEADER, authorization)) {
        LogSigningFailure("the authorization header was refused (CR or LF in the access key id)");
        return false;
    }
    return true;
}

}  // namespace Client
}  // namespace Vexa
