/*
 * Signs fixed requests with test credentials and checks the outcome from the receiving side. The
 * usual path runs from BaseRequest through a signer made by MakeSigner to OnTheWire, which
 * flattens the signed request for a SignatureVerifier that holds the same secret, region and
 * service. Tests that compare signatures pass kSigningTime to SignRequestAt, since the time is
 * part of what is signed; the others leave the time to the signer. Further tests cover refusals,
 * where a recording log must show the failure but no secret, then the bearer signer and the
 * providers that hand out signers by name.
 */
#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthSignerProvider.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/HashingUtils.h>

#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

using Vexa::Auth::VexaCredentials;
using Vexa::Client::SignWithDefaults;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpMethod;
using Vexa::Http::HttpRequest;
using Vexa::Http::URI;
using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;

namespace {

// The key id and secret go to both the signer and the verifier in Verify; if the two sides
// differed, every check for a valid signature would fail.
constexpr char kAccessKeyId[] = "AKIDTEST";
constexpr char kSecretKey[] = "test-secret-key-0123456789";
// Distinctive enough to search a log for, which the trace logging test does.
constexpr char kSessionToken[] = "session-token-value-42";
// The query carries an escaped slash, so the canonical query has to keep %2F apart from a plain
// slash. The reference signature depends on this exact text, and the "query value" case further
// down repeats it with only maxResults changed.
constexpr char kBaseUri[] = "https://kestrin.north-1.example.com/v1/environments?maxResults=10&nextToken=a%2Fb";
// Fixed so that signatures can be compared between requests. It shows up as 20240305T060708Z in
// the date header and as 20240305 in the credential scope.
const DateTime kSigningTime("2024-03-05T06:07:08Z", DateFormat::ISO_8601);

// Makes a new stream on each call, because a stream carries a read position and state flags that
// requests must not share.
std::shared_ptr<std::iostream> Body(const std::string& text) { return std::make_shared<std::stringstream>(text); }

// The service name is fixed to "kestrin" and the region defaults to "north-1", the same pair
// Verify assumes by default. A test that passes another region here has to pass it to the verifier
// too.
std::shared_ptr<VexaAuthV4Signer> MakeSigner(const VexaCredentials& credentials,
                                             VexaAuthV4Signer::PayloadSigningPolicy policy =
                                                 VexaAuthV4Signer::PayloadSigningPolicy::REQUEST_DEPENDENT,
                                             bool urlEscapePath = true, const std::string& region = "north-1") {
    return std::make_shared<VexaAuthV4Signer>(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(credentials),
                                              "kestrin", region, policy, urlEscapePath,
                                              Vexa::Auth::VexaSigningAlgorithm::HMAC_SHA256);
}

std::shared_ptr<VexaAuthV4Signer> MakeSigner() { return MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey)); }

// The POST every signing test starts from.
HttpRequest BaseRequest() {
    // Returned by value with a body stream of its own, so a test may change its copy freely.
    // Changing the URI, a header or the body here invalidates the reference signature.
    HttpRequest request(URI(kBaseUri), HttpMethod::HTTP_POST);
    request.SetHeaderValue("content-type", "application/json");
    request.SetHeaderValue("x-vexa-api-version", "2022-07-26");
    request.AddContentBody(Body(R"({"name":"prod"})"));
    return request;
}

// What a server receives for the request.
VexaTest::ReceivedRequest OnTheWire(const HttpRequest& request) {
    // Rebuilds the request from its parts, so the verifier gets plain text and never sees what the
    // signer computed on the way.
    VexaTest::ReceivedRequest received;
    received.method = Vexa::Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
    // Nothing is put between the two parts, so the query string has to bring its own question
    // mark.
    received.target = request.GetUri().GetURLEncodedPath() + request.GetUri().GetQueryString();
    received.headers = request.GetHeaders();
    if (const auto& body = request.GetContentBody()) {
        // Reading the body for hashing can leave end-of-file and fail flags set, and a seek on a
        // failed stream does nothing, so the flags are cleared before the rewind. The rewind is
        // also what lets one request be verified several times.
        body->clear();
        body->seekg(0);
        std::ostringstream text;
        // Inserting an empty buffer sets the fail flag on text, but str() still gives the empty
        // string, so an empty body comes out the same as a missing one.
        text << body->rdbuf();
        received.body = text.str();
    }
    return received;
}

