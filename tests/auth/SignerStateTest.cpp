// The signer keeps state between signatures: the HMAC states of the latest signing key, and the
// storage each thread writes a signature's texts into. These tests sign in the orders that could
// let that state leak from one signature into another, and check every result with the verifier.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/auth/VexaCredentialsProviderChain.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/DateTime.h>

#include "RecordingLogSystem.h"
#include "SignatureVerifier.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using Vexa::Auth::VexaCredentials;
using Vexa::Client::SignWithDefaults;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpMethod;
using Vexa::Http::HttpRequest;
using Vexa::Http::URI;
using Vexa::Utils::DateFormat;
using Vexa::Utils::DateTime;

namespace {

constexpr char kStateAccessKeyId[] = "AKIDSTATE";
constexpr char kStateSecretKey[] = "state-secret-key-0123456789";
constexpr char kService[] = "kestrin";

HttpRequest Get(const std::string& uri) {
    HttpRequest request{URI(uri), HttpMethod::HTTP_GET};
    request.SetHeaderValue("x-vexa-api-version", "2022-07-26");
    return request;
}

VexaTest::VerificationResult VerifyState(const HttpRequest& request, const std::string& secretKey,
                                    const std::string& region, const std::string& accessKeyId = kStateAccessKeyId) {
    VexaTest::ReceivedRequest received;
    received.method = Vexa::Http::HttpMethodMapper::GetNameForHttpMethod(request.GetMethod());
    received.target = request.GetUri().GetURLEncodedPath() + request.GetUri().GetQueryString();
    received.headers = request.GetHeaders();
    return VexaTest::SignatureVerifier(accessKeyId, secretKey, region, kService).Verify(received);
}

struct SwitchableProvider : Vexa::Auth::VexaCredentialsProvider {
    VexaCredentials GetVexaCredentials() override { return current; }
    VexaCredentials current{kStateAccessKeyId, kStateSecretKey};
};

std::shared_ptr<VexaAuthV4Signer> SignerWith(const VexaCredentials& credentials, const std::string& region) {
    return std::make_shared<VexaAuthV4Signer>(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(credentials),
                                              kService, region);
}

}  // namespace

// One signer through changes of day, region and secret, and back: each signature equals the one a
// fresh signer gives and verifies under the key of its own scope.
TEST(VexaAuthV4SignerState, KeptSigningKeyFollowsTheDayTheRegionAndTheSecret) {
    const struct {
        const char* time;
        const char* region;  // "" for the signer's own
        const char* secret;
    } steps[] = {
        {"2024-03-05T06:07:08Z", "", kStateSecretKey},
        {"2024-03-05T23:59:59Z", "", kStateSecretKey},
        {"2024-03-06T00:00:00Z", "", kStateSecretKey},
        {"2024-03-05T06:07:08Z", "", kStateSecretKey},
        {"2024-03-05T06:07:08Z", "south-2", kStateSecretKey},
        {"2024-03-05T06:07:08Z", "", "rotated-secret"},
        {"2024-03-05T06:07:08Z", "", "rotated-secreT"},  // same length, last byte differs
        {"2024-03-05T06:07:08Z", "", kStateSecretKey},
        {"1999-12-31T23:59:59Z", "", kStateSecretKey},
    };
    auto provider = std::make_shared<SwitchableProvider>();
    VexaAuthV4Signer signer(provider, kService, "north-1");
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.time) + " " + step.region + " " + step.secret);
        const DateTime when(step.time, DateFormat::ISO_8601);
        const std::string region = *step.region ? step.region : "north-1";
        provider->current = VexaCredentials(kStateAccessKeyId, step.secret);

        HttpRequest kept = Get("https://kestrin.example.com/environments/env-1?b=2&a=1");
        ASSERT_TRUE(signer.SignRequestAt(kept, when, step.region, nullptr, true));
        HttpRequest fresh = Get("https://kestrin.example.com/environments/env-1?b=2&a=1");
        ASSERT_TRUE(SignerWith(provider->current, "north-1")->SignRequestAt(fresh, when, step.region, nullptr, true));

        EXPECT_EQ(kept.GetHeaderValue("authorization"), fresh.GetHeaderValue("authorization"));
        const auto result = VerifyState(kept, step.secret, region);
        EXPECT_TRUE(result.valid) << result.reason;
    }
}

