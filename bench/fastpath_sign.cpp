// V4 signing of a small GET (path label, two query parameters, a handful of headers, session
// token, no body) by the core's signer, side by side with a lean signer of the same signature
// written here on OpenSSL's digest calls: the canonical request in one reused buffer, the empty
// body's hash as a constant, the per-day signing key derived once with its inner and outer HMAC
// states kept. Both set the same headers on the same request; before the runs the program checks
// that both give the same Authorization value for one signing time.

#include "fastpath_allocations.h"

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/DateTime.h>

#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both signers, the environment variables and the credentials file all take their values from
// these constants, so a change here reaches every side of the comparison at once.
constexpr char kAccessKeyId[] = "AKIDBENCHMARK0000001";
constexpr char kSecretKey[] = "bench-secret-key-000000000000000000000";
constexpr char kSessionToken[] = "bench-session-token-0000000000";
constexpr char kRegion[] = "north-1";
constexpr char kService[] = "kestrin";

// Each call builds a new request, so the signers compared in SameSignature start from identical
// headers and neither sees what the other one set.
std::shared_ptr<Vexa::Http::HttpRequest> SmallGet() {
    auto request = std::make_shared<Vexa::Http::HttpRequest>(
        Vexa::Http::URI("https://kestrin.north-1.example.com/environments/env-0123456789?maxResults=50&status=ACTIVE"),
        Vexa::Http::HttpMethod::HTTP_GET);
    request->SetHeaderValue("content-type", "application/json");
    request->SetHeaderValue("x-vexa-api-version", "2022-07-26");
    // The lean signer sends this header unsigned: the name filter in Sign lets through only host,
    // content-type and names starting with x-vexa-.
    request->SetHeaderValue("user-agent", "vexa-sdk-cpp/0.1.0 os/linux lang/c++#17");
    return request;
}

// ---- the lean signer ----

const char kHex[] = "0123456789abcdef";
const char kEmptyBodyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Appends two lower-case digits per byte, high half first, so 0xe3 becomes "e3" and a 32-byte
// digest becomes 64 characters. Text already in out is kept.
void AppendHex(std::string& out, const unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
}

// Letters, digits and these four marks stay as they are when percent-encoded. A slash is not among
// them, so one inside a path segment or a query value comes out as %2F.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

void AppendEncoded(std::string& out, const std::string& text) {
    static const char kUpper[] = "0123456789ABCDEF";
    // The loop variable is unsigned so that bytes from 0x80 up give table indexes 0 to 15 after
    // the shift. A colon, 0x3A, is written as %3A, with upper-case digits, unlike the digests.
    for (unsigned char c : text) {
        if (Unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kUpper[c >> 4];
            out += kUpper[c & 15];
        }
    }
}