// The region and service can be replaced to check a request signed for another scope; the key pair
// stays the fixed one, so the rotation test builds its verifier directly.
VexaTest::VerificationResult Verify(const HttpRequest& request, const std::string& region = "north-1",
                                    const std::string& service = "kestrin") {
    return VexaTest::SignatureVerifier(kAccessKeyId, kSecretKey, region, service).Verify(OnTheWire(request));
}

std::string SignatureOf(const HttpRequest& request) {
    const std::string authorization = request.GetHeaderValue("authorization");
    const auto at = authorization.find("Signature=");
    // The offset 10 is the length of "Signature=". The signature is the last field of the header,
    // so the rest of the text is the hex digits alone. A request without the field gives an empty
    // string, and two unsigned requests would therefore compare as equal.
    return at == std::string::npos ? std::string() : authorization.substr(at + 10);
}

// Gives the value the x-vexa-content-sha256 header must hold when the body is hashed.
std::string HexSha256(const std::string& text) {
    return Vexa::Utils::HashingUtils::HexEncode(Vexa::Utils::HashingUtils::CalculateSHA256(text));
}

}  // namespace

// A signature worked out by hand, outside this code base, for the base request: it pins the
// canonical request, the string to sign and the key derivation.
TEST(VexaAuthV4Signer, ProducesTheReferenceSignature) {
    HttpRequest request = BaseRequest();
    // The two nulls select the signer's own region and service, and the final true asks for the
    // body to be hashed. The explicit time keeps the clock out of the result.
    ASSERT_TRUE(MakeSigner()->SignRequestAt(request, kSigningTime, nullptr, nullptr, true));

    EXPECT_EQ(request.GetHeaderValue("host"), "kestrin.north-1.example.com");
    EXPECT_EQ(request.GetHeaderValue("x-vexa-date"), "20240305T060708Z");
    EXPECT_EQ(request.GetHeaderValue("x-vexa-content-sha256"),
              "e4af9038aff65978aad0797450ab690d22f4c61dff9bda3e7489ef4bedd5e0f3");
    // These credentials have no session token, so neither the header nor its name in the
    // SignedHeaders list below may appear.
    EXPECT_FALSE(request.HasHeader("x-vexa-security-token"));
    // The credential scope reads key id, day, region, service and a fixed ending. The signed
    // header names are lower case and in alphabetical order; another order would give another
    // signature.
    EXPECT_EQ(request.GetHeaderValue("authorization"),
              "VEXA4-HMAC-SHA256 Credential=AKIDTEST/20240305/north-1/kestrin/vexa_request, "
              "SignedHeaders=content-type;host;x-vexa-api-version;x-vexa-content-sha256;x-vexa-date, "
              "Signature=3a1fd375874b62184eea128a62ec400b1fef312a3ba14604cb8254e0fd2e4bf0");
    // Ties the verifier to the fixed value as well. The other tests lean on its verdict, so it has
    // to accept a signature known from elsewhere.
    EXPECT_TRUE(Verify(request).valid);
}

