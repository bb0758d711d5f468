// Service errors: the three Kestrin error names map to their own codes (one retryable), every other
// name goes to the core table, and the host can decode the two modelled error structures.

#include "KestrinFixture.h"
#include "ServiceErrors.h"

#include <vexa/kestrin/KestrinErrorMarshaller.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>
#include <vexa/kestrin/model/ServiceQuotaExceededException.h>
#include <vexa/kestrin/model/ValidationException.h>

#include <string>
#include <vector>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using Vexa::Client::CoreErrors;
using Vexa::Client::RetryableType;
using VexaTest::Response;

// Sends error bodies through a real client call, so the name in the body, the HTTP status and the
// two lookup tables are tested together. Each row gives the error name, the status, the expected
// type number and whether it may be retried.
TEST_F(KestrinClientTest, ErrorBodiesMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    const std::vector<VexaTest::ErrorBodyCase> cases{
        {"ConflictException", 409, 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 500, 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 402, 131, RetryableType::NOT_RETRYABLE},
        // Not in the service table: the core's answers.
        {"ValidationException", 400, static_cast<int>(CoreErrors::VALIDATION), RetryableType::NOT_RETRYABLE},
        {"ThrottlingException", 400, static_cast<int>(CoreErrors::THROTTLING), RetryableType::RETRYABLE_THROTTLING},
        {"AccessDeniedException", 403, static_cast<int>(CoreErrors::ACCESS_DENIED), RetryableType::NOT_RETRYABLE},
    };
    // A fatal failure inside a helper returns only from that helper. This wrapper ends the test as
    // well, so the request count below isn't judged after a broken run.
    ASSERT_NO_FATAL_FAILURE(VexaTest::ExpectErrorBodies(
        Server(), cases, [&] { return client->ListEnvironments(ListEnvironmentsRequest()); },
        [](const auto& error, const VexaTest::ErrorBodyCase& c) {
            // Beyond the mapped type, the error keeps the parsed body, so the name can still be
            // read from it.
            EXPECT_EQ(error.GetJsonPayload().View().GetString("__type"), c.name);
        }));
    // Six cases must give six requests, although the InternalServerException and
    // ThrottlingException rows are marked retryable.
    EXPECT_EQ(Server().RequestCount(), cases.size());  // no retries with the test's strategy

    // A name that differs from a table name only in letter case is not the service's.
    Server().Enqueue(Response::Json(409, R"({"__type":"conflictexception","message":"m"})"));
    auto lower = client->ListEnvironments(ListEnvironmentsRequest());
    ASSERT_FALSE(lower.IsSuccess());
    // Only the service's own number is ruled out. The name is still kept exactly as the body
    // spelled it, as the next line checks.
    EXPECT_NE(static_cast<int>(lower.GetError().GetErrorType()), 129);
    EXPECT_EQ(lower.GetError().GetExceptionName(), "conflictexception");
}

// Calls the lookup tables directly, without a server: first the service's own mapper, then the
// marshaller that tries the service's names before the core's.
TEST(KestrinErrors, MapperAnswersOnlyTypeAndRetryWord) {
    // 100, not retryable, is the mapper's answer to a name it doesn't list, the empty string
    // included. ValidationException gets it too, because only the marshaller goes on to the core
    // table.
    VexaTest::ExpectMappedNames(KestrinErrorMapper::GetErrorForName, {
        {"ConflictException", 129, RetryableType::NOT_RETRYABLE},
        {"InternalServerException", 130, RetryableType::RETRYABLE},
        {"ServiceQuotaExceededException", 131, RetryableType::NOT_RETRYABLE},
        {"CONFLICTEXCEPTION", 100, RetryableType::NOT_RETRYABLE},
        {"ValidationException", 100, RetryableType::NOT_RETRYABLE},
        {"", 100, RetryableType::NOT_RETRYABLE},
    }, [](const auto& error) {
        // The mapper is given a name and nothing else, so whatever belongs to a response has to
        // stay empty.
        EXPECT_EQ(error.GetRequestId(), "");
        EXPECT_TRUE(error.GetResponseHeaders().empty());
    });

    const Vexa::Client::KestrinErrorMarshaller marshaller;
    // The marshaller's error is typed by CoreErrors, so a service error is compared by number:
    // 131, as from the mapper.
    EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("ServiceQuotaExceededException").GetErrorType()), 131);
    EXPECT_EQ(marshaller.FindErrorByName("ThrottlingException").GetErrorType(), CoreErrors::THROTTLING);
    EXPECT_EQ(marshaller.FindErrorByName("ValidationException").GetErrorType(), CoreErrors::VALIDATION);

    // A core error converts into the service error with its number and every field.
    Vexa::Client::VexaError<CoreErrors> core(CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "name", "message", true);
    // The constructor above doesn't take a status, so setting one shows that the conversion
    // carries this field over too.
    core.SetResponseCode(418);
    const KestrinError converted(core);
    EXPECT_EQ(converted.GetErrorType(), KestrinErrors::ENDPOINT_RESOLUTION_FAILURE);
    // Core and service enumerations share their numbers for core errors, so the converted error is
    // 103 in both.
    EXPECT_EQ(static_cast<int>(converted.GetErrorType()), 103);
    EXPECT_EQ(converted.GetExceptionName(), "name");
    EXPECT_EQ(converted.GetResponseCode(), 418);
    EXPECT_TRUE(converted.ShouldRetry());
}