// HMAC-SHA256 with the key's inner and outer states computed once.
struct HmacKey {
    // Each state has already taken in one full 64-byte block of padded key. Set must run before
    // Mac, which starts from copies of these two.
    SHA256_CTX inner, outer;
    void Set(const unsigned char* key, std::size_t length) {
        unsigned char block[64] = {0};
        // A key longer than the 64-byte block is replaced by its 32-byte hash. In either case the
        // rest of the block stays zero, which is the padding HMAC asks for.
        if (length > 64) {
            SHA256(key, length, block);
        } else {
            std::memcpy(block, key, length);
        }
        unsigned char pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
        SHA256_Init(&inner);
        SHA256_Update(&inner, pad, 64);
        for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
        SHA256_Init(&outer);
        SHA256_Update(&outer, pad, 64);
        OPENSSL_cleanse(block, sizeof block);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    // Working on a copy leaves the stored states untouched, so one Set serves any number of
    // messages. The out buffer first holds the inner hash, which is then fed to the outer state
    // and overwritten with the result.
    void Mac(const void* data, std::size_t length, unsigned char out[32]) const {
        SHA256_CTX context = inner;
        SHA256_Update(&context, data, length);
        SHA256_Final(out, &context);
        context = outer;
        SHA256_Update(&context, out, 32);
        SHA256_Final(out, &context);
    }
};

// Keeps the day's scope and signing key, and its text buffers, from one call to the next. Sign
// changes all of them, so one signer must not be used by two threads at the same time.
class LeanSigner {
public:
    // Works in a fixed order: refresh the day's key, set the headers, build the canonical text
    // from them, hash it into the string to sign, then write the signature. The result is that of
    // setting the authorization header.
    bool Sign(Vexa::Http::HttpRequest& request, std::time_t now) {
        std::tm parts{};
        gmtime_r(&now, &parts);
        char timestamp[32];
        // Gives 16 characters in UTC: 1718000000 becomes 20240610T061320Z. The first 8 are the day
        // used for the key and scope, and all 16 go into the string to sign.
        std::strftime(timestamp, sizeof timestamp, "%Y%m%dT%H%M%SZ", &parts);
        // m_date starts as zero bytes, which match no digits, so the first call derives the key.
        // Later calls do so only when the UTC day differs from the stored one.
        if (std::memcmp(m_date, timestamp, 8) != 0) DeriveKey(timestamp);

        const Vexa::Http::URI& uri = request.GetUri();
        // These headers have to be on the request before the header loop below, because that loop
        // signs what it finds there.
        if (!request.HasHeader("host")) request.SetHeaderValue("host", uri.GetAuthority());
        request.SetHeaderValue("x-vexa-date", timestamp);
        request.SetHeaderValue("x-vexa-content-sha256", kEmptyBodyHash);
        request.SetHeaderValue("x-vexa-security-token", kSessionToken);

        std::string& c = m_canonical;
        c.clear();
        c += Vexa::Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
        c += '\n';
        // Segments are encoded one at a time and the separating slashes added plain, so a
        // separator stays distinct from a slash that belongs to a segment.
        for (const auto& segment : uri.GetPathSegments()) {
            c += '/';
            AppendEncoded(c, segment);
        }
        c += '\n';
        // The list holds pointers into the request's parameters, so sorting moves no strings. It
        // is refilled on each call, and pointers left from an earlier request are never read.
        m_query.clear();
        for (const auto& parameter : uri.GetQueryStringParameters()) m_query.push_back(&parameter);
        // Comparing whole pairs orders by name and then by value, which gives repeated names a
        // fixed order too.
        std::sort(m_query.begin(), m_query.end(), [](const auto* a, const auto* b) { return *a < *b; });
        for (std::size_t i = 0; i < m_query.size(); ++i) {
            if (i) c += '&';
            AppendEncoded(c, m_query[i]->first);
            c += '=';
            AppendEncoded(c, m_query[i]->second);
        }
        c += '\n';
        m_signedHeaders.clear();
        // Nothing here sorts, so the order of both the header lines and the signed names is the
        // order in which GetHeaders() yields them. An authorization header left by an earlier
        // signing fails the name filter and stays out of the text.
        for (const auto& header : request.GetHeaders()) {
            const std::string& name = header.first;
            if (name != "host" && name != "content-type" && name.compare(0, 7, "x-vexa-") != 0) continue;
            c += name;
            c += ':';
            c += header.second;
            c += '\n';
            if (!m_signedHeaders.empty()) m_signedHeaders += ';';
            m_signedHeaders += name;
        }
        // The last header line already ended with a newline, so this one makes the empty line that
        // separates the headers from the list of signed names.
        c += '\n';
        c += m_signedHeaders;
        c += '\n';
        // The closing line has to be the same hash as the x-vexa-content-sha256 header set above.
        c += kEmptyBodyHash;

        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(c.data()), c.size(), digest);
        std::string& s = m_stringToSign;
        s.assign("VEXA4-HMAC-SHA256\n");
        s.append(timestamp, 16);
        s += '\n';
        s += m_scope;
        s += '\n';
        AppendHex(s, digest, 32);
        // The digest buffer is used twice: its first content, the hash of the canonical text, is
        // already in the string as hex when the signature overwrites it.
        m_signingKey.Mac(s.data(), s.size(), digest);