TEST(VexaAuthV4Signer, SignaturesVerifyAcrossPathsQueriesBodiesAndTokens) {
    // The rows vary what canonicalisation has to settle: a missing path, repeated and unsorted
    // query keys, an empty value, escaped slashes and UTF-8 bytes, a tilde both escaped and plain,
    // a trailing slash, and explicit ports.
    const struct {
        HttpMethod method;
        const char* uri;
        const char* body;  // null: no body stream
        // Empty stands for credentials without a token.
        const char* sessionToken;
    } cases[] = {
        {HttpMethod::HTTP_GET, "https://svc.example.com", nullptr, ""},
        {HttpMethod::HTTP_GET, "https://svc.example.com/things?b=2&a=1&a=0&empty=", nullptr, ""},
        {HttpMethod::HTTP_POST, "https://svc.example.com/a%20b/c%2Fd/%C3%A9?x=%2B%20y&%7Ek=v~", "{\"k\":1}", ""},
        {HttpMethod::HTTP_PUT, "http://127.0.0.1:8080/v1/items/", "", kSessionToken},
        {HttpMethod::HTTP_DELETE, "https://svc.example.com:8443/v1/items/it%40em", "", kSessionToken},
        {HttpMethod::HTTP_PATCH, "https://svc.example.com/p", "line one\nline two", kSessionToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        HttpRequest request(URI(c.uri), c.method);
        if (c.body) request.AddContentBody(Body(c.body));
        auto signer = MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey, c.sessionToken));
        ASSERT_TRUE(SignWithDefaults(*signer, request));

        const auto result = Verify(request);
        EXPECT_TRUE(result.valid) << result.reason << "\n" << result.canonicalRequest;
        // No body stream and an empty body both hash as empty text, so these rows expect the same
        // digest.
        EXPECT_EQ(request.GetHeaderValue("x-vexa-content-sha256"), HexSha256(c.body ? c.body : ""));
        // Also covers the rows without a token: the value read for an absent header is the empty
        // string, which equals the empty token.
        EXPECT_EQ(request.GetHeaderValue("x-vexa-security-token"), c.sessionToken);
    }
}

// A port is left out of the host header only when it is the default of the URI's own scheme. Port
// 443 is dropped for https but kept for http, where the default is 80.
TEST(VexaAuthV4Signer, HostHeaderCarriesOnlyANonDefaultPortAndAGivenHostIsKept) {
    const struct {
        const char* uri;
        const char* host;
    } cases[] = {
        {"https://svc.example.com:443/", "svc.example.com"},
        {"http://svc.example.com:80/", "svc.example.com"},
        {"http://svc.example.com:443/", "svc.example.com:443"},
        {"https://127.0.0.1:8443/", "127.0.0.1:8443"},
    };
    for (const auto& c : cases) {
        HttpRequest request(URI(c.uri), HttpMethod::HTTP_GET);
        ASSERT_TRUE(SignWithDefaults(*MakeSigner(), request));
        EXPECT_EQ(request.GetHeaderValue("host"), c.host) << c.uri;
    }
    HttpRequest request(URI("https://svc.example.com/"), HttpMethod::HTTP_GET);
    // A host set by the caller differs from the one in the URI and must survive signing. The
    // verification afterwards shows that the signature covers the given host, not the derived one.
    request.SetHeaderValue("host", "virtual.example.com");
    ASSERT_TRUE(SignWithDefaults(*MakeSigner(), request));
    EXPECT_EQ(request.GetHeaderValue("host"), "virtual.example.com");
    EXPECT_TRUE(Verify(request).valid);
}

