// Service errors: the three QuendelWeb error names map to 129-131 (one retryable), every other
// name goes to the core table, and the host decodes the four modelled error structures, two of
// which have no service error value.

#include "QuendelWebFixture.h"
#include "ServiceErrors.h"

#include <vexa/quendelweb/QuendelWebErrorMarshaller.h>
#include <vexa/quendelweb/model/ConflictException.h>
#include <vexa/quendelweb/model/ListTagsRequest.h>
#include <vexa/quendelweb/model/ResourceNotFoundException.h>
#include <vexa/quendelweb/model/ServiceQuotaExceededException.h>
#include <vexa/quendelweb/model/ThrottlingException.h>

#include <string>
#include <vector>

using namespace Vexa::QuendelWeb;
using namespace Vexa::QuendelWeb::Model;
using QuendelWebTest::QuendelWebClientTest;
using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using VexaTest::Response;

namespace {

// Queues the answer first, because the call blocks until it has a response. One queued answer per
// call is enough only while the client does not retry. The resource is an arbitrary value; the
// callers look at nothing but the returned error.
QuendelWebError Fail(Vexa::QuendelWeb::QuendelWebClient& client, VexaTest::LocalHttpServer& server, Response answer) {
    server.Enqueue(std::move(answer));
    return VexaTest::ErrorOf(client.ListTags(ListTagsRequest().WithResource("kelm:r")));
}

}  // namespace

// Each row gives the error name, the HTTP status, the expected numeric type and the retry word.
// Numbers are used because the two tables have different enumerations: 129 to 131 come from the
// service, the rest from the core.
TEST_F(QuendelWebClientTest, ErrorBodiesMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    const std::vector<VexaTest::ErrorBodyCase> cases{
        {"ConflictException", 409, 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 500, 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 402, 131, RetryableType::NOT_RETRYABLE},
        // Modelled structures without a service value: the core's answers.
        {"ThrottlingException", 429, static_cast<int>(CoreErrors::THROTTLING), RetryableType::RETRYABLE_THROTTLING},
        {"ResourceNotFoundException", 404, static_cast<int>(CoreErrors::RESOURCE_NOT_FOUND), RetryableType::NOT_RETRYABLE},
        {"ValidationException", 400, static_cast<int>(CoreErrors::VALIDATION), RetryableType::NOT_RETRYABLE},
    };
    // A fatal failure inside the helper only leaves the helper; this wrapper ends the test as
    // well. The first callable makes the request for a row, the second adds a check on each
    // decoded error, here that the request id survives.
    ASSERT_NO_FATAL_FAILURE(VexaTest::ExpectErrorBodies(
        Server(), cases, [&] { return client->ListTags(ListTagsRequest().WithResource("kelm:r")); },
        [](const auto& error, const VexaTest::ErrorBodyCase&) { EXPECT_EQ(error.GetRequestId(), "req-error"); }));
    // Two of the rows are retryable, so a client that retried would push the count above the six
    // rows.
    EXPECT_EQ(Server().RequestCount(), cases.size());  // no retries with the test's strategy
    // Ties the bare numbers of the table to the enumerators that callers use.
    EXPECT_EQ(static_cast<int>(QuendelWebErrors::CONFLICT), 129);
    EXPECT_EQ(static_cast<int>(QuendelWebErrors::INTERNAL_SERVER), 130);
    EXPECT_EQ(static_cast<int>(QuendelWebErrors::SERVICE_QUOTA_EXCEEDED), 131);
}

// The service mapper alone answers 100, not retryable, for a name it lacks. That covers a wrong
// first letter, the empty name and the throttling name, which the full path in the test above
// reports as a retryable throttling error. Only the marshaller adds the step to the core's table.
TEST(QuendelWebErrors, MapperAnswersOnlyTypeAndRetryWord) {
    VexaTest::ExpectMappedNames(QuendelWebErrorMapper::GetErrorForName, {
        {"ConflictException", 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 131, RetryableType::NOT_RETRYABLE},
        {"conflictException", 100, RetryableType::NOT_RETRYABLE},
        {"ThrottlingException", 100, RetryableType::NOT_RETRYABLE},
        {"ResourceNotFoundException", 100, RetryableType::NOT_RETRYABLE},
        {"", 100, RetryableType::NOT_RETRYABLE},
    });

    // The marshaller passes a name the service table lacks on to the core's table.
    const Vexa::Client::QuendelWebErrorMarshaller marshaller;
    // The marshaller returns the core's error type, which has no enumerator to compare with for a
    // service error, so the value is compared as a number.
    EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("InternalServerException").GetErrorType()), 130);
    EXPECT_TRUE(marshaller.FindErrorByName("InternalServerException").ShouldRetry());
    EXPECT_EQ(marshaller.FindErrorByName("ThrottlingException").GetErrorType(), CoreErrors::THROTTLING);
    EXPECT_EQ(marshaller.FindErrorByName("ResourceNotFoundException").GetErrorType(), CoreErrors::RESOURCE_NOT_FOUND);
}

