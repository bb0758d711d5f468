/*
 * Rebuilds the signature of a received request from its own headers, target and body, and compares
 * it with the one sent. Verify works in stages: it parses the Authorization header, checks the
 * credential against the configured key id, region and service, checks the date and the list of
 * signed headers, then the payload hash, and at last the signature. The first stage that fails
 * ends the work through Refuse. Later stages lean on what earlier ones proved, so their order
 * matters.
 */
#include "SignatureVerifier.h"

#include "PercentDecoding.h"

#include <vexa/core/utils/HashingUtils.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace VexaTest {

namespace {

using Vexa::Utils::ByteBuffer;
using Vexa::Utils::CryptoBuffer;
namespace Hashing = Vexa::Utils::HashingUtils;

constexpr char kAlgorithm[] = "VEXA4-HMAC-SHA256";
constexpr char kTerminator[] = "vexa_request";
// A payload hash header with exactly this text is accepted whatever the body holds.
constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Keeps empty items, so n delimiters give n + 1 items and an empty text gives one empty item:
// "/a//b" becomes "", "a", "", "b". Verify relies on this to count parts exactly.
std::vector<std::string> SplitAll(const std::string& text, char delimiter) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(delimiter, start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}

// Escapes a '/' too: 0x2F gives kDigits[2] and kDigits[15], so "%2F". That is why CanonicalPath
// splits the path before it encodes.
std::string PercentEncode(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kDigits[c >> 4];
            encoded += kDigits[c & 15];
        }
    }
    return encoded;
}

// Splits before decoding, so an encoded slash inside a segment stays "%2F" and does not become a
// separator. Decoding and encoding again gives one spelling to paths that were escaped
// differently, and the empty first segment keeps the leading slash.
std::string CanonicalPath(const std::string& path) {
    if (path.empty()) return "/";
    std::string canonical;
    const auto segments = SplitAll(path, '/');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) canonical += '/';
        canonical += PercentEncode(PercentDecode(segments[i]));
    }
    return canonical;
}

// Sorts the pairs after encoding, by key and then by value, and writes '=' even for a key sent
// without one: "b=2&a=1&a" becomes "a=&a=1&b=2". A value may hold '=' itself, as the first one
// alone splits.
std::string CanonicalQuery(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!query.empty()) {
        for (const auto& item : SplitAll(query, '&')) {
            if (item.empty()) continue;
            const auto equals = item.find('=');
            const std::string key = item.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
            pairs.emplace_back(PercentEncode(PercentDecode(key)), PercentEncode(PercentDecode(value)));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    std::string canonical;
    for (const auto& pair : pairs) {
        if (!canonical.empty()) canonical += '&';
        canonical += pair.first + "=" + pair.second;
    }
    return canonical;
}

// A run of blanks becomes one space once a further character follows, so leading and trailing
// blanks vanish: "  a  b " becomes "a b".
std::string NormalizeHeaderValue(const std::string& value) {
    std::string normalized;
    bool pendingSpace = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            pendingSpace = !normalized.empty();
            continue;
        }
        if (pendingSpace) normalized += ' ';
        pendingSpace = false;
        normalized += c;
    }
    return normalized;
}

std::string HexSha256(const std::string& data) { return Hashing::HexEncode(Hashing::CalculateSHA256(data)); }

CryptoBuffer Hmac(const ByteBuffer& key, const std::string& data) { return Hashing::CalculateSHA256HMAC(data, key); }

// "Name=value" of one part of the Authorization header.
bool TakeField(const std::string& part, const std::string& name, std::string& value) {
    // The '=' is part of the comparison, so a longer name with the same start does not match. On
    // false, value is left alone.
    if (part.compare(0, name.size() + 1, name + "=") != 0) return false;
    value = part.substr(name.size() + 1);
    return true;
}

// Checks the shape alone: eight digits, 'T', six digits, 'Z'. The length test comes first because
// the indexing depends on it.
bool IsBasicTimestamp(const std::string& text) {
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

VerificationResult Refuse(std::string reason, std::string canonicalRequest = "") {
    VerificationResult result;
    result.reason = std::move(reason);
    result.canonicalRequest = std::move(canonicalRequest);
    return result;
}

}  // namespace

SignatureVerifier::SignatureVerifier(std::string accessKeyId, std::string secretKey, std::string region,
                                     std::string service)
    : m_accessKeyId(std::move(accessKeyId)),
      m_secretKey(std::move(secretKey)),
      m_region(std::move(region)),
      m_service(std::move(service)) {}