// Every part the signature covers: changing it before signing gives another signature, and
// changing it after signing makes the verifier refuse the request.
TEST(VexaAuthV4Signer, EverySignedPartChangesTheSignature) {
    HttpRequest base = BaseRequest();
    ASSERT_TRUE(MakeSigner()->SignRequestAt(base, kSigningTime, nullptr, nullptr, true));
    const std::string baseSignature = SignatureOf(base);

    const struct {
        const char* part;
        // Applied to a fresh request both before and after signing, so a change must work on
        // either and must not depend on headers that signing adds.
        std::function<void(HttpRequest&)> change;
    } cases[] = {
        {"method", [](HttpRequest& r) { r.SetMethod(HttpMethod::HTTP_PUT); }},
        {"path", [](HttpRequest& r) { r.GetUri().AddPathSegment("extra"); }},
        {"query value",
         [](HttpRequest& r) {
             // Equal to kBaseUri except that maxResults is 11 instead of 10.
             r.SetUri(URI("https://kestrin.north-1.example.com/v1/environments?maxResults=11&nextToken=a%2Fb"));
         }},
        {"query parameter added", [](HttpRequest& r) { r.GetUri().AddQueryStringParameter("extra", ""); }},
        {"body", [](HttpRequest& r) { r.AddContentBody(Body(R"({"name":"test"})")); }},
        {"content type", [](HttpRequest& r) { r.SetHeaderValue("content-type", "text/plain"); }},
        {"x-vexa header", [](HttpRequest& r) { r.SetHeaderValue("x-vexa-api-version", "2023-01-01"); }},
        {"added x-vexa header", [](HttpRequest& r) { r.SetHeaderValue("x-vexa-protocol", "rpc-v2-cbor"); }},
        {"host", [](HttpRequest& r) { r.SetHeaderValue("host", "other.example.com"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        HttpRequest changedBeforeSigning = BaseRequest();
        c.change(changedBeforeSigning);
        ASSERT_TRUE(MakeSigner()->SignRequestAt(changedBeforeSigning, kSigningTime, nullptr, nullptr, true));
        // Both requests were signed for the same second with the same key, so the difference can
        // only come from the change.
        EXPECT_NE(SignatureOf(changedBeforeSigning), baseSignature);

        HttpRequest changedAfterSigning = BaseRequest();
        ASSERT_TRUE(MakeSigner()->SignRequestAt(changedAfterSigning, kSigningTime, nullptr, nullptr, true));
        c.change(changedAfterSigning);
        // The signature is now stale. For the added x-vexa header this means the verifier must
        // also refuse an x-vexa header that the signed list does not name, while a changed
        // user-agent is let through below.
        EXPECT_FALSE(Verify(changedAfterSigning).valid);
    }

    HttpRequest later = BaseRequest();
    // One second later is still the same day, so the credential scope and the signing key stay the
    // same and only the timestamp in the signed text differs.
    ASSERT_TRUE(MakeSigner()->SignRequestAt(later, kSigningTime + std::chrono::seconds(1), nullptr, nullptr, true));
    EXPECT_NE(SignatureOf(later), baseSignature);
    EXPECT_TRUE(Verify(later).valid);

    // A header outside the signed set changes nothing.
    HttpRequest withUserAgent = BaseRequest();
    withUserAgent.SetHeaderValue("user-agent", "vexa-sdk-test");
    ASSERT_TRUE(MakeSigner()->SignRequestAt(withUserAgent, kSigningTime, nullptr, nullptr, true));
    EXPECT_EQ(SignatureOf(withUserAgent), baseSignature);
    withUserAgent.SetHeaderValue("user-agent", "changed");
    EXPECT_TRUE(Verify(withUserAgent).valid);
}

// The signer keeps the signing key of its latest scope; a rotated secret must not reuse it.
TEST(VexaAuthV4Signer, PicksUpRotatedCredentialsWithinOneScope) {
    // Hands out whatever current holds at the time of the call, so replacing it between two
    // signings imitates a rotation.
    struct RotatingProvider : Vexa::Auth::VexaCredentialsProvider {
        VexaCredentials GetVexaCredentials() override { return current; }
        VexaCredentials current{kAccessKeyId, kSecretKey};
    };
    auto provider = std::make_shared<RotatingProvider>();
    VexaAuthV4Signer signer(provider, "kestrin", "north-1");

    HttpRequest first = BaseRequest();
    ASSERT_TRUE(signer.SignRequestAt(first, kSigningTime, nullptr, nullptr, true));
    EXPECT_TRUE(Verify(first).valid);

    // The key id, day, region and service all stay the same and only the secret changes. A key
    // cache compared by scope or key id alone would miss this and sign with the old secret.
    provider->current = VexaCredentials(kAccessKeyId, "rotated-secret");
    HttpRequest second = BaseRequest();
    ASSERT_TRUE(signer.SignRequestAt(second, kSigningTime, nullptr, nullptr, true));
    EXPECT_FALSE(Verify(second).valid);
    EXPECT_TRUE(VexaTest::SignatureVerifier(kAccessKeyId, "rotated-secret", "north-1", "kestrin")
                    .Verify(OnTheWire(second))
                    .valid);
}

TEST(VexaAuthV4Signer, GivenRegionAndServiceReplaceTheSignersOwn) {
    HttpRequest request = BaseRequest();
    ASSERT_TRUE(MakeSigner()->SignRequest(request, "south-2", "kestrel", true));
    // The slash in front and the comma behind pin the whole tail of the credential scope, so a
    // longer region or service name could not match by accident.
    EXPECT_NE(request.GetHeaderValue("authorization").find("/south-2/kestrel/vexa_request,"), std::string::npos);
    EXPECT_TRUE(Verify(request, "south-2", "kestrel").valid);
    // The same request fails against the signer's own region and service, which shows that the
    // given pair entered the signature and not just the header text.
    EXPECT_FALSE(Verify(request).valid);

    HttpRequest defaults = BaseRequest();
    ASSERT_TRUE(MakeSigner()->SignRequest(defaults, "", "", true));  // empty texts select the signer's own
    EXPECT_TRUE(Verify(defaults).valid);
}

TEST(VexaAuthV4Signer, PayloadPolicyDecidesWhetherTheBodyIsHashed) {
    using Policy = VexaAuthV4Signer::PayloadSigningPolicy;
    const struct {
        Policy policy;
        bool signBody;
        // REQUEST_DEPENDENT follows signBody, while ALWAYS and NEVER override it, which is why
        // their rows pass the opposite flag.
        bool hashed;
    } cases[] = {
        {Policy::REQUEST_DEPENDENT, true, true}, {Policy::REQUEST_DEPENDENT, false, false},
        {Policy::ALWAYS, false, true},           {Policy::NEVER, true, false},
    };
    for (const auto& c : cases) {
        // The last digit of the trace number is signBody and the digits before it are the policy.
        SCOPED_TRACE(static_cast<int>(c.policy) * 10 + c.signBody);
        HttpRequest request = BaseRequest();
        ASSERT_TRUE(MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey), c.policy)
                        ->SignRequest(request, nullptr, nullptr, c.signBody));
        // The marker takes the place of the digest in the header, and the header itself is signed,
        // so the request verifies even though its body is not covered.
        EXPECT_EQ(request.GetHeaderValue("x-vexa-content-sha256"),
                  c.hashed ? HexSha256(R"({"name":"prod"})") : "UNSIGNED-PAYLOAD");
        EXPECT_TRUE(Verify(request).valid);
    }
}

TEST(VexaAuthV4Signer, PathEscapingCanBeSwitchedOff) {
    // Signs the same URI under either setting at a fixed time, so two results differ only if the
    // escaping changed the signed path.
    auto signedPath = [](const char* uri, bool urlEscapePath) {
        HttpRequest request(URI(uri), HttpMethod::HTTP_GET);
        MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey), VexaAuthV4Signer::PayloadSigningPolicy::REQUEST_DEPENDENT,
                   urlEscapePath)
            ->SignRequestAt(request, kSigningTime, nullptr, nullptr, true);
        return SignatureOf(request);
    };
    // A path with nothing to escape gives the same signature either way, whereas the one holding
    // %20 shows the setting at work.
    EXPECT_EQ(signedPath("https://svc.example.com/plain/path", true),
              signedPath("https://svc.example.com/plain/path", false));
    EXPECT_NE(signedPath("https://svc.example.com/a%20b", true), signedPath("https://svc.example.com/a%20b", false));
}