// The canonical query is sorted by the encoded texts ("%5B" sorts before "A", though "[" follows
// it), then by value; header values lose outer white space and fold inner runs.
TEST(VexaAuthV4SignerState, QueryAndHeaderValuesTakeTheirCanonicalForm) {
    const struct {
        const char* uri;
        const char* headerValue;
    } cases[] = {
        {"https://svc.example.com/p?A=1&%5B=2", "plain"},
        {"https://svc.example.com/p?k=b&k=a&k=%5B&k=A&k=", "  lead and trail  "},
        {"https://svc.example.com/p?%C3%A9=1&z=2&Z=3&~=4&-=5", "inner \t\t runs   folded"},
        {"https://svc.example.com/%5Bx%5D/%C3%A9/?q=%20", "\t"},
        {"https://svc.example.com/?only=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        HttpRequest request = Get(c.uri);
        ASSERT_TRUE(request.SetHeaderValue("x-vexa-meta", c.headerValue));
        ASSERT_TRUE(SignWithDefaults(*SignerWith(VexaCredentials(kStateAccessKeyId, kStateSecretKey), "north-1"), request));
        const auto result = VerifyState(request, kStateSecretKey, "north-1");
        EXPECT_TRUE(result.valid) << result.reason << "\n" << result.canonicalRequest;
    }
}

// Threads share one signer, each signing for its own region and day, so that the kept key changes
// under them all the time; every signature must still be the thread's own.
TEST(VexaAuthV4SignerState, ThreadsSharingOneSignerEachGetTheirOwnSignature) {
    const auto signer = SignerWith(VexaCredentials(kStateAccessKeyId, kStateSecretKey, "shared-session-token"), "north-1");
    const DateTime base("2024-03-05T06:07:08Z", DateFormat::ISO_8601);
    constexpr int kThreads = 4;
    constexpr int kSignatures = 40;
    std::atomic<int> invalid{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string region = "region-" + std::to_string(t);
            for (int i = 0; i < kSignatures; ++i) {
                HttpRequest request = Get("https://svc.example.com/t" + std::to_string(t) + "?i=" + std::to_string(i));
                const DateTime when = base + std::chrono::hours(24 * (t + i % 3));
                if (!signer->SignRequestAt(request, when, region.c_str(), nullptr, true) ||
                    !VerifyState(request, kStateSecretKey, region).valid ||
                    request.GetHeaderValue("x-vexa-security-token") != "shared-session-token")
                    ++invalid;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(invalid.load(), 0);
}

// A log system that signs a request of its own while the signer logs at debug level (as one that
// ships its lines to a signed service might): both signatures must come out whole.
TEST(VexaAuthV4SignerState, SigningInsideTheSignersOwnLoggingLeavesBothSignaturesWhole) {
    class SigningLog : public VexaTest::RecordingLogSystem {
    public:
        SigningLog() : RecordingLogSystem(Vexa::Utils::Logging::LogLevel::Debug) {}
        void vaLog(Vexa::Utils::Logging::LogLevel level, const char* tag, const char* format, va_list args) override {
            RecordingLogSystem::vaLog(level, tag, format, args);
            if (inner || !Contains("String to sign")) return;
            inner = std::make_unique<HttpRequest>(Get("https://logs.example.com/lines?stream=signer"));
            innerSigned = SignWithDefaults(
                *SignerWith(VexaCredentials("AKIDLOGS", "log-secret", "log-session-token"), "north-1"), *inner);
        }
        std::unique_ptr<HttpRequest> inner;
        bool innerSigned = false;
    };
    auto log = std::make_shared<SigningLog>();
    Vexa::Utils::Logging::InitializeLogging(log);

    HttpRequest outer = Get("https://svc.example.com/outer?x=1");
    const bool outerSigned =
        SignWithDefaults(*SignerWith(VexaCredentials(kStateAccessKeyId, kStateSecretKey, "outer-session-token"), "west-3"),
                         outer);
    Vexa::Utils::Logging::ShutdownLogging();

    ASSERT_TRUE(outerSigned);
    ASSERT_TRUE(log->inner && log->innerSigned);
    const auto outerResult = VerifyState(outer, kStateSecretKey, "west-3");
    EXPECT_TRUE(outerResult.valid) << outerResult.reason;
    EXPECT_EQ(outer.GetHeaderValue("x-vexa-security-token"), "outer-session-token");
    const auto innerResult = VerifyState(*log->inner, "log-secret", "north-1", "AKIDLOGS");
    EXPECT_TRUE(innerResult.valid) << innerResult.reason;
    EXPECT_EQ(log->inner->GetHeaderValue("x-vexa-security-token"), "log-session-token");
}

namespace {

// Providers derived from the built-in ones that answer other credentials from GetVexaCredentials()
// alone: the signer must sign with what that function answers, not with the base class's own.
struct RotatedSimpleProvider : Vexa::Auth::SimpleVexaCredentialsProvider {
    RotatedSimpleProvider() : SimpleVexaCredentialsProvider(VexaCredentials("AKIDSTALE", "stale-secret")) {}
    VexaCredentials GetVexaCredentials() override { return VexaCredentials(kStateAccessKeyId, "rotated-secret"); }
};

struct RotatedEnvironmentProvider : Vexa::Auth::EnvironmentVexaCredentialsProvider {
    VexaCredentials GetVexaCredentials() override { return VexaCredentials(kStateAccessKeyId, "rotated-secret"); }
};

struct RotatedChain : Vexa::Auth::VexaCredentialsProviderChain {
    VexaCredentials GetVexaCredentials() override { return VexaCredentials(kStateAccessKeyId, "rotated-secret"); }
};

}  // namespace

TEST(VexaAuthV4SignerState, ProvidersDerivedFromTheBuiltInOnesAreAskedThroughGetVexaCredentials) {
    const std::vector<std::shared_ptr<Vexa::Auth::VexaCredentialsProvider>> providers = {
        std::make_shared<RotatedSimpleProvider>(), std::make_shared<RotatedEnvironmentProvider>(),
        std::make_shared<RotatedChain>()};
    for (const auto& provider : providers) {
        VexaAuthV4Signer signer(provider, kService, "north-1");
        HttpRequest request = Get("https://kestrin.north-1.example/v1/derived");
        ASSERT_TRUE(SignWithDefaults(signer, request));
        const auto result = VerifyState(request, "rotated-secret", "north-1");
        EXPECT_TRUE(result.valid) << typeid(*provider).name() << ": " << result.reason;
    }
}
