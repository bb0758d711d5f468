// Cost of signing one request: the V4 signature of a typical JSON call (path, query, a handful
// of headers, session token), with the body hashed at several sizes or left unsigned, and the
// bearer signer for comparison.
#include <benchmark/benchmark.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/http/HttpRequest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

using Vexa::Client::SignWithDefaults;
using Vexa::Client::VexaAuthV4Signer;

// The body is padded to exactly the requested length, so a caller can work out its byte rate from
// the same number. The padding sits inside a JSON string value, which keeps the body well-formed
// at any size.
std::shared_ptr<Vexa::Http::HttpRequest> TypicalRequest(std::size_t bodyBytes) {
    auto request = std::make_shared<Vexa::Http::HttpRequest>(
        Vexa::Http::URI("https://kestrin.north-1.example.com/v1/environments/env-0123456789/findings"
                        "?maxResults=50&nextToken=eyJvZmZzZXQiOjUwfQ%3D%3D&status=ACTIVE"),
        Vexa::Http::HttpMethod::HTTP_POST);
    request->SetHeaderValue("content-type", "application/json");
    request->SetHeaderValue("x-vexa-api-version", "2022-07-26");
    request->SetHeaderValue("user-agent", "vexa-sdk-cpp/0.1.0 os/freebsd#15.1 lang/c++#17");
    request->SetHeaderValue("accept", "application/json");
    std::string body = "{\"filter\":\"";
    // The opening text is 11 bytes and the closing quote and brace are 2, so a request for 256
    // adds 243 fill characters. The comparison guards an unsigned subtraction that would wrap for
    // small sizes: 13 or less adds nothing and gives a 13-byte body.
    body.append(bodyBytes > body.size() + 2 ? bodyBytes - body.size() - 2 : 0, 'x');
    body += "\"}";
    request->AddContentBody(std::make_shared<std::stringstream>(body));
    return request;
}

std::shared_ptr<VexaAuthV4Signer> MakeSigner(VexaAuthV4Signer::PayloadSigningPolicy policy) {
    return std::make_shared<VexaAuthV4Signer>(
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials(
            "AKIDBENCHMARK0000001", "bench-secret-key-000000000000000000000", "bench-session-token-0000000000")),
        "kestrin", "north-1", policy);
}

// Signer and request are built before the loop, so only signing is timed. One request object is
// signed over and over, so from the second pass on it has been signed before.
void BM_V4SignHashedBody(benchmark::State& state) {
    auto signer = MakeSigner(VexaAuthV4Signer::PayloadSigningPolicy::REQUEST_DEPENDENT);
    auto request = TypicalRequest(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A failure marks the run as an error, so its time is not taken for the cost of a
        // signature.
        if (!SignWithDefaults(*signer, *request)) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(request->GetHeaders());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_V4SignHashedBody)->Arg(256)->Arg(4 << 10)->Arg(256 << 10);

void BM_V4SignUnsignedPayload(benchmark::State& state) {
    auto signer = MakeSigner(VexaAuthV4Signer::PayloadSigningPolicy::NEVER);
    // Same body size as the middle case above, so the two times can be compared directly to see
    // what the payload policy costs.
    auto request = TypicalRequest(4 << 10);
    for (auto _ : state) {
        if (!SignWithDefaults(*signer, *request)) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(request->GetHeaders());
    }
}
BENCHMARK(BM_V4SignUnsignedPayload);

void BM_BearerSign(benchmark::State& state) {
    Vexa::Client::VexaAuthBearerSigner signer(std::make_shared<Vexa::Auth::SimpleVexaBearerTokenProvider>(
        Vexa::Auth::VexaBearerToken(std::string(800, 't'))));
    auto request = TypicalRequest(256);
    for (auto _ : state) {
        if (!SignWithDefaults(signer, *request)) state.SkipWithError("signing failed");
        benchmark::DoNotOptimize(request->GetHeaders());
    }
}
BENCHMARK(BM_BearerSign);

}  // namespace

BENCHMARK_MAIN();