TEST(VexaAuthV4Signer, AnonymousCredentialsLeaveTheRequestUnsigned) {
    HttpRequest request = BaseRequest();
    VexaAuthV4Signer signer(std::make_shared<Vexa::Auth::AnonymousVexaCredentialsProvider>(), "kestrin", "north-1");
    // Anonymous access counts as success, not as a signing error, so a caller goes on to send the
    // request as it is.
    EXPECT_TRUE(SignWithDefaults(signer, request));
    for (const char* header : {"authorization", "x-vexa-date", "x-vexa-content-sha256", "x-vexa-security-token"})
        EXPECT_FALSE(request.HasHeader(header)) << header;
}

TEST(VexaAuthV4Signer, RefusesWhatItCannotSignWithoutLoggingSecrets) {
    // Its buffer holds readable text but answers each seek with -1, the failure value, so the body
    // cannot be rewound after it was read for hashing.
    struct UnseekableBody : std::iostream {
        struct Buffer : std::stringbuf {
            using std::stringbuf::stringbuf;
            pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return -1; }
            pos_type seekpos(pos_type, std::ios_base::openmode) override { return -1; }
        } buffer{"body"};
        UnseekableBody() : std::iostream(&buffer) {}
    };

    VexaTest::ScopedRecordingLog log;
    const struct {
        const char* what;
        // Builds its own request and signer and returns the result of signing, which has to be
        // false in every row.
        std::function<bool()> sign;
    } cases[] = {
        {"session token with a line break",
         [] {
             HttpRequest request = BaseRequest();
             return SignWithDefaults(
                 *MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey, "tok\r\nx-injected: 1")), request);
         }},
        {"no region",
         [] {
             HttpRequest request = BaseRequest();
             return SignWithDefaults(*MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey),
                                                 VexaAuthV4Signer::PayloadSigningPolicy::REQUEST_DEPENDENT, true, ""),
                                     request);
         }},
        {"unreadable body",
         [] {
             HttpRequest request = BaseRequest();
             request.AddContentBody(std::make_shared<UnseekableBody>());
             return SignWithDefaults(*MakeSigner(), request);
         }},
        {"refused header",
         [] {
             HttpRequest request = BaseRequest();
             request.SetHeaderValue("x-vexa-meta", "a\nb");
             return SignWithDefaults(*MakeSigner(), request);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = log->Entries().size();
        EXPECT_FALSE(c.sign());
        const auto entries = log->Entries();
        // Stops the test here if nothing was logged, because back() on an empty list is undefined.
        ASSERT_GT(entries.size(), before);
        EXPECT_EQ(entries.back().level, Vexa::Utils::Logging::LogLevel::Error);
        EXPECT_NE(entries.back().message.find("Failed to sign the request"), std::string::npos);
    }
    // Checked once after the loop, over the entries of all the cases together.
    EXPECT_FALSE(log->Contains(kSecretKey));
    EXPECT_FALSE(log->Contains("tok\r\n"));
}