VerificationResult SignatureVerifier::Verify(const ReceivedRequest& request) const {
    std::map<std::string, std::string> headers;
    // Lower-case names let the later lookups use one spelling. Names that differ just in case
    // share an entry, and the last in map order stays.
    for (const auto& header : request.headers) headers[Lower(header.first)] = header.second;

    const auto authorization = headers.find("authorization");
    if (authorization == headers.end()) return Refuse("no authorization header");
    const std::string& auth = authorization->second;
    const std::string prefix = std::string(kAlgorithm) + " ";
    if (auth.compare(0, prefix.size(), prefix) != 0) return Refuse("unknown algorithm in: " + auth);

    // Splitting at ',' leaves a blank at the start of the second and third part. Exactly one is
    // required there; a second blank would make TakeField fail.
    const auto parts = SplitAll(auth.substr(prefix.size()), ',');
    std::string credential, signedHeaderList, signature;
    if (parts.size() != 3 || !TakeField(parts[0], "Credential", credential) ||
        parts[1].empty() || parts[1][0] != ' ' || !TakeField(parts[1].substr(1), "SignedHeaders", signedHeaderList) ||
        parts[2].empty() || parts[2][0] != ' ' || !TakeField(parts[2].substr(1), "Signature", signature))
        return Refuse("malformed authorization header: " + auth);

    // The credential reads key id, date, region, service, terminator. The date, item 1, is
    // compared below, once the date header is known to be well formed.
    const auto scopeParts = SplitAll(credential, '/');
    if (scopeParts.size() != 5) return Refuse("malformed credential: " + credential);
    if (scopeParts[0] != m_accessKeyId) return Refuse("unexpected access key id " + scopeParts[0]);
    if (scopeParts[2] != m_region) return Refuse("unexpected region " + scopeParts[2]);
    if (scopeParts[3] != m_service) return Refuse("unexpected service " + scopeParts[3]);
    if (scopeParts[4] != kTerminator) return Refuse("unexpected scope terminator " + scopeParts[4]);

    const auto date = headers.find("x-vexa-date");
    if (date == headers.end() || !IsBasicTimestamp(date->second)) return Refuse("missing or malformed x-vexa-date");
    if (date->second.substr(0, 8) != scopeParts[1]) return Refuse("scope date differs from x-vexa-date");

    const auto signedHeaders = SplitAll(signedHeaderList, ';');
    // isSigned runs a binary search, which needs a sorted list, and adjacent_find sees duplicates
    // only when equal names are neighbours.
    if (!std::is_sorted(signedHeaders.begin(), signedHeaders.end()) ||
        std::adjacent_find(signedHeaders.begin(), signedHeaders.end()) != signedHeaders.end())
        return Refuse("signed headers are not sorted and unique: " + signedHeaderList);
    // After this loop every signed name exists in headers, so headers[name] below reads a value
    // and never inserts an empty one.
    for (const auto& name : signedHeaders) {
        if (name != Lower(name)) return Refuse("signed header not in lower case: " + name);
        if (!headers.count(name)) return Refuse("signed header not sent: " + name);
    }
    auto isSigned = [&](const std::string& name) {
        return std::binary_search(signedHeaders.begin(), signedHeaders.end(), name);
    };
    for (const char* required : {"host", "x-vexa-date", "x-vexa-content-sha256"})
        if (!isSigned(required)) return Refuse(std::string("header not signed: ") + required);
    for (const auto& header : headers) {
        // The 7 is the length of "x-vexa-"; a shorter name compares unequal.
        const bool mustBeSigned = header.first == "content-type" || header.first.compare(0, 7, "x-vexa-") == 0;
        if (mustBeSigned && !isSigned(header.first)) return Refuse("header not signed: " + header.first);
    }

    const std::string& payloadHash = headers["x-vexa-content-sha256"];
    if (payloadHash != kUnsignedPayload && payloadHash != HexSha256(request.body))
        return Refuse("x-vexa-content-sha256 does not match the body");

    // Without a '?' the position is npos, and substr then takes the whole target as the path.
    const auto question = request.target.find('?');
    std::string canonicalRequest =
        request.method + "\n" + CanonicalPath(request.target.substr(0, question)) + "\n" +
        CanonicalQuery(question == std::string::npos ? "" : request.target.substr(question + 1)) + "\n";
    for (const auto& name : signedHeaders) canonicalRequest += name + ":" + NormalizeHeaderValue(headers[name]) + "\n";
    // The header lines already end with a line break, so this one makes the empty line before the
    // signed-header list.
    canonicalRequest += "\n" + signedHeaderList + "\n" + payloadHash;

    const std::string scope = scopeParts[1] + "/" + m_region + "/" + m_service + "/" + kTerminator;
    const std::string stringToSign =
        std::string(kAlgorithm) + "\n" + date->second + "\n" + scope + "\n" + HexSha256(canonicalRequest);

    // Derives the signing key in a chain: the prefixed secret keys the HMAC of the date, whose
    // result keys the region, then the service, then the terminator. Another order gives another
    // key.
    CryptoBuffer key(std::string("VEXA4") + m_secretKey);
    for (const std::string& step : {scopeParts[1], m_region, m_service, std::string(kTerminator)})
        key = Hmac(key, step);
    const std::string expected = Hashing::HexEncode(Hmac(key, stringToSign));
    // The one refusal that carries the canonical request, since the earlier ones stop before it is
    // built.
    if (expected != signature) return Refuse("signature mismatch", canonicalRequest);

    VerificationResult result;
    result.valid = true;
    result.canonicalRequest = std::move(canonicalRequest);
    return result;
}

}  // namespace VexaTest
