#include <vexa/core/auth/VexaAuthV4Signer.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/auth/CredentialsCache.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/ControlCharacters.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/memory/Memory.h>
#include <vexa/core/http/TransportShared.h>

#include "../utils/ByteScan.h"
#include "../utils/DateText.h"

// The digests run on SHA-256 contexts on the stack, and the signing key is kept as the two
// contexts that HMAC starts from (the key block XORed with the inner and with the outer pad
// already absorbed), so that a signature costs only the blocks of its own texts.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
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
// SHA-256 of no bytes: the payload hash of a request without a body.
constexpr char kEmptyBodyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::size_t kDigestLength = 32;
constexpr std::size_t kBlockLength = 64;

void WipeBytes(void* data, std::size_t length) { Security::SecureMemClear(static_cast<unsigned char*>(data), length); }

template <std::size_t N>
constexpr std::size_t Length(const char (&)[N]) {
    return N - 1;
}

// What each byte is to the canonical forms: kept as it is when percent-encoding (the unreserved
// characters of RFC 3986), white space folded in a header value, or a line break that no signed
// header value may hold.
enum : std::uint8_t { kUnreserved = 1, kBlank = 2, kLineBreak = 4 };

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        classes[c] = static_cast<std::uint8_t>((unreserved ? kUnreserved : 0) | (c == ' ' || c == '\t' ? kBlank : 0) |
                                               (c == '\r' || c == '\n' ? kLineBreak : 0));
    }
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