TEST(VexaAuthV4Signer, TraceLoggingShowsTheCanonicalRequestButNoSecret) {
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Trace);
    HttpRequest request = BaseRequest();
    ASSERT_TRUE(SignWithDefaults(*MakeSigner(VexaCredentials(kAccessKeyId, kSecretKey, kSessionToken)), request));
    // Redaction concerns the log text only: the real token was signed, or the verifier would
    // refuse the request.
    ASSERT_TRUE(Verify(request).valid);

    EXPECT_TRUE(log->Contains("x-vexa-security-token:<redacted>"));
    EXPECT_TRUE(log->Contains("String to sign"));
    EXPECT_FALSE(log->Contains(kSecretKey));
    EXPECT_FALSE(log->Contains(kSessionToken));
}

TEST(VexaAuthBearerSigner, SetsTheBearerHeaderAndRefusesUnusableTokens) {
    using Vexa::Auth::VexaBearerToken;
    auto signerFor = [](const VexaBearerToken& token) {
        return Vexa::Client::VexaAuthBearerSigner(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(token));
    };

    HttpRequest request(URI("https://velmora.example.com/roles"), HttpMethod::HTTP_GET);
    // The region, the service and the body flag leave no trace in the header; the token alone
    // decides it.
    ASSERT_TRUE(signerFor(VexaBearerToken("opaque.token-1"))
                    .SignRequest(request, "north-1", "velmora", true));
    EXPECT_EQ(request.GetHeaderValue("authorization"), "Bearer opaque.token-1");
    EXPECT_STREQ(signerFor(VexaBearerToken("t")).GetName(), Vexa::Auth::BEARER_SIGNER);

    // Started after the successful signing, so the count at the end covers the refused tokens
    // alone.
    VexaTest::ScopedRecordingLog log;
    // An empty token, a line break inside, a line break at the very end, and a well-formed token
    // that expired one second ago.
    const VexaBearerToken refused[] = {
        VexaBearerToken(""),
        VexaBearerToken("bearer-secret\r\nx-injected: 1"),
        VexaBearerToken("bearer-secret\n"),
        VexaBearerToken("bearer-secret", DateTime::Now() - std::chrono::seconds(1)),
    };
    for (const auto& token : refused) {
        HttpRequest unsignedRequest(URI("https://velmora.example.com/roles"), HttpMethod::HTTP_GET);
        EXPECT_FALSE(SignWithDefaults(signerFor(token), unsignedRequest));
        EXPECT_FALSE(unsignedRequest.HasHeader("authorization"));
    }
    // One entry for each of the four refused tokens.
    EXPECT_EQ(log->Entries().size(), 4u);
    EXPECT_FALSE(log->Contains("bearer-secret"));
}

