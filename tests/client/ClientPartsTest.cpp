// The parts of the client bases that need no exchange: error tables, retry strategy, client
// configuration and request bodies.
#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/CoreErrorsMapper.h>
#include <vexa/core/client/JsonErrorMarshaller.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/client/VexaErrorMarshaller.h>
#include <vexa/core/client/VexaJsonClient.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/telemetry/TelemetryProvider.h>
#include <vexa/core/utils/threading/Executor.h>
#include <vexa/core/client/StreliaWebServiceRequest.h>

#include "ScopedEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using CoreError = Vexa::Client::VexaError<CoreErrors>;

// Builds an error with empty texts from only the parts that the retry strategy is tested on. The
// status needs a second step because this constructor takes none; the default of -1 matches what a
// core error reports when no response set one.
CoreError ErrorOf(CoreErrors type, RetryableType retry, int responseCode = -1) {
    CoreError error(type, "", "", retry);
    error.SetResponseCode(responseCode);
    return error;
}

using VexaTest::ScopedEnvironment;

}  // namespace

// Checks the name table row by row. A miss is not a failure: it gives UNKNOWN and NOT_RETRYABLE,
// so an unlisted name is never retried on the strength of its name.
TEST(CoreErrorsMapper, MapsGenericNamesWithTheirRetryWordsAndNothingElse) {
    struct Case {
        const char* name;
        CoreErrors type;
        RetryableType retry;
    };
    // Several names share one type, so the retry kind is checked beside it. The last four rows are
    // misses: the lookup is exact, so a lower-case spelling or one trailing space is enough to
    // lose the throttling entry, and the empty name behaves like any unlisted one.
    const Case cases[] = {
        {"ThrottlingException", CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING},
        {"Throttling", CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING},
        {"TooManyRequestsException", CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING},
        {"SlowDown", CoreErrors::SLOW_DOWN, RetryableType::RETRYABLE_THROTTLING},
        {"ServiceUnavailable", CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE},
        {"ServiceUnavailableException", CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE},
        {"InternalFailure", CoreErrors::INTERNAL_FAILURE, RetryableType::RETRYABLE},
        {"RequestTimeout", CoreErrors::REQUEST_TIMEOUT, RetryableType::RETRYABLE},
        {"RequestTimeoutException", CoreErrors::REQUEST_TIMEOUT, RetryableType::RETRYABLE},
        {"AccessDeniedException", CoreErrors::ACCESS_DENIED, RetryableType::NOT_RETRYABLE},
        {"ValidationException", CoreErrors::VALIDATION, RetryableType::NOT_RETRYABLE},
        {"ValidationError", CoreErrors::VALIDATION, RetryableType::NOT_RETRYABLE},
        {"ResourceNotFoundException", CoreErrors::RESOURCE_NOT_FOUND, RetryableType::NOT_RETRYABLE},
        {"UnrecognizedClientException", CoreErrors::UNRECOGNIZED_CLIENT, RetryableType::NOT_RETRYABLE},
        {"InvalidSignatureException", CoreErrors::INVALID_SIGNATURE, RetryableType::NOT_RETRYABLE},
        {"SignatureDoesNotMatch", CoreErrors::SIGNATURE_DOES_NOT_MATCH, RetryableType::NOT_RETRYABLE},
        {"ExpiredTokenException", CoreErrors::REQUEST_EXPIRED, RetryableType::NOT_RETRYABLE},
        {"RequestExpired", CoreErrors::REQUEST_EXPIRED, RetryableType::NOT_RETRYABLE},
        {"MissingAuthenticationToken", CoreErrors::MISSING_AUTHENTICATION_TOKEN, RetryableType::NOT_RETRYABLE},
        {"throttlingexception", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
        {"ThrottlingException ", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
        {"ConflictException", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
        {"", CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CoreError error = Vexa::Client::CoreErrorsMapper::GetErrorForName(c.name);
        EXPECT_EQ(error.GetErrorType(), c.type);
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        // The mapper fills in only the type and the retry kind. The looked-up name is not stored
        // and the status stays at -1, so whoever holds the name and the response must add them to
        // the error.
        EXPECT_EQ(error.GetExceptionName(), "");
        EXPECT_EQ(error.GetResponseCode(), -1);
    }
    // A null name is a legal argument and counts as unknown. It stands outside the table because
    // the rows are compared for more than the type.
    EXPECT_EQ(Vexa::Client::CoreErrorsMapper::GetErrorForName(nullptr).GetErrorType(), CoreErrors::UNKNOWN);
}

// Covers the fallback that works from the HTTP status alone. Type and retry kind have to be
// checked separately, since neither follows from the other.
TEST(CoreErrorsMapper, GuessesFromTheStatus) {
    struct Case {
        int status;
        CoreErrors type;
        RetryableType retry;
    };
    // 419 and 440 have no type of their own, yet are retryable. 501 and 597 share
    // SERVICE_UNAVAILABLE with 509 and 599 but are not retried, so a 5xx status alone does not
    // decide it. 302 and 600 lie on either side of the 4xx and 5xx ranges and give the plain
    // unknown error.
    const Case cases[] = {
        {400, CoreErrors::VALIDATION, RetryableType::NOT_RETRYABLE},
        {403, CoreErrors::ACCESS_DENIED, RetryableType::NOT_RETRYABLE},
        {404, CoreErrors::RESOURCE_NOT_FOUND, RetryableType::NOT_RETRYABLE},
        {408, CoreErrors::REQUEST_TIMEOUT, RetryableType::RETRYABLE},
        {419, CoreErrors::UNKNOWN, RetryableType::RETRYABLE},
        {429, CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING},
        {440, CoreErrors::UNKNOWN, RetryableType::RETRYABLE},
        {500, CoreErrors::INTERNAL_FAILURE, RetryableType::RETRYABLE},
        {501, CoreErrors::SERVICE_UNAVAILABLE, RetryableType::NOT_RETRYABLE},
        {509, CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE},
        {597, CoreErrors::SERVICE_UNAVAILABLE, RetryableType::NOT_RETRYABLE},
        {599, CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE},
        {302, CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
        {600, CoreErrors::UNKNOWN, RetryableType::NOT_RETRYABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const CoreError error = Vexa::Client::CoreErrorsMapper::GetErrorForHttpResponseCode(c.status);
        EXPECT_EQ(error.GetErrorType(), c.type);
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        // The client's guess for an answer without a body must give the same type as the mapper
        // for each status here; a change to one that misses the other fails at this line.
        EXPECT_EQ(Vexa::Client::VexaClient::GuessBodylessErrorType(c.status), c.type);
    }
}

// A service may send its error name with a namespace before a '#' and a link after a ':'. Both are
// cut away before the name is stored, while the message passes through as it came.
TEST(VexaErrorMarshaller, TrimsNamespaceAndSuffixAndKeepsTheMessage) {
    // The link holds a second colon, so the cut has to be made at the first one: cutting at the
    // last would leave "ValidationException:http". A lone '#' leaves nothing behind it and gives
    // an empty name.
    const std::pair<const char*, const char*> names[] = {
        {"ValidationException", "ValidationException"},
        {"vexa.things#ValidationException", "ValidationException"},
        {"ValidationException:http://internal.example/doc", "ValidationException"},
        {"vexa.things#ValidationException:http://internal.example/doc", "ValidationException"},
        {"#", ""},
    };
    const Vexa::Client::JsonErrorMarshaller marshaller;
    for (const auto& name : names) {
        SCOPED_TRACE(name.first);
        const CoreError error = marshaller.Marshall(name.first, "the message");
        EXPECT_EQ(error.GetExceptionName(), name.second);
        EXPECT_EQ(error.GetMessage(), "the message");
    }
    // The type is looked up with the trimmed name. As the table matches exactly, a lookup with the
    // namespace still attached would give UNKNOWN.
    EXPECT_EQ(marshaller.Marshall("vexa.things#ValidationException", "").GetErrorType(), CoreErrors::VALIDATION);
    // An error without headers or payload has no region or endpoint to offer, and both extractors
    // answer with empty text.
    EXPECT_EQ(marshaller.ExtractRegion(CoreError()), "");
    EXPECT_EQ(marshaller.ExtractEndpoint(CoreError()), "");
}

// The second argument of ShouldRetry counts the retries already made, not the attempts. With 3
// attempts, counts 0 and 1 still allow another one, which makes the third attempt the last, and
// count 2 is refused.
TEST(StandardRetryStrategy, RetriesRetryableErrorsUpToTheMaximumAttempts) {
    const Vexa::Client::StandardRetryStrategy strategy;
    const CoreError retryable = ErrorOf(CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE, 503);
    EXPECT_EQ(strategy.GetMaxAttempts(), 3);
    EXPECT_TRUE(strategy.ShouldRetry(retryable, 0));
    EXPECT_TRUE(strategy.ShouldRetry(retryable, 1));
    EXPECT_FALSE(strategy.ShouldRetry(retryable, 2));
    // The retry kind decides as well as the count: this error is refused even though no retry has
    // been made yet.
    EXPECT_FALSE(strategy.ShouldRetry(ErrorOf(CoreErrors::VALIDATION, RetryableType::NOT_RETRYABLE, 400), 0));
}

// The bound of a delay is the base doubled once per earlier retry and then capped, and the delay
// itself is drawn at random below it. The options are set here so that the expected bounds follow
// from numbers in the test.
TEST(StandardRetryStrategy, BackoffIsJitteredExponentialCappedAndLargerWhenThrottled) {
    Vexa::Client::StandardRetryOptions options;
    options.baseDelayMs = 10;
    options.throttlingBaseDelayMs = 1000;
    options.maxBackoffMs = 20000;
    const Vexa::Client::StandardRetryStrategy strategy(options);
    const CoreError unavailable = ErrorOf(CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE, 503);
    const CoreError throttled = ErrorOf(CoreErrors::THROTTLING, RetryableType::RETRYABLE_THROTTLING, 400);
    // The kind is plain RETRYABLE here, unlike in the error above, so the larger throttling base
    // has to be chosen from the THROTTLING type or the status 429. The one above carries the
    // throttling kind with status 400.
    const CoreError tooManyRequests = ErrorOf(CoreErrors::THROTTLING, RetryableType::RETRYABLE, 429);

    long largestPlain = 0, largestSecond = 0, largestThrottled = 0, largestTooMany = 0, largestLate = 0;
    // One jittered delay may come out small whatever its bound is, so single draws prove little.
    // The largest of 300 shows both that the bound is kept and that the range above the smaller
    // bound is really used.
    for (int i = 0; i < 300; ++i) {
        largestPlain = std::max(largestPlain, strategy.CalculateDelayBeforeNextRetry(unavailable, 0));
        largestSecond = std::max(largestSecond, strategy.CalculateDelayBeforeNextRetry(unavailable, 1));
        largestThrottled = std::max(largestThrottled, strategy.CalculateDelayBeforeNextRetry(throttled, 0));
        largestTooMany = std::max(largestTooMany, strategy.CalculateDelayBeforeNextRetry(tooManyRequests, 0));
        // A count of 1000 would double the base far past what a long can hold. The cap has to take
        // effect before the arithmetic wraps, which would show as a negative delay.
        const long late = strategy.CalculateDelayBeforeNextRetry(throttled, 1000);
        EXPECT_GE(late, 0);
        largestLate = std::max(largestLate, late);
    }
    // A first retry is bounded by 10 * 2^0 = 10 and a second by 10 * 2^1 = 20. Finding a value
    // above 10 among the second ones shows that the bound has grown.
    EXPECT_LE(largestPlain, 10);
    EXPECT_GT(largestSecond, 10);
    EXPECT_LE(largestSecond, 20);
    // Anything above 20 is out of reach for the plain base at these counts, so the throttling base
    // of 1000 must have been used. The same reasoning serves for the 429 error below.
    EXPECT_GT(largestThrottled, 20);
    EXPECT_LE(largestThrottled, 1000);
    EXPECT_GT(largestTooMany, 20);
    // Above 1000 the delay has grown beyond the first throttled bound; the upper limit is
    // maxBackoffMs and not the doubled base.
    EXPECT_GT(largestLate, 1000);
    EXPECT_LE(largestLate, 20000);
}

// The budget belongs to the strategy object and is shared by the calls made through it, so each
// step below starts from the amount that the previous one left. The order of the lines is part of
// the test.
TEST(StandardRetryStrategy, RetryBudgetChargesRetriesAndRefundsSuccessesUpToFull) {
    Vexa::Client::StandardRetryOptions options;
    options.retryQuota = 20;
    Vexa::Client::StandardRetryStrategy strategy(options);
    const CoreError unavailable = ErrorOf(CoreErrors::SERVICE_UNAVAILABLE, RetryableType::RETRYABLE, 503);
    const CoreError dropped = ErrorOf(CoreErrors::NETWORK_CONNECTION, RetryableType::RETRYABLE);
    // A success that holds a null response is enough here, because the refund depends on whether
    // the outcome succeeded and not on the response in it.
    const Vexa::Client::HttpResponseOutcome success(std::shared_ptr<Vexa::Http::HttpResponse>{});
    const Vexa::Client::HttpResponseOutcome failure(unavailable);

    // A dropped connection costs 10 and a service error costs 5. From 20 the budget goes to 10,
    // then 5, then 0.
    EXPECT_TRUE(strategy.AcquireRetryQuota(dropped));
    EXPECT_EQ(strategy.GetRetryQuota(), 10);
    EXPECT_TRUE(strategy.AcquireRetryQuota(unavailable));
    EXPECT_TRUE(strategy.AcquireRetryQuota(unavailable));
    EXPECT_EQ(strategy.GetRetryQuota(), 0);
    // A retry that cannot be paid for is refused and charges nothing, so the budget stays at 0 and
    // does not go negative.
    EXPECT_FALSE(strategy.AcquireRetryQuota(unavailable));
    EXPECT_EQ(strategy.GetRetryQuota(), 0);

    // Failures refund nothing, in the form for a first attempt as well as in the one that names
    // the error that was retried.
    strategy.RequestBookkeeping(failure);
    strategy.RequestBookkeeping(failure, unavailable);
    EXPECT_EQ(strategy.GetRetryQuota(), 0);
    // Success without a retry gives back 1. Success after a retry gives back what the retried
    // error had cost, here 10 for the dropped connection, which brings the budget to 11.
    strategy.RequestBookkeeping(success);
    EXPECT_EQ(strategy.GetRetryQuota(), 1);
    strategy.RequestBookkeeping(success, dropped);
    EXPECT_EQ(strategy.GetRetryQuota(), 11);
    // Five refunds of 5 would lift 11 to 36, but the budget stops at the configured 20.
    for (int i = 0; i < 5; ++i) strategy.RequestBookkeeping(success, unavailable);
    EXPECT_EQ(strategy.GetRetryQuota(), 20);
}

TEST(ClientConfiguration, DefaultConfigurationIsUsableAsItIs) {
    // The region is read from the environment, so a VEXA_REGION set on the machine that runs the
    // tests could otherwise replace the expected "north-1".
    const ScopedEnvironment noRegion("VEXA_REGION", nullptr);
    const Vexa::Client::ClientConfiguration configuration;

    EXPECT_EQ(configuration.region, "north-1");
    ASSERT_NE(configuration.retryStrategy, nullptr);
    EXPECT_EQ(configuration.retryStrategy->GetMaxAttempts(), 3);
    ASSERT_NE(configuration.telemetryProvider, nullptr);
    EXPECT_NE(configuration.telemetryProvider->getTracer("Things", {}), nullptr);
    EXPECT_NE(configuration.telemetryProvider->getMeter("Things", {}), nullptr);
    // The executor and the HTTP client start out null, unlike the retry strategy and the telemetry
    // provider. Code that takes a default configuration must be ready to create them.
    EXPECT_EQ(configuration.executor, nullptr);
    EXPECT_EQ(configuration.httpClient, nullptr);
    ASSERT_TRUE(configuration.configFactories.executorCreateFn);
    EXPECT_NE(configuration.configFactories.executorCreateFn(), nullptr);
    ASSERT_TRUE(configuration.configFactories.retryStrategyCreateFn);
    // The factory makes a strategy of its own and does not hand out the one that the configuration
    // already holds.
    EXPECT_NE(configuration.configFactories.retryStrategyCreateFn(), configuration.retryStrategy);

    // The variable is read when a configuration is constructed, so only those built from here on
    // see "east-9". This guard is declared after noRegion and therefore ends before it, which
    // undoes the two settings in reverse order.
    const ScopedEnvironment region("VEXA_REGION", "east-9");
    EXPECT_EQ(Vexa::Client::ClientConfiguration().region, "east-9");
    const Vexa::Client::ClientConfiguration profiled("ops", true);
    EXPECT_EQ(profiled.credentialProviderConfig.profile, "ops");
    EXPECT_TRUE(profiled.credentialProviderConfig.disableImds);
    // Resolving completes the credential settings with the region of the surrounding configuration
    // and keeps the profile that was given.
    const auto resolved = profiled.ResolveCredentialProviderConfig();
    EXPECT_EQ(resolved.profile, "ops");
    EXPECT_EQ(resolved.region, "east-9");
}

// Separates what a copy shares by pointer, such as the executor, from what it owns by value, such
// as its texts and lists.
TEST(ClientConfiguration, CopySharesTheSharedObjectsAndOwnsItsTexts) {
    // The original lives on the heap so that it can be destroyed halfway through, while the copy
    // is still in use.
    auto original = std::make_unique<Vexa::Client::ClientConfiguration>();
    // The executor is null by default. Without this line the comparison of the two executors would
    // hold for a pair of null pointers and prove nothing.
    original->executor = original->configFactories.executorCreateFn();
    original->endpointOverride = "https://things.example";
    original->nonProxyHosts = Vexa::Utils::Array<std::string>(2);
    original->nonProxyHosts[0] = "localhost";
    original->nonProxyHosts[1] = "127.0.0.1";
    original->retryableErrorNames = {"Slow"};
    original->credentialProviderConfig.profile = "ops";
    int made = 0;
    // Replaced only after the executor above was made, so the counter sees nothing but the call
    // through the copy. A count of 1 shows that the copy took over this callable and not the
    // default one.
    original->configFactories.executorCreateFn = [&made] {
        ++made;
        return std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    };

    const Vexa::Client::GenericClientConfiguration copy(*original);
    EXPECT_EQ(copy.executor, original->executor);
    EXPECT_EQ(copy.retryStrategy, original->retryStrategy);
    EXPECT_EQ(copy.telemetryProvider, original->telemetryProvider);
    copy.configFactories.executorCreateFn();
    EXPECT_EQ(made, 1);

    // Keeps a handle for the last comparison, which comes after the original is gone.
    const auto sharedExecutor = original->executor;
    // Each owned value is changed before the original is destroyed, so a text or array that was
    // still shared would show the new content in the copy.
    original->endpointOverride = "https://elsewhere.example";
    original->nonProxyHosts[0] = "changed";
    original->retryableErrorNames.clear();
    original->credentialProviderConfig.profile = "other";
    original.reset();

    EXPECT_EQ(copy.endpointOverride, "https://things.example");
    ASSERT_EQ(copy.nonProxyHosts.GetLength(), 2u);
    EXPECT_EQ(copy.nonProxyHosts[0], "localhost");
    EXPECT_EQ(copy.retryableErrorNames.size(), 1u);
    EXPECT_EQ(copy.credentialProviderConfig.profile, "ops");
    EXPECT_EQ(copy.executor, sharedExecutor);
}

namespace {

// The least a signer can be: it accepts the request and leaves it untouched. The using-declaration
// keeps the base's other SignRequest overloads visible, which the override would otherwise hide.
class StampSigner : public Vexa::Client::VexaAuthSigner {
public:
    const char* GetName() const override { return "Stamp"; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(Vexa::Http::HttpRequest&, const char*, const char*, bool) const override { return true; }
};

}  // namespace

// A client takes each part from a handle in the configuration or, where that is null, from a
// factory. Comparing pointers shows which object it took, which comparing behaviour would not.
TEST(VexaClient, TakesItsPartsFromTheConfigurationOrItsFactories) {
    const auto signer = std::make_shared<StampSigner>();
    const auto marshaller = std::make_shared<Vexa::Client::JsonErrorMarshaller>();

    Vexa::Client::ClientConfiguration given;
    given.httpClient = Vexa::Http::CreateHttpClient(given);
    const Vexa::Client::VexaJsonClient fromHandles(given, signer, marshaller);
    EXPECT_EQ(fromHandles.GetHttpClient(), given.httpClient);
    EXPECT_EQ(fromHandles.GetRetryStrategy(), given.retryStrategy);
    EXPECT_EQ(fromHandles.GetTelemetryProvider(), given.telemetryProvider);
    EXPECT_EQ(fromHandles.GetErrorMarshaller(), marshaller);
    EXPECT_EQ(fromHandles.GetSignerByName("Stamp"), signer);
    // The null signer is there although only the Stamp signer was passed in. A name that is not
    // registered gives a null pointer, so callers have to check the result.
    EXPECT_NE(fromHandles.GetSignerByName(Vexa::Auth::NULL_SIGNER), nullptr);
    EXPECT_EQ(fromHandles.GetSignerByName("Other"), nullptr);

    Vexa::Client::ClientConfiguration factories;
    // A default configuration already holds these two, so the handles are dropped to make the
    // client turn to the factories.
    factories.retryStrategy.reset();
    factories.telemetryProvider.reset();
    const auto strategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    const auto httpClient = Vexa::Http::CreateHttpClient(factories);
    // The lambdas return the same local object at each call, so its address identifies it. They
    // capture by reference and may be called only while those locals live.
    factories.configFactories.retryStrategyCreateFn = [&] { return strategy; };
    factories.configFactories.httpClientCreateFn = [&] { return httpClient; };
    const Vexa::Client::VexaJsonClient fromFactories(factories, signer, marshaller);
    EXPECT_EQ(fromFactories.GetRetryStrategy(), strategy);
    EXPECT_EQ(fromFactories.GetHttpClient(), httpClient);
    EXPECT_NE(fromFactories.GetTelemetryProvider(), nullptr);

    // Without a handle or a factory the client makes its own HTTP client and holds it alone.
    const Vexa::Client::VexaJsonClient own(Vexa::Client::ClientConfiguration(), signer, marshaller);
    ASSERT_NE(own.GetHttpClient(), nullptr);
    // A count of 1 means that the client is the only owner. It also depends on GetHttpClient
    // handing out a reference, since a returned copy would be a second owner for the length of the
    // expression.
    EXPECT_EQ(own.GetHttpClient().use_count(), 1);
}

namespace {

// Hands its payload to the base unchanged, so the tests see only what GetBody makes of it.
class PayloadRequest : public Vexa::StreliaSerializableWebServiceRequest {
public:
    explicit PayloadRequest(std::string payload) : m_payload(std::move(payload)) {}
    const char* GetServiceRequestName() const override { return "PutThing"; }
    std::string SerializePayload() const override { return m_payload; }
    Vexa::HeaderValueCollection GetHeaders() const override { return {}; }

private:
    std::string m_payload;
};

// The headers member is public so that a test can change them between two GetHeaders calls on the
// same request.
class UploadRequest : public Vexa::StreliaStreamingWebServiceRequest {
public:
    const char* GetServiceRequestName() const override { return "Upload"; }
    Vexa::HeaderValueCollection GetRequestSpecificHeaders() const override { return own; }
    Vexa::HeaderValueCollection own;
};

}  // namespace

TEST(RequestBases, SerializedBodyKeepsEveryByteAndEmptyTextMeansNoBody) {
    EXPECT_EQ(PayloadRequest("").GetBody(), nullptr);
    // The length is passed because the text contains zero bytes; without it the string would end
    // before the first of them. The body must carry all 4 bytes.
    const std::string bytes("\xa1\x00\xff\x00", 4);
    const auto body = PayloadRequest(bytes).GetBody();
    ASSERT_NE(body, nullptr);
    std::ostringstream read;
    read << body->rdbuf();
    EXPECT_EQ(read.str(), bytes);
}

// The same request is used throughout, so a content type set earlier is still in place when a
// later step replaces the request's own headers.
TEST(RequestBases, StreamingHeadersAddTheContentTypeUnlessPresent) {
    UploadRequest request;
    request.own = {{"accept", "image/png"}};
    // With no content type set, the header is added with an empty value and not left out.
    EXPECT_EQ(request.GetHeaders(), (Vexa::HeaderValueCollection{{"accept", "image/png"}, {"content-type", ""}}));
    request.SetContentType("application/octet-stream");
    EXPECT_EQ(request.GetHeaders().at("content-type"), "application/octet-stream");
    // The value set through SetContentType is still "application/octet-stream" here, yet the
    // request's own header wins because the base adds one only where none is present.
    request.own = {{"content-type", "text/plain"}};
    EXPECT_EQ(request.GetHeaders().at("content-type"), "text/plain");
    EXPECT_TRUE(request.IsStreaming());
}
