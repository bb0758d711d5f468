// Service errors: the four Quarrix error names map to their own codes (one retryable), every other
// name goes to the core table, and the host can decode the six modelled error structures.

#include "QuarrixFixture.h"

#include <vexa/quarrix/QuarrixErrorMarshaller.h>
#include <vexa/quarrix/model/ConflictException.h>
#include <vexa/quarrix/model/ListRulesRequest.h>
#include <vexa/quarrix/model/ResourceNotFoundException.h>
#include <vexa/quarrix/model/ServiceQuotaExceededException.h>
#include <vexa/quarrix/model/ServiceUnavailableException.h>
#include <vexa/quarrix/model/ThrottlingException.h>
#include <vexa/quarrix/model/ValidationException.h>

#include <functional>
#include <string>
#include <vector>

using namespace Vexa::Quarrix;
using namespace Vexa::Quarrix::Model;
using QuarrixTest::QuarrixClientTest;
using QuarrixTest::Written;
using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using VexaTest::Response;

// Each row queues one error answer and makes one call, so answers and calls pair up in order.
// ListRules carries every row because a bare ListRulesRequest has no required member, and the call
// therefore reaches the server and gets the queued error back.
TEST_F(QuarrixClientTest, ErrorBodiesMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    // The status is both what the server sends and what GetResponseCode must return. The code is a
    // plain int so that one column can hold values of two enumerations, the service's own numbers
    // and the CoreErrors values.
    struct Case {
        const char* name;
        int status;
        int code;
        RetryableType retry;
    };
    const std::vector<Case> cases{
        {"ConflictException", 409, 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 500, 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 402, 131, RetryableType::NOT_RETRYABLE},
        {"TagPolicyViolationException", 400, 132, RetryableType::NOT_RETRYABLE},
        // Not in the service table: the core's answers.
        {"ValidationException", 400, static_cast<int>(CoreErrors::VALIDATION), RetryableType::NOT_RETRYABLE},
        {"ThrottlingException", 400, static_cast<int>(CoreErrors::THROTTLING), RetryableType::RETRYABLE_THROTTLING},
        {"ResourceNotFoundException", 404, static_cast<int>(CoreErrors::RESOURCE_NOT_FOUND), RetryableType::NOT_RETRYABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw literals are glued around the name: the first row's body is
        // {"__type":"ConflictException","message":"it failed"}. The error name travels in the body
        // here, while the request id comes from a header.
        Server().Enqueue(Response::Json(c.status, std::string(R"({"__type":")") + c.name + R"(","message":"it failed"})")
                             .WithHeader("x-zelq-requestid", "req-error"));
        auto outcome = client->ListRules(ListRulesRequest());
        // A row that unexpectedly succeeds ends the test here, before GetError is read from an
        // outcome that holds no error.
        ASSERT_FALSE(outcome.IsSuccess());
        const QuarrixError& error = outcome.GetError();
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.code);
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        EXPECT_EQ(error.GetExceptionName(), c.name);
        EXPECT_EQ(error.GetMessage(), "it failed");
        EXPECT_EQ(error.GetResponseCode(), c.status);
        EXPECT_EQ(error.GetRequestId(), "req-error");
    }
    // Seven rows must give seven requests. The InternalServerException and ThrottlingException
    // rows are marked retryable, so a retrying client would push the count above the number of
    // rows and take answers queued for later rows.
    EXPECT_EQ(Server().RequestCount(), cases.size());  // no retries with the test's strategy
    // The loop compares bare integers, so this line ties the enumerator itself to 132.
    EXPECT_EQ(QuarrixErrors::TAG_POLICY_VIOLATION, static_cast<QuarrixErrors>(132));
}

// Calls the mapper directly, without a client or a response. Names outside the service table come
// back as 100 and not retryable, even ThrottlingException, which the core table would mark
// retryable. The lookup is case-sensitive: "tagPolicyViolationException" misses the entry that
// "TagPolicyViolationException" hits.
TEST(QuarrixErrors, MapperAnswersOnlyTypeAndRetryWord) {
    const struct {
        const char* name;
        int code;
        RetryableType retry;
    } cases[] = {
        {"ConflictException", 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 131, RetryableType::NOT_RETRYABLE},
        {"TagPolicyViolationException", 132, RetryableType::NOT_RETRYABLE},
        {"ThrottlingException", 100, RetryableType::NOT_RETRYABLE},
        {"ValidationException", 100, RetryableType::NOT_RETRYABLE},
        {"tagPolicyViolationException", 100, RetryableType::NOT_RETRYABLE},
        {"", 100, RetryableType::NOT_RETRYABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = QuarrixErrorMapper::GetErrorForName(c.name);
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.code);
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        // The mapper knows a name's type and retry word but nothing of a response, so name and
        // message stay empty and the response code stays -1. In the client test above, the same
        // fields are filled from the answer.
        EXPECT_EQ(error.GetExceptionName(), "");
        EXPECT_EQ(error.GetMessage(), "");
        EXPECT_EQ(error.GetResponseCode(), -1);
    }

    // The marshaller joins both tables. ThrottlingException gave 100 from the mapper above but
    // gives THROTTLING here, so a miss in the service table must lead on to the core table instead
    // of ending the search.
    const Vexa::Client::QuarrixErrorMarshaller marshaller;
    EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("TagPolicyViolationException").GetErrorType()), 132);
    EXPECT_TRUE(marshaller.FindErrorByName("InternalServerException").ShouldRetry());
    EXPECT_EQ(marshaller.FindErrorByName("ThrottlingException").GetErrorType(), CoreErrors::THROTTLING);
    EXPECT_EQ(marshaller.FindErrorByName("ValidationException").GetErrorType(), CoreErrors::VALIDATION);
}