TEST(SignerProviders, ServeTheirSignersByNameAndNullForUnknownNames) {
    auto credentials =
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(VexaCredentials(kAccessKeyId, kSecretKey));
    Vexa::Auth::DefaultAuthSignerProvider provider(credentials, "draxis", "north-1");
    // The provider returns the common signer type, so the cast also proves that the name leads to
    // a V4 signer.
    auto v4 = std::dynamic_pointer_cast<VexaAuthV4Signer>(provider.GetSigner(Vexa::Auth::YENDRAL_SIGNER));
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->GetServiceName(), "draxis");
    EXPECT_EQ(v4->GetRegion(), "north-1");
    EXPECT_EQ(v4->GetCredentialsProvider(), credentials);
    ASSERT_NE(provider.GetSigner(Vexa::Auth::NULL_SIGNER), nullptr);

    HttpRequest request = BaseRequest();
    // The null signer reports success and adds no authorization, which separates it from the null
    // pointer returned for a name that is not served.
    EXPECT_TRUE(SignWithDefaults(*provider.GetSigner(Vexa::Auth::NULL_SIGNER), request));
    EXPECT_FALSE(request.HasHeader("authorization"));

    VexaTest::ScopedRecordingLog log;
    // This provider was given no bearer signer. The lookup gives null and logs the name asked for,
    // so callers have to test the result.
    EXPECT_EQ(provider.GetSigner(Vexa::Auth::BEARER_SIGNER), nullptr);
    EXPECT_TRUE(log->Contains(Vexa::Auth::BEARER_SIGNER));

    auto single = MakeSigner();
    // Built around one finished signer, the provider returns that very object and still serves the
    // null signer beside it.
    Vexa::Auth::DefaultAuthSignerProvider wrapper(single);
    EXPECT_EQ(wrapper.GetSigner(Vexa::Auth::YENDRAL_SIGNER), single);
    EXPECT_NE(wrapper.GetSigner(Vexa::Auth::NULL_SIGNER), nullptr);
    auto replacement = MakeSigner();
    // Both signers answer to the same name, and the one added last is the one found.
    wrapper.AddSigner(replacement);
    EXPECT_EQ(wrapper.GetSigner(Vexa::Auth::YENDRAL_SIGNER), replacement);
}

TEST(SignerProviders, BearerProviderCopiesShareTheirSigners) {
    Vexa::Auth::BearerTokenAuthSignerProvider original(
        std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(Vexa::Auth::VexaBearerToken("token")));
    auto bearer = original.GetSigner(Vexa::Auth::BEARER_SIGNER);
    ASSERT_NE(bearer, nullptr);
    EXPECT_STREQ(bearer->GetName(), Vexa::Auth::BEARER_SIGNER);

    Vexa::Auth::BearerTokenAuthSignerProvider copy(original);
    // Equal pointers: copying the provider copies the references, not the signers.
    EXPECT_EQ(copy.GetSigner(Vexa::Auth::BEARER_SIGNER), bearer);
    EXPECT_EQ(copy.GetSigner(Vexa::Auth::NULL_SIGNER), original.GetSigner(Vexa::Auth::NULL_SIGNER));

    copy.AddSigner(MakeSigner());  // the copy's list is its own
    EXPECT_NE(copy.GetSigner(Vexa::Auth::YENDRAL_SIGNER), nullptr);
    VexaTest::ScopedRecordingLog log;
    // The signer added to the copy must not appear in the original.
    EXPECT_EQ(original.GetSigner(Vexa::Auth::YENDRAL_SIGNER), nullptr);
}