// A growing byte buffer for text that may carry a secret (the canonical request holds the session
// token): the written bytes are wiped by Wipe(), and every block is wiped before it is given back.
class SecretBuffer {
public:
    SecretBuffer() { Grow(1024); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() {
        Wipe();
        ::operator delete(m_data);
    }

    const char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

    // Room for `length` more bytes; Commit() takes the end of what was written there.
    char* Reserve(std::size_t length) {
        if (length > m_capacity - m_size) Grow(length);
        return m_data + m_size;
    }
    void Commit(const char* end) { m_size = static_cast<std::size_t>(end - m_data); }

    void Append(const char* text, std::size_t length) {
        std::memcpy(Reserve(length), text, length);
        m_size += length;
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Append(char c) {
        *Reserve(1) = c;
        ++m_size;
    }

    void Wipe() {
        Security::SecureMemClear(reinterpret_cast<unsigned char*>(m_data), m_size);
        m_size = 0;
    }

private:
    void Grow(std::size_t length) {
        const std::size_t capacity = std::max(m_capacity * 2, m_size + length);
        char* block = static_cast<char*>(::operator new(capacity));
        if (m_size != 0) std::memcpy(block, m_data, m_size);
        const std::size_t size = m_size;
        Wipe();
        ::operator delete(m_data);
        m_data = block;
        m_size = size;
        m_capacity = capacity;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The two lower-case hex digits of every byte value, one after the other.
constexpr std::array<char, 512> MakeHexPairs() {
    std::array<char, 512> pairs{};
    for (int b = 0; b < 256; ++b) {
        pairs[2 * b] = kLowerHex[b >> 4];
        pairs[2 * b + 1] = kLowerHex[b & 15];
    }
    return pairs;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

// Appends the hex text of a SHA-256 digest.
void AppendHex(std::string& out, const unsigned char* digest) {
    char text[2 * kDigestLength];
    for (std::size_t i = 0; i < kDigestLength; ++i) std::memcpy(text + 2 * i, &kHexPairs[2 * digest[i]], 2);
    out.append(text, sizeof text);
}

// Percent-encoding of every byte but the unreserved characters, with upper-case hex digits.
void AppendEncoded(SecretBuffer& out, const std::string& text) {
    std::uint8_t all = kUnreserved;
    for (const unsigned char c : text) all &= kByteClasses[c];
    if (all != 0) {  // nothing to encode
        out.Append(text);
        return;
    }
    char* to = out.Reserve(3 * text.size());
    for (const unsigned char c : text) {
        if (kByteClasses[c] & kUnreserved) {
            *to++ = static_cast<char>(c);
        } else {
            *to++ = '%';
            *to++ = kUpperHex[c >> 4];
            *to++ = kUpperHex[c & 15];
        }
    }
    out.Commit(to);
}

// True when some byte of the text is a space, a tab, CR, LF or another byte below 0x21: the texts
// that may need more than a copy. Eight bytes at a time.
bool HasByteBelow0x21(const std::string& text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        if (Utils::ByteScan::HasByteBelow(Utils::ByteScan::Word(data + i), 0x21)) return true;
    for (; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) < 0x21) return true;
    return false;
}

// White space around the value dropped, inner runs of spaces and tabs folded into one space. False
// (with part of the value written) when the value holds CR or LF.
bool AppendNormalizedValue(SecretBuffer& out, const std::string& value) {
    if (!HasByteBelow0x21(value)) {
        out.Append(value);
        return true;
    }
    char* to = out.Reserve(value.size());
    bool pendingSpace = false;
    bool any = false;
    for (const unsigned char c : value) {
        const std::uint8_t kind = kByteClasses[c];
        if (kind & (kBlank | kLineBreak)) {
            if (kind & kLineBreak) return false;
            pendingSpace = any;
            continue;
        }
        if (pendingSpace) *to++ = ' ';
        pendingSpace = false;
        any = true;
        *to++ = static_cast<char>(c);
    }
    out.Commit(to);
    return true;
}

bool IsSignedHeader(const std::string& name) {
    switch (name.size()) {
        case Length(Http::HOST_HEADER): return name == Http::HOST_HEADER;
        case Length(Http::CONTENT_TYPE_HEADER):
            if (name == Http::CONTENT_TYPE_HEADER) return true;
            break;
        default: break;
    }
    return name.size() >= Length(kVexaHeaderPrefix) &&
           std::memcmp(name.data(), kVexaHeaderPrefix, Length(kVexaHeaderPrefix)) == 0;
}

// The header names the signer sets, as the texts the request's setters take.
struct HeaderNames {
    const std::string host{Http::HOST_HEADER};
    const std::string date{Http::X_VEXA_DATE_HEADER};
    const std::string payloadHash{Http::X_VEXA_CONTENT_SHA256_HEADER};
    const std::string sessionToken{Http::X_VEXA_SECURITY_TOKEN_HEADER};
    const std::string authorization{Http::AUTHORIZATION_HEADER};
    const std::string unsignedPayload{kUnsignedPayload};
    const std::string emptyBodyHash{kEmptyBodyHash};

    static const HeaderNames& Get() {
        static const HeaderNames names;
        return names;
    }
};

// One query parameter's encoded key and value, as offsets into the buffer they were written to.
struct EncodedParameter {
    std::size_t key;
    std::size_t keyLength;
    std::size_t value;
    std::size_t valueLength;
};

// HMAC-SHA256 (RFC 2104) under one key, held as the digest states after the key block XORed with
// the inner and with the outer pad.
struct HmacSha256Key {
    SHA256_CTX inner;
    SHA256_CTX outer;

    void Set(const unsigned char* key, std::size_t length) {  // length <= kBlockLength
        unsigned char block[kBlockLength] = {0};
        std::memcpy(block, key, length);
        unsigned char pad[kBlockLength];
        for (std::size_t i = 0; i < kBlockLength; ++i) pad[i] = block[i] ^ 0x36;
        SHA256_Init(&inner);
        SHA256_Update(&inner, pad, kBlockLength);
        for (std::size_t i = 0; i < kBlockLength; ++i) pad[i] = block[i] ^ 0x5c;
        SHA256_Init(&outer);
        SHA256_Update(&outer, pad, kBlockLength);
        WipeBytes(block, sizeof block);
        WipeBytes(pad, sizeof pad);
    }

    void Mac(const void* data, std::size_t length, unsigned char mac[kDigestLength]) const {
        SHA256_CTX context = inner;
        SHA256_Update(&context, data, length);
        SHA256_Final(mac, &context);
        context = outer;
        SHA256_Update(&context, mac, kDigestLength);
        SHA256_Final(mac, &context);
        WipeBytes(&context, sizeof context);
    }

    void Wipe() { WipeBytes(this, sizeof *this); }
};

// What one signature needs besides the request, kept by the signer so that its storage is reused;
// what may hold a secret is wiped when the signature is done (see ScratchLease).
struct SigningScratch {
    Auth::VexaCredentials credentials;
    SecretBuffer canonical;
    SecretBuffer encodedQuery;
    std::vector<EncodedParameter> parameters;
    std::string signedHeaders;
    std::string scope;
    std::string stringToSign;
    std::string authorization;
    std::string bodyHash;
    std::string hostHeader;
    // The x-vexa-date text of the second timestampSecond, when not empty.
    std::string timestamp;
    std::int64_t timestampSecond = 0;

    void WipeSecrets() {
        static const std::string none;
        canonical.Wipe();
        encodedQuery.Wipe();
        credentials.SetVexaSecretKey(none);
        credentials.SetSessionToken(none);
    }

    // A new second's text is written over the kept one, in its storage: which second a call
    // signs in never changes what it allocates. Empty for a time that cannot be written.
    const std::string& TimestampOf(const Utils::DateTime& time) {
        const std::int64_t second = time.Seconds();
        if (timestamp.empty() || second != timestampSecond || !time.WasParseSuccessful()) {
            char text[Utils::ISO_8601_BASIC_LENGTH];
            if (time.WasParseSuccessful() && Utils::WriteIso8601Basic(time.Millis(), text)) {
                timestamp.assign(text, sizeof text);
            } else {
                timestamp.clear();
            }
            timestampSecond = second;
        }
        return timestamp;
    }
};

// The scratches of one signer not in use, up to Kept of them (as many as signatures ran at once,
// within that bound). Giving one back never allocates: the room for Kept is taken up front.
class ScratchPool {
public:
    static constexpr std::size_t Kept = 16;

    ScratchPool() { m_idle.reserve(Kept); }

    std::unique_ptr<SigningScratch> Take() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle.empty()) {
                std::unique_ptr<SigningScratch> scratch = std::move(m_idle.back());
                m_idle.pop_back();
                return scratch;
            }
        }
        return std::make_unique<SigningScratch>();
    }

    void GiveBack(std::unique_ptr<SigningScratch> scratch) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < Kept) m_idle.push_back(std::move(scratch));
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SigningScratch>> m_idle;
};