// Turns error bodies into their typed structures and back into JSON, including which fields count
// as set.
TEST_F(KestrinClientTest, ModelledErrorsDecodeFromTheJsonBody) {
    auto client = MakeClient();

    // The first entry has an unknown key and no message, the second has both known fields.
    // Together they show that extra keys are ignored and a missing field stays unset.
    Server().Enqueue(Response::Json(400, R"({"__type":"ValidationException","message":"bad input",)"
                                         R"("fieldList":[{"path":"/name","extra":1},{"path":"p2","message":"m2"}]})"));
    auto invalid = client->ListEnvironments(ListEnvironmentsRequest());
    ASSERT_FALSE(invalid.IsSuccess());
    // The caller picks the structure to decode into, so the type is named here.
    const ValidationException validation = invalid.GetError().GetModeledError<ValidationException>();
    EXPECT_TRUE(validation.MessageHasBeenSet());
    EXPECT_EQ(validation.GetMessage(), "bad input");
    ASSERT_EQ(validation.GetFieldList().size(), 2u);
    EXPECT_EQ(validation.GetFieldList()[0].GetPath(), "/name");
    EXPECT_TRUE(validation.GetFieldList()[0].PathHasBeenSet());
    EXPECT_FALSE(validation.GetFieldList()[0].MessageHasBeenSet());
    EXPECT_EQ(validation.GetFieldList()[1].GetMessage(), "m2");
    // Only set, modelled fields are written back: "__type" and "extra" are gone, and the first
    // entry has no empty "message".
    EXPECT_EQ(validation.Jsonize().View().WriteCompact(),
              R"({"message":"bad input","fieldList":[{"path":"/name"},{"path":"p2","message":"m2"}]})");

    Server().Enqueue(Response::Json(402, R"({"__type":"ServiceQuotaExceededException","message":"too many",)"
                                         R"("quotaCode":"Q-1","serviceCode":"kestrin"})"));
    auto quota = client->ListEnvironments(ListEnvironmentsRequest());
    ASSERT_FALSE(quota.IsSuccess());
    EXPECT_EQ(quota.GetError().GetErrorType(), KestrinErrors::SERVICE_QUOTA_EXCEEDED);
    const auto exceeded = quota.GetError().GetModeledError<ServiceQuotaExceededException>();
    EXPECT_EQ(exceeded.GetMessage(), "too many");
    EXPECT_EQ(exceeded.GetQuotaCode(), "Q-1");
    EXPECT_EQ(exceeded.GetServiceCode(), "kestrin");
    EXPECT_EQ(exceeded.Jsonize().View().WriteCompact(), R"({"message":"too many","quotaCode":"Q-1","serviceCode":"kestrin"})");

    // Without a JSON body nothing is set.
    Server().Enqueue(Response::Empty(402));
    // This response has a status but no body, so decoding has nothing to read and must leave
    // fields unset instead of failing.
    auto bodyless = client->ListEnvironments(ListEnvironmentsRequest());
    ASSERT_FALSE(bodyless.IsSuccess());
    const auto nothing = bodyless.GetError().GetModeledError<ServiceQuotaExceededException>();
    EXPECT_FALSE(nothing.MessageHasBeenSet());
    EXPECT_FALSE(nothing.QuotaCodeHasBeenSet());
    EXPECT_FALSE(nothing.ServiceCodeHasBeenSet());
    // The same error is decoded as the other structure as well, which also comes back with nothing
    // set.
    EXPECT_FALSE(bodyless.GetError().GetModeledError<ValidationException>().FieldListHasBeenSet());
}