TEST_F(QuendelWebClientTest, ModelledErrorsDecodeFromTheJsonBody) {
    auto client = MakeClient();

    // The body holds two keys that are not members of the structure, the type name and "extra", to
    // show below that reading drops them.
    const QuendelWebError conflict = Fail(*client, Server(), Response::Json(409,
        R"({"__type":"ConflictException","message":"in use","resourceId":"fn-1","resourceType":"WebFunction","extra":1})"));
    const auto conflictBody = conflict.GetModeledError<ConflictException>();
    EXPECT_EQ(conflictBody.GetMessage(), "in use");
    EXPECT_EQ(conflictBody.GetResourceId(), "fn-1");
    EXPECT_EQ(conflictBody.GetResourceType(), "WebFunction");
    // Writing the structure back checks in one comparison that no foreign key was kept and that
    // the members come out in declaration order.
    EXPECT_EQ(conflictBody.Jsonize().View().WriteCompact(),
              R"({"message":"in use","resourceId":"fn-1","resourceType":"WebFunction"})");

    const QuendelWebError missing = Fail(*client, Server(), Response::Json(404,
        R"({"__type":"ResourceNotFoundException","message":"no such function","resourceId":"fn-2"})"));
    const auto missingBody = missing.GetModeledError<ResourceNotFoundException>();
    EXPECT_EQ(missingBody.GetMessage(), "no such function");
    EXPECT_EQ(missingBody.GetResourceId(), "fn-2");
    // The body names no resource type. The flag is checked because an empty string alone could not
    // tell an absent key from an empty value.
    EXPECT_FALSE(missingBody.ResourceTypeHasBeenSet());

    // The two adjacent raw strings are joined into one JSON text.
    const QuendelWebError quota = Fail(*client, Server(), Response::Json(402,
        R"({"__type":"ServiceQuotaExceededException","message":"too many","resourceId":"r","resourceType":"t",)"
        R"("serviceCode":"quendel","quotaCode":"Q-1"})"));
    const auto quotaBody = quota.GetModeledError<ServiceQuotaExceededException>();
    // This structure has five members, so the compact text covers their values, their key
    // spellings and their order at once.
    EXPECT_EQ(quotaBody.Jsonize().View().WriteCompact(),
              R"({"message":"too many","resourceId":"r","resourceType":"t","serviceCode":"quendel","quotaCode":"Q-1"})");

    // The throttling structure has no keyed integer: a number in the payload is ignored.
    const QuendelWebError throttled = Fail(*client, Server(), Response::Json(429,
        R"({"__type":"ThrottlingException","message":"slow down","retryAfterSeconds":5,"serviceCode":"quendel","quotaCode":"Q-2"})"));
    const auto throttledBody = throttled.GetModeledError<ThrottlingException>();
    // The payload's retryAfterSeconds of 5 is missing from the expected text, while the three text
    // members remain.
    EXPECT_EQ(throttledBody.Jsonize().View().WriteCompact(),
              R"({"message":"slow down","serviceCode":"quendel","quotaCode":"Q-2"})");

    // Without a JSON body nothing is set.
    const QuendelWebError bodyless = Fail(*client, Server(), Response::Empty(409));
    // Decoding still returns a structure when there is no body, so a caller has to look at the
    // flags to learn whether it holds anything.
    const auto nothing = bodyless.GetModeledError<ConflictException>();
    EXPECT_FALSE(nothing.MessageHasBeenSet());
    EXPECT_FALSE(nothing.ResourceIdHasBeenSet());
    // The caller picks the structure to decode into: the same 409 error is read here as a second
    // type, again with nothing set.
    EXPECT_FALSE(bodyless.GetModeledError<ThrottlingException>().QuotaCodeHasBeenSet());
}