// A scratch of the signer's for one signature (a log system or a credentials provider that signs a
// request of its own while the signer calls it gets another one), wiped and given back at the end.
class ScratchLease {
public:
    explicit ScratchLease(ScratchPool& pool) : m_pool(pool), m_scratch(pool.Take()) {}
    ~ScratchLease() {
        m_scratch->WipeSecrets();
        m_pool.GiveBack(std::move(m_scratch));
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    SigningScratch& operator*() const { return *m_scratch; }

private:
    ScratchPool& m_pool;
    std::unique_ptr<SigningScratch> m_scratch;
};

// What is wrong with an access key id, null when nothing is. It is written into the Authorization
// header's Credential field as it is, so nothing that could end or add a parameter, or change its
// meaning for another reader (separators, spaces, bytes outside ASCII), may be in it. The message
// never repeats the id.
const char* AccessKeyIdFault(const std::string& id) {
    if (id.empty()) return "The access key id is empty";
    if (!Auth::CredentialsCacheDetail::PlainAccessKeyId(id)) {
        return "The access key id holds characters other than letters, digits, '-', '_' and '.'";
    }
    return nullptr;
}

// The refusal of a request whose credentials lookup the call's cancellation or deadline cut: logged
// for what it is, not as a failure of the provider's. The call ends with its scope's error.
bool RefuseCutLookup(Http::HttpRequest& request) {
    const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
    const bool cancelled = control != nullptr && control->Reason() == Client::CancelReason::CANCELLED;
    const std::string message = std::string("The credentials lookup was cut by the call's ") +
                                (cancelled ? "cancellation" : "deadline") + ": the request is neither signed nor sent";
    Logging::LogText(Logging::LogLevel::Debug, kLogTag, message);
    request.SetSigningRefusal(CoreErrors::CLIENT_SIGNING_FAILURE, message);
    return false;
}

// "host[:port]", the port only when it is not the scheme's default.
const std::string& HostHeaderValue(const Http::URI& uri, std::string& host) {
    const std::uint16_t defaultPort = uri.GetScheme() == Http::Scheme::HTTP ? 80 : 443;
    host = uri.GetAuthority();
    if (uri.GetPort() != defaultPort) {
        host += ':';
        host += std::to_string(uri.GetPort());
    }
    return host;
}

// Hex SHA-256 of the whole body into `hash`; empty when the body fails or throws while it is
// read (it is the caller's stream: exceptions(badbit) makes a failing one throw).
void HashBody(std::iostream& body, std::string& hash) {
    hash.clear();
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] {
            body.clear();
            body.seekg(0);
            const ByteBuffer digest = Hashing::CalculateSHA256(body);
            if (digest.GetLength() == kDigestLength) AppendHex(hash, digest.GetUnderlyingData());
        })) {
        hash.clear();
    }
}

