// Service errors end to end: CBOR error bodies mapped through the event-bus table (129 to 140, each
// with its retry word) and then the core's table, and the retry that each word brings about.

#include "CorvaneFixture.h"
#include "ServiceErrors.h"

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/corvanev2/CorvaneV2ErrorMarshaller.h>
#include <vexa/corvanev2/CorvaneV2Errors.h>
#include <vexa/corvanev2/model/PutEventsRequest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Vexa::CorvaneV2;
using namespace Vexa::CorvaneV2::Model;
using CorvaneTest::Cbor;
using CorvaneTest::CorvaneClientTest;
using CorvaneTest::Hex;
using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using VexaTest::Response;

namespace {

// The service's twelve errors, in code order.
const std::vector<VexaTest::MappedNameCase> kServiceErrors{
    {"ConcurrentModificationException", 129, RetryableType::RETRYABLE},
    {"ConflictException", 130, RetryableType::NOT_RETRYABLE},
    {"IdempotentParameterMismatchException", 131, RetryableType::NOT_RETRYABLE},
    {"InternalException", 132, RetryableType::RETRYABLE},
    {"InvalidInputException", 133, RetryableType::NOT_RETRYABLE},
    {"InvalidStateException", 134, RetryableType::NOT_RETRYABLE},
    {"LimitExceededException", 135, RetryableType::RETRYABLE_THROTTLING},
    {"PolicyLengthExceededException", 136, RetryableType::NOT_RETRYABLE},
    {"PublicPolicyException", 137, RetryableType::NOT_RETRYABLE},
    {"ResourceAlreadyExistsException", 138, RetryableType::NOT_RETRYABLE},
    {"ResourceInUseException", 139, RetryableType::NOT_RETRYABLE},
    {"SchemaRegistryUnavailableException", 140, RetryableType::RETRYABLE},
};

// The smallest request these tests need. The answers are prepared on the server beforehand, so the
// content of the request plays no part in which error comes back.
PutEventsRequest Publish() {
    PutEventsRequest request;
    request.SetEventBusKelm("b");
    return request;
}

// Retries every retryable error at once, up to `attempts` attempts, and records the kind of each
// error it was asked about.
class RecordingRetries : public Vexa::Client::RetryStrategy {
public:
    // The limit counts the first sending too: 2 means one call and at most one retry.
    explicit RecordingRetries(long attempts) : m_attempts(attempts) {}
    // Notes the error before deciding, so a question answered with "no" is recorded as well. With
    // a limit of 2, attemptedRetries 0 gives 0 + 1 < 2 and allows a retry of a retryable error,
    // while 1 gives 1 + 1 < 2, which is false and ends the call.
    bool ShouldRetry(const Vexa::Client::VexaError<CoreErrors>& error, long attemptedRetries) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(error.GetRetryableType());
        return error.ShouldRetry() && attemptedRetries + 1 < m_attempts;
    }
    // No waiting, for throttling errors either, so the tests stay fast; the kind of error is
    // checked through the record and not through the delay.
    long CalculateDelayBeforeNextRetry(const Vexa::Client::VexaError<CoreErrors>&, long) const override { return 0; }
    long GetMaxAttempts() const override { return m_attempts; }
    // Returns a copy made under the lock, so the caller can inspect it while the strategy remains
    // in use.
    std::vector<RetryableType> Seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    const long m_attempts;
    // Both are mutable because ShouldRetry() is const in the base class and still has to lock and
    // record.
    mutable std::mutex m_mutex;
    mutable std::vector<RetryableType> m_seen;
};

}  // namespace