// Each modelled structure decodes from the error's JSON body, reads exactly its keys and writes
// back its set members in its own order.
TEST_F(QuarrixClientTest, SixModelledErrorsDecodeFromTheJsonBody) {
    auto client = MakeClient();
    // GetModeledError takes the structure as a template argument, which a loop over rows cannot
    // vary. Each row therefore carries its own function that decodes to the right type and writes
    // the result back as text.
    struct Case {
        const char* name;
        int status;
        std::string body;     // members as the server sends them (plus keys the structure ignores)
        std::string written;  // what the decoded structure writes back
        std::function<std::string(const QuarrixError&)> decode;
    };
    // The first row shows the three things compared: the body gives resourceType, message,
    // resourceId and extra, and the written form is message, resourceId, resourceType. The key
    // order is the structure's own, and the unknown "extra" is gone.
    const std::vector<Case> cases{
        {"ConflictException", 409, R"({"resourceType":"RULE","message":"busy","resourceId":"r-1","extra":2})",
         R"({"message":"busy","resourceId":"r-1","resourceType":"RULE"})",
         [](const QuarrixError& e) { return Written(e.GetModeledError<ConflictException>()); }},
        {"ResourceNotFoundException", 404, R"({"message":"gone","resourceId":"p-9"})", R"({"message":"gone","resourceId":"p-9"})",
         [](const QuarrixError& e) { return Written(e.GetModeledError<ResourceNotFoundException>()); }},
        {"ServiceQuotaExceededException", 402,
         R"({"message":"many","quotaCode":"Q","serviceCode":"quarrix","resourceId":"x","resourceType":"SCOPE"})",
         R"({"message":"many","quotaCode":"Q","serviceCode":"quarrix","resourceId":"x","resourceType":"SCOPE"})",
         [](const QuarrixError& e) { return Written(e.GetModeledError<ServiceQuotaExceededException>()); }},
        {"ServiceUnavailableException", 503, R"({"retryAfterSeconds":12})", R"({"retryAfterSeconds":12})",
         [](const QuarrixError& e) { return Written(e.GetModeledError<ServiceUnavailableException>()); }},
        {"ThrottlingException", 429, R"({"message":"slow down","retryAfterSeconds":30})",
         R"({"message":"slow down","retryAfterSeconds":30})",
         [](const QuarrixError& e) { return Written(e.GetModeledError<ThrottlingException>()); }},
        {"ValidationException", 400,
         R"({"message":"bad","reason":"FIELD_VALIDATION_FAILED","fieldList":[{"name":"priority","message":"low"},{"name":"n2"}]})",
         R"({"message":"bad","reason":"FIELD_VALIDATION_FAILED","fieldList":[{"name":"priority","message":"low"},{"name":"n2"}]})",
         [](const QuarrixError& e) { return Written(e.GetModeledError<ValidationException>()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Here the error name travels in a header, so the body holds nothing but the members under
        // test. The earlier test and the cases after this loop use the "__type" key instead, which
        // covers both ways of naming an error.
        Server().Enqueue(Response::Json(c.status, c.body).WithHeader("x-zelq-errortype", c.name));
        auto outcome = client->ListRules(ListRulesRequest());
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetExceptionName(), c.name);
        EXPECT_EQ(c.decode(outcome.GetError()), c.written);
    }

    // Typed members, an empty list and a reason outside the model.
    Server().Enqueue(Response::Json(400, R"({"__type":"ValidationException","reason":"ACCOUNT_NOT_ONBOARDED","fieldList":[]})"));
    // This answer names its error through "__type" in the body. That key must not show up as a
    // member when the structure is written back below.
    auto invalid = client->ListRules(ListRulesRequest());
    ASSERT_FALSE(invalid.IsSuccess());
    const auto validation = invalid.GetError().GetModeledError<ValidationException>();
    EXPECT_EQ(validation.GetReason(), ValidationExceptionReason::ACCOUNT_NOT_ONBOARDED);
    EXPECT_TRUE(validation.FieldListHasBeenSet());
    EXPECT_TRUE(validation.GetFieldList().empty());
    EXPECT_FALSE(validation.MessageHasBeenSet());
    EXPECT_EQ(Written(validation), R"({"reason":"ACCOUNT_NOT_ONBOARDED","fieldList":[]})");
    // Reads the structure without a client. A reason the enumeration does not list still has to
    // keep its text from reading to writing.
    const auto other = QuarrixTest::ReadFrom<ValidationException>(R"({"reason":"QUOTA_REASON"})");
    EXPECT_EQ(Written(other), R"({"reason":"QUOTA_REASON"})");

    Server().Enqueue(Response::Json(429, R"({"__type":"ThrottlingException","retryAfterSeconds":30})"));
    auto throttled = client->ListRules(ListRulesRequest());
    ASSERT_FALSE(throttled.IsSuccess());
    const auto throttling = throttled.GetError().GetModeledError<ThrottlingException>();
    EXPECT_EQ(throttling.GetRetryAfterSeconds(), 30);
    // The body has no message key, so the flag must stay false although the other member was read.
    EXPECT_FALSE(throttling.MessageHasBeenSet());

    // Without a JSON body nothing is set.
    Server().Enqueue(Response::Empty(409));
    auto bodyless = client->ListRules(ListRulesRequest());
    ASSERT_FALSE(bodyless.IsSuccess());
    // The caller picks the structure, and nothing checks it against the error received: the same
    // bodyless 409 decodes as two unrelated types, and both write back as an empty object.
    EXPECT_EQ(Written(bodyless.GetError().GetModeledError<ConflictException>()), "{}");
    EXPECT_EQ(Written(bodyless.GetError().GetModeledError<ServiceUnavailableException>()), "{}");
}