// HMAC chain from "VEXA4" + secret over the scope parts; the result is the signing key.
CryptoBuffer DeriveSigningKey(const std::string& secretKey, const std::string& date, const std::string& region,
                              const std::string& service) {
    const std::size_t prefixLength = Length(kKeyPrefix);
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
                       const std::string& sessionToken, std::string& hostScratch) {
    const HeaderNames& names = HeaderNames::Get();
    const Http::HeaderValueCollection& headers = request.GetHeaders();  // names in lower case
    bool set = (headers.count(names.host) != 0 ||
                request.SetHeaderValue(names.host, HostHeaderValue(request.GetUri(), hostScratch))) &&
               request.SetHeaderValue(names.date, timestamp) && request.SetHeaderValue(names.payloadHash, payloadHash);
    if (sessionToken.empty()) {
        // Left over from an earlier signing.
        if (headers.count(names.sessionToken) != 0) request.DeleteHeader(names.sessionToken);
    } else {
        set = set && request.SetHeaderValue(names.sessionToken, sessionToken);
    }
    return set;
}

// Writes the canonical request into `canonical` and the signed header names into `signedHeaders`
// (both emptied first). With redactToken the session token's value is replaced (the form for
// logs). False when a signed header value holds a line break.
bool WriteCanonicalRequest(const Http::HttpRequest& request, bool urlEscapePath, const std::string& payloadHash,
                           bool redactToken, SigningScratch& scratch, SecretBuffer& canonical,
                           std::string& signedHeaders) {
    canonical.Wipe();
    signedHeaders.clear();
    const char* method = Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
    canonical.Append(method, std::strlen(method));
    canonical.Append('\n');

    const Http::URI& uri = request.GetUri();
    if (urlEscapePath) {
        const std::size_t start = canonical.Size();
        for (const auto& segment : uri.GetPathSegments()) {
            canonical.Append('/');
            AppendEncoded(canonical, segment);
        }
        if (canonical.Size() == start || uri.HasTrailingSlash()) canonical.Append('/');
    } else {
        canonical.Append(uri.GetPath());
    }
    canonical.Append('\n');

    // "key=value" pairs sorted by encoded key, then by encoded value.
    SecretBuffer& encoded = scratch.encodedQuery;
    std::vector<EncodedParameter>& parameters = scratch.parameters;
    encoded.Wipe();
    parameters.clear();
    for (const auto& parameter : uri.GetQueryStringParameters()) {
        EncodedParameter at{};
        at.key = encoded.Size();
        AppendEncoded(encoded, parameter.first);
        at.keyLength = encoded.Size() - at.key;
        at.value = encoded.Size();
        AppendEncoded(encoded, parameter.second);
        at.valueLength = encoded.Size() - at.value;
        parameters.push_back(at);
    }
    if (parameters.size() > 1) {
        const char* text = encoded.Data();
        const auto keyOf = [text](const EncodedParameter& p) { return std::string_view(text + p.key, p.keyLength); };
        const auto valueOf = [text](const EncodedParameter& p) {
            return std::string_view(text + p.value, p.valueLength);
        };
        std::sort(parameters.begin(), parameters.end(), [&](const EncodedParameter& a, const EncodedParameter& b) {
            const int byKey = keyOf(a).compare(keyOf(b));
            return byKey != 0 ? byKey < 0 : valueOf(a) < valueOf(b);
        });
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i != 0) canonical.Append('&');
        canonical.Append(encoded.Data() + parameters[i].key, parameters[i].keyLength);
        canonical.Append('=');
        canonical.Append(encoded.Data() + parameters[i].value, parameters[i].valueLength);
    }
    canonical.Append('\n');

    for (const auto& header : request.GetHeaders()) {  // ordered by lower-case name
        const std::string& name = header.first;
        if (!IsSignedHeader(name)) continue;
        canonical.Append(name);
        canonical.Append(':');
        if (redactToken && name == Http::X_VEXA_SECURITY_TOKEN_HEADER) {
            if (header.second.find_first_of("\r\n") != std::string::npos) return false;
            canonical.Append(kRedacted, Length(kRedacted));
        } else if (!AppendNormalizedValue(canonical, header.second)) {
            return false;
        }
        canonical.Append('\n');
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += name;
    }
    canonical.Append('\n');
    canonical.Append(signedHeaders);
    canonical.Append('\n');
    canonical.Append(payloadHash);
    return true;
}

}  // namespace V4SignerDetail