        std::string authorization = "VEXA4-HMAC-SHA256 Credential=";
        authorization.reserve(200);
        authorization += kAccessKeyId;
        authorization += '/';
        authorization += m_scope;
        authorization += ", SignedHeaders=";
        authorization += m_signedHeaders;
        authorization += ", Signature=";
        AppendHex(authorization, digest, 32);
        return request.SetHeaderValue("authorization", authorization);
    }

private:
    // Chains four HMACs, over day, region, service and a fixed ending, each result being the key
    // of the next. The scope lists the same four parts in the same order, so the two must be
    // changed together.
    void DeriveKey(const char* timestamp) {
        std::memcpy(m_date, timestamp, 8);
        m_scope.assign(timestamp, 8);
        m_scope += '/';
        m_scope += kRegion;
        m_scope += '/';
        m_scope += kService;
        m_scope += "/vexa_request";
        std::string secret = std::string("VEXA4") + kSecretKey;
        unsigned char key[32];
        unsigned int length = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(m_date),
             8, key, &length);
        // The key buffer is both input and output: HMAC takes the key in before it writes the
        // result, so each round replaces the key of the round before.
        for (const char* part : {kRegion, kService, "vexa_request"})
            HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(part), std::strlen(part), key, &length);
        m_signingKey.Set(key, 32);
        // Both buffers are wiped before they go out of scope, with a call the compiler does not
        // drop as a plain memset might be. The signer keeps only the HMAC states.
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(&secret[0], secret.size());
    }

    // Exactly eight digits with no terminating zero, so it is always used with an explicit length.
    char m_date[8] = {0};
    std::string m_scope;
    HmacKey m_signingKey;
    // Members rather than locals so that their storage can be reused: once they have grown to fit
    // a request, signing a similar one need not allocate for them.
    std::string m_canonical, m_stringToSign, m_signedHeaders;
    std::vector<const std::pair<std::string, std::string>*> m_query;
};

std::shared_ptr<Vexa::Client::VexaAuthV4Signer> CoreSigner() {
    return std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
            Vexa::Auth::VexaCredentials(kAccessKeyId, kSecretKey, kSessionToken)),
        kService, kRegion);
}

// Both signers give the same Authorization value for the same request and time.
bool SameSignature() {
    // A fixed time keeps the check from failing when the clock ticks between the two signings.
    const std::time_t when = 1718000000;
    auto ours = SmallGet();
    auto lean = SmallGet();
    CoreSigner()->SignRequestAt(*ours, Vexa::Utils::DateTime(static_cast<std::uint64_t>(when)), nullptr, nullptr,
                                true);
    LeanSigner signer;
    signer.Sign(*lean, when);
    // The second condition keeps two missing values from passing as equal.
    return ours->GetHeaderValue("authorization") == lean->GetHeaderValue("authorization") &&
           !lean->GetHeaderValue("authorization").empty();
}

// Checked before the runs; this also loads the digest implementations both signers use, so that no
// row (nor an instruction count of one) pays for it.
const bool kSameSignature = SameSignature();

void BM_Sign_Core(benchmark::State& state) {
    if (!kSameSignature) {
        state.SkipWithError("the lean signer does not give the core's signature");
        return;
    }
    const auto signer = CoreSigner();
    const auto request = SmallGet();
    // Counting starts after the signer and request are built and stops before the result is
    // stored, so set-up is left out. The same request is signed again in each iteration.
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        if (!Vexa::Client::SignWithDefaults(*signer, *request)) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(request->GetHeaders());
    }
    allocations.Stop();
    state.counters["allocs"] = allocations.PerIteration(state);
}
BENCHMARK(BM_Sign_Core)->Apply(VexaBench::FixedIterations);