// Sends one call per case and checks the whole way from the CBOR body to the client's error,
// including the raw payload kept in it.
TEST_F(CorvaneClientTest, ServiceErrorsMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    std::vector<VexaTest::ErrorBodyCase> cases;
    // All twelve are answered with the same status, 400, so their different codes and retry words
    // can come only from the name.
    for (const auto& c : kServiceErrors) cases.push_back({c.name, 400, c.code, c.retry});
    // Names the service table lacks (case and blanks matter) go to the core's table, or the core
    // guesses from the status.
    cases.push_back({"ThrottlingException", 400, 15, RetryableType::RETRYABLE_THROTTLING});
    cases.push_back({"conflictexception", 409, 27, RetryableType::NOT_RETRYABLE});
    // The trailing blank makes this a name that no table holds. The exact name would give 135 and
    // throttling; here the status 503 leads to code 14 and a plain retryable error.
    cases.push_back({"LimitExceededException ", 503, 14, RetryableType::RETRYABLE});
    // The type carries a namespace before the '#', which must be dropped before the lookup, as the
    // tables hold bare names. "Extra" is a member that the error does not know and must not
    // disturb the reading. The same function builds the answer and the expected payload, so the
    // two cannot drift apart.
    const auto body = [](const VexaTest::ErrorBodyCase& c) {
        return Cbor(std::string(R"({"__type": "vexa.events#)") + c.name + R"(", "message": "it failed", "Extra": [1]})");
    };
    // A fatal failure inside the helper ends only the helper; this wrapper ends the test too, so
    // the count below is not checked after a broken run.
    ASSERT_NO_FATAL_FAILURE(VexaTest::ExpectErrorAnswers(
        signing, cases, [&](const VexaTest::ErrorBodyCase& c) { return Response::Cbor(c.status, body(c)); },
        [&] {
            auto outcome = client->PutEvents(Publish());
            // A failed call must leave its result untouched, with no member marked as set.
            EXPECT_FALSE(outcome.GetResult().FailedEntryCountHasBeenSet());
            return outcome;
        },
        [&](const CorvaneV2Error& error, const VexaTest::ErrorBodyCase& c) {
            EXPECT_EQ(error.GetRequestId(), "req-error");
            // Compared as hex so that a difference between binary bodies can be read in the test
            // output.
            EXPECT_EQ(Hex(error.GetCborPayload()), Hex(body(c)));
        }));
    // Twelve service errors and three others make 15 requests. A single retry of one of the
    // retryable errors would raise the count.
    EXPECT_EQ(Server().RequestCount(), cases.size());  // the test client never retries
    // The table above uses bare numbers; these lines tie the first, one middle and the last of
    // them to the public constants, so a shift in the enumeration is noticed.
    EXPECT_EQ(static_cast<int>(CorvaneV2Errors::CONCURRENT_MODIFICATION), 129);
    EXPECT_EQ(static_cast<int>(CorvaneV2Errors::LIMIT_EXCEEDED), 135);
    EXPECT_EQ(static_cast<int>(CorvaneV2Errors::SCHEMA_REGISTRY_UNAVAILABLE), 140);
}

// Asks the service table directly, without the core behind it. That is why "ThrottlingException"
// is unknown here and gives 100, although the marshaller further down resolves it.
TEST(CorvaneErrorTable, KnownNamesAnswerTheirCodeAndRetryWordAndOthersAnswerUnknown) {
    std::vector<VexaTest::MappedNameCase> cases = kServiceErrors;
    for (const char* other : {"", "ThrottlingException", "conflictException", "ConflictException ", "InternalExceptio"}) {
        cases.push_back({other, 100, RetryableType::NOT_RETRYABLE});
    }
    VexaTest::ExpectMappedNames(CorvaneV2ErrorMapper::GetErrorForName, cases,
                                [](const auto& error) { EXPECT_TRUE(error.GetRequestId().empty()); });
    // The marshaller answers the service's names itself and hands the others to the core.
    const Vexa::Client::CorvaneV2ErrorMarshaller marshaller;
    // The error is typed with the core's enumeration, which has no constant for the service's
    // codes, so the code is compared as a number.
    const auto limit = marshaller.FindErrorByName("LimitExceededException");
    EXPECT_EQ(static_cast<int>(limit.GetErrorType()), 135);
    EXPECT_EQ(limit.GetRetryableType(), RetryableType::RETRYABLE_THROTTLING);
    EXPECT_EQ(marshaller.FindErrorByName("ThrottlingException").GetErrorType(), CoreErrors::THROTTLING);
    EXPECT_EQ(marshaller.FindErrorByName("Nothing").GetErrorType(), CoreErrors::UNKNOWN);
}

// The first request of each case gets the error and a second one, if it is sent, gets a success.
// The number of requests and the outcome therefore both show whether the retry took place.
TEST_F(CorvaneClientTest, RetryWordsDecideWhetherAndHowACallIsSentAgain) {
    struct Case {
        const char* name;
        std::size_t sent;  // with a strategy that allows two attempts
        RetryableType seen;
    };
    for (const auto& c : {Case{"LimitExceededException", 2, RetryableType::RETRYABLE_THROTTLING},
                          Case{"InternalException", 2, RetryableType::RETRYABLE},
                          Case{"SchemaRegistryUnavailableException", 2, RetryableType::RETRYABLE},
                          Case{"ConflictException", 1, RetryableType::NOT_RETRYABLE},
                          Case{"PublicPolicyException", 1, RetryableType::NOT_RETRYABLE}}) {
        SCOPED_TRACE(c.name);
        auto retries = std::make_shared<RecordingRetries>(2);
        // The fixture's own client sends each call once, so each case builds a client from the
        // same configuration with the recording strategy put in.
        auto config = Config();
        config.retryStrategy = retries;
        Vexa::CorvaneV2::CorvaneV2Client client(CorvaneTest::Credentials(), nullptr, config);

        // The server is shared by all cases and its count keeps growing, so each case looks only
        // at the difference.
        const std::size_t before = Server().RequestCount();
        // The queued error is used up by the first request; the answer set on the next line serves
        // what follows. The repeated request has to pass the signature check as well, or it would
        // get a 403 instead of the 200.
        Server().Enqueue(Response::Cbor(400, Cbor(std::string(R"({"__type": ")") + c.name + R"("})")));
        signing.Answer(Response::Cbor(200, Cbor(R"({"FailedEntryCount": 0})")));
        auto outcome = client.PutEvents(Publish());
        EXPECT_EQ(Server().RequestCount() - before, c.sent);
        // Two requests mean that the second brought the success; one means that the error itself
        // is the outcome.
        EXPECT_EQ(outcome.IsSuccess(), c.sent == 2);
        // An error that is never retried is not put to the strategy.
        if (c.seen == RetryableType::NOT_RETRYABLE) {
            EXPECT_TRUE(retries->Seen().empty());
        } else {
            // Fatal, because front() on an empty vector is undefined.
            ASSERT_FALSE(retries->Seen().empty());
            EXPECT_EQ(retries->Seen().front(), c.seen);
        }
    }
}