// The signing key of the latest scope, as its HMAC states, and the secret it was derived from.
struct VexaAuthV4Signer::SigningKeyCache {
    ~SigningKeyCache() { key.Wipe(); }

    // Copies the HMAC states of the signing key for `scope` into `into`, deriving the key when the
    // scope or the secret differs from the held one.
    void KeyFor(const std::string& secretKey, const std::string& scope, std::string_view region,
                std::string_view service, V4SignerDetail::HmacSha256Key& into) {
        std::lock_guard<std::mutex> lock(mutex);
        const bool sameSecret = heldSecret.GetLength() == secretKey.size() &&
                                (secretKey.empty() ||
                                 std::memcmp(heldSecret.GetUnderlyingData(), secretKey.data(), secretKey.size()) == 0);
        if (!held || heldScope != scope || !sameSecret) {
            held = false;
            const Utils::CryptoBuffer signingKey = V4SignerDetail::DeriveSigningKey(
                secretKey, scope.substr(0, 8), std::string(region), std::string(service));
            key.Set(signingKey.GetUnderlyingData(), signingKey.GetLength());
            heldSecret = Utils::CryptoBuffer(secretKey);
            heldScope = scope;
            held = true;
        }
        into = key;
    }

    std::mutex mutex;
    bool held = false;
    std::string heldScope;
    Utils::CryptoBuffer heldSecret;
    V4SignerDetail::HmacSha256Key key{};
};

struct VexaAuthV4Signer::Scratches : V4SignerDetail::ScratchPool {};