void BM_Sign_Lean(benchmark::State& state) {
    LeanSigner signer;
    const auto request = SmallGet();
    VexaBench::AllocationCount allocations;
    // The first iteration also derives the key and grows the buffers, and that cost is spread over
    // the row's iterations. A run that crosses midnight UTC derives the key once more.
    for (auto _ : state) {
        if (!signer.Sign(*request, std::time(nullptr))) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(request->GetHeaders());
    }
    allocations.Stop();
    state.counters["allocs"] = allocations.PerIteration(state);
}
BENCHMARK(BM_Sign_Lean)->Apply(VexaBench::FixedIterations);

// The default chain a client without credentials signs with, answering the credentials it keeps:
// from the environment (the chain's first source, as before the shared files were read), or from a
// profile of the credentials file (the environment asked first and empty).
void SignWithDefaultChain(benchmark::State& state, bool fromFile) {
    // Has to be a writable array, since mkdtemp replaces the X characters in place with the name
    // it created.
    char home[] = "/tmp/vexa-bench-home-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    const std::string folder = std::string(home) + "/.vexa";
    const std::string file = folder + "/credentials";
    mkdir(folder.c_str(), 0700);
    if (FILE* out = std::fopen(file.c_str(), "w")) {
        std::fprintf(out, "[default]\nvexa_access_key_id = %s\nvexa_secret_access_key = %s\nvexa_session_token = %s\n",
                     kAccessKeyId, kSecretKey, kSessionToken);
        std::fclose(out);
    }
    // The environment is prepared before the provider chain is constructed, so the chain cannot
    // see the earlier values.
    setenv("HOME", home, 1);
    setenv("VEXA_CREDENTIALS_ENDPOINT_DISABLED", "true", 1);
    if (fromFile) {
        unsetenv("VEXA_ACCESS_KEY_ID");
    } else {
        setenv("VEXA_ACCESS_KEY_ID", kAccessKeyId, 1);
        setenv("VEXA_SECRET_ACCESS_KEY", kSecretKey, 1);
        setenv("VEXA_SESSION_TOKEN", kSessionToken, 1);
    }
    Vexa::Client::ClientConfiguration::CredentialProviderConfiguration config;
    config.disableImds = true;
    const auto signer = std::make_shared<Vexa::Client::VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::DefaultVexaCredentialsProviderChain>(config), kService, kRegion);
    const auto request = SmallGet();
    // The first signing loads the credentials; the rows measure signing with those kept.
    if (!Vexa::Client::SignWithDefaults(*signer, *request) ||
        request->GetHeaderValue("authorization").find(kAccessKeyId) == std::string::npos) {
        // There is no return here, so that the clean-up at the end still runs. A state already
        // skipped with an error makes the loop below run no iterations.
        state.SkipWithError("the default chain found no credentials");
    }
    VexaBench::AllocationCount allocations;
    for (auto _ : state) {
        if (!Vexa::Client::SignWithDefaults(*signer, *request)) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(request->GetHeaders());
    }
    allocations.Stop();
    state.counters["allocs"] = allocations.PerIteration(state);
    // The variables are removed so that they do not carry over into the next row.
    unsetenv("VEXA_ACCESS_KEY_ID");
    unsetenv("VEXA_SECRET_ACCESS_KEY");
    unsetenv("VEXA_SESSION_TOKEN");
    // The file goes first, then its folder, then the home, because rmdir removes only empty
    // directories.
    unlink(file.c_str());
    rmdir(folder.c_str());
    rmdir(home);
}

void BM_Sign_DefaultChainEnvironment(benchmark::State& state) { SignWithDefaultChain(state, false); }
BENCHMARK(BM_Sign_DefaultChainEnvironment)->Apply(VexaBench::FixedIterations);

void BM_Sign_DefaultChainProfile(benchmark::State& state) { SignWithDefaultChain(state, true); }
BENCHMARK(BM_Sign_DefaultChainProfile)->Apply(VexaBench::FixedIterations);

}  // namespace

BENCHMARK_MAIN();