VexaAuthV4Signer::VexaAuthV4Signer(const std::shared_ptr<Auth::VexaCredentialsProvider>& credentialsProvider,
                                   const std::string& serviceName, const std::string& region,
                                   PayloadSigningPolicy signingPolicy, bool urlEscapePath,
                                   Auth::VexaSigningAlgorithm /*signingAlgorithm: HMAC_SHA256 is the only one*/)
    : m_credentialsProvider(credentialsProvider),
      m_serviceName(serviceName),
      m_region(region),
      m_signingPolicy(signingPolicy),
      m_urlEscapePath(urlEscapePath),
      m_signingKeyCache(std::make_unique<SigningKeyCache>()),
      m_scratches(std::make_unique<Scratches>()) {}

VexaAuthV4Signer::~VexaAuthV4Signer() = default;

bool VexaAuthV4Signer::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                   bool signBody) const {
    return SignRequestAt(request, Utils::DateTime::Now(), region, serviceName, signBody);
}

bool VexaAuthV4Signer::SignRequestAt(Http::HttpRequest& request, const Utils::DateTime& signingTime,
                                     const char* region, const char* serviceName, bool signBody) const {
    using namespace V4SignerDetail;
    // This run's reason replaces whatever an earlier signer left on the request.
    request.ClearSigningRefusal();
    const auto refuse = [&request](CoreErrors code, const std::string& message) {
        return Refuse(request, code, message, kLogTag);
    };
    // A request refused before it reached the signer, or by a header the signer set.
    const auto refuseRequest = [&refuse, &request] {
        return refuse(CoreErrors::INVALID_PARAMETER_VALUE, request.GetRejectionReason());
    };

    if (!m_credentialsProvider) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The signer has no credentials provider");
    }
    const ScratchLease lease(*m_scratches);  // wipes the credentials and the canonical request on every way out
    SigningScratch& scratch = *lease;
    const Auth::VexaCredentials& credentials = scratch.credentials;
    // Running out of memory is thrown on, to the call's out-of-memory error. A source of the
    // default chain that failed says why, naming itself; a lookup that the call's own cancellation
    // or deadline cut is no failure of the provider's (the call ends with its scope's error).
    std::string sourceFailure;
    bool lookupCut = false;
    if (!Utils::HostPartGuard::RunPassingOutOfMemory([&] {
            try {
                m_credentialsProvider->GetVexaCredentialsInto(scratch.credentials);
            } catch (const Auth::CredentialsSourceError& failure) {
                sourceFailure = failure.what();
                throw;
            } catch (const Auth::LookupEnded&) {
                lookupCut = true;
            }
        })) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE,
                      sourceFailure.empty() ? std::string("The credentials provider threw an exception") : sourceFailure);
    }
    if (lookupCut) return RefuseCutLookup(request);
    if (credentials.IsEmpty()) {
        // A session token is never meant for anonymous access: its pair is missing.
        if (!credentials.GetSessionToken().empty()) {
            return refuse(CoreErrors::CLIENT_SIGNING_FAILURE,
                          "The credentials hold a session token but no access key id and no secret access key");
        }
        Logging::LogText(Logging::LogLevel::Debug, kLogTag, "No credentials: the request is sent unsigned");
        return true;
    }
    // Half a pair is a mistake, not anonymous access: it is refused rather than sent unsigned or
    // signed with an empty key.
    if (credentials.GetVexaSecretKey().empty()) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The secret access key is empty");
    }
    if (const char* fault = AccessKeyIdFault(credentials.GetVexaAccessKeyId())) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, fault);
    }
    // Whatever the provider (the SDK's sources refuse such a token first, naming where it is).
    if (Utils::StringUtils::HoldsControlCharacter(credentials.GetSessionToken())) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The session token holds CR, LF or another control character");
    }

    const std::string_view signingRegion = region && *region ? std::string_view(region) : std::string_view(m_region);
    const std::string_view signingService =
        serviceName && *serviceName ? std::string_view(serviceName) : std::string_view(m_serviceName);
    if (signingRegion.empty() || signingService.empty()) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "There is no region or no service name to sign for");
    }
    const std::string rejection = request.GetRejectionReason();
    if (!rejection.empty()) return refuse(CoreErrors::INVALID_PARAMETER_VALUE, rejection);
    const std::string& timestamp = scratch.TimestampOf(signingTime);
    if (timestamp.empty()) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "The signing time has no text form");
    }
    const bool hashBody = m_signingPolicy == PayloadSigningPolicy::ALWAYS ||
                          (m_signingPolicy == PayloadSigningPolicy::REQUEST_DEPENDENT && signBody);
    const HeaderNames& names = HeaderNames::Get();
    const std::string* payloadHash = &names.unsignedPayload;
    if (hashBody) {
        if (const auto& body = request.GetContentBody()) {
            HashBody(*body, scratch.bodyHash);
            payloadHash = &scratch.bodyHash;
        } else {
            payloadHash = &names.emptyBodyHash;
        }
    }
    if (payloadHash->empty()) {
        return refuse(CoreErrors::INTERNAL_FAILURE, Http::TransportShared::HANDLER_THREW_MESSAGE);
    }
    if (!SetSigningHeaders(request, timestamp, *payloadHash, credentials.GetSessionToken(), scratch.hostHeader)) {
        return refuseRequest();
    }

    SecretBuffer& canonical = scratch.canonical;
    if (!WriteCanonicalRequest(request, m_urlEscapePath, *payloadHash, false, scratch, canonical,
                               scratch.signedHeaders)) {
        return refuse(CoreErrors::CLIENT_SIGNING_FAILURE, "A signed header value holds CR or LF");
    }
    unsigned char digest[kDigestLength];
    {
        SHA256_CTX context;
        SHA256_Init(&context);
        SHA256_Update(&context, canonical.Data(), canonical.Size());
        SHA256_Final(digest, &context);
        WipeBytes(&context, sizeof context);
    }
    canonical.Wipe();

    std::string& scope = scratch.scope;
    scope.assign(timestamp, 0, 8);
    scope += '/';
    scope += signingRegion;
    scope += '/';
    scope += signingService;
    scope += '/';
    scope.append(kScopeTerminator, Length(kScopeTerminator));
    std::string& stringToSign = scratch.stringToSign;
    stringToSign.assign(kAlgorithm, Length(kAlgorithm));
    stringToSign += '\n';
    stringToSign += timestamp;
    stringToSign += '\n';
    stringToSign += scope;
    stringToSign += '\n';
    AppendHex(stringToSign, digest);
    if (Logging::IsLogging(Logging::LogLevel::Debug)) {
        SecretBuffer redacted;
        std::string signedNames;
        WriteCanonicalRequest(request, m_urlEscapePath, *payloadHash, true, scratch, redacted, signedNames);
        Logging::LogText(Logging::LogLevel::Debug, kLogTag,
                         "Canonical request:\n" + std::string(redacted.Data(), redacted.Size()));
        Logging::LogText(Logging::LogLevel::Debug, kLogTag, "String to sign:\n" + stringToSign);
    }

    HmacSha256Key signingKey;
    m_signingKeyCache->KeyFor(credentials.GetVexaSecretKey(), scope, signingRegion, signingService, signingKey);
    signingKey.Mac(stringToSign.data(), stringToSign.size(), digest);
    signingKey.Wipe();

    std::string& authorization = scratch.authorization;
    authorization.assign(kAlgorithm, Length(kAlgorithm));
    authorization += " Credential=";
    authorization += credentials.GetVexaAccessKeyId();
    authorization += '/';
    authorization += scope;
    authorization += ", SignedHeaders=";
    authorization += scratch.signedHeaders;
    authorization += ", Signature=";
    AppendHex(authorization, digest);
    if (!request.SetHeaderValue(names.authorization, authorization)) return refuseRequest();
    return true;
}

}  // namespace Client
}  // namespace Vexa
