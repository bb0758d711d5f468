// Service errors end to end: CBOR error bodies ("__type" and "message" keys) mapped through the
// service's table (129 to 132) and then the core's, and modelled errors decoded from the stored body.

#include "SkyrellFixture.h"
#include "NoMeterTelemetry.h"

#include <vexa/skyrellulvar/SkyrellUlvarErrorMarshaller.h>
#include <vexa/skyrellulvar/SkyrellUlvarErrors.h>
#include <vexa/skyrellulvar/model/ConflictException.h>
#include <vexa/skyrellulvar/model/CreateSpaceRequest.h>
#include <vexa/skyrellulvar/model/DeleteSpaceRequest.h>

#include <string>

using namespace Vexa::SkyrellUlvar;
using namespace Vexa::SkyrellUlvar::Model;
using SkyrellTest::Cbor;
using SkyrellTest::FromHex;
using SkyrellTest::Hex;
using SkyrellTest::SkyrellClientTest;
using Vexa::Client::RetryableType;
using VexaTest::Response;

namespace {

// Lets a test server answer CreateSpace and DeleteSpace with prepared error responses and checks
// what the client makes of them. A test queues its response with signing.Answer before the call,
// then reads type, name, message and retry advice from the outcome's error, and decodes the stored
// body again through GetModeledError. The error tables are also asked directly, without a client,
// and one damaged body is put straight into an error object. NewSpace() supplies the CreateSpace
// request, with a name and a domain id set.
CreateSpaceRequest NewSpace() {
    CreateSpaceRequest request;
    request.SetName("space");
    request.SetDomainId("d-1");
    return request;
}

}  // namespace

// Each row is one response and the error it must become. The rows vary the order of the keys, the
// form of the map and the table that knows the name, while the message stays the same so that one
// check serves them all.
TEST_F(SkyrellClientTest, ServiceErrorsMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    struct Case {
        const char* body;  // CBOR notation
        int status;
        int type;
        const char* name;
        RetryableType retry;
    };
    const Case cases[] = {
        {R"({"__type": "ConflictException", "message": "went wrong", "resourceId": "s-1"})", 409, 129,
         "ConflictException", RetryableType::NOT_RETRYABLE},
        {R"({"message": "went wrong", "__type": "InternalServerException"})", 500, 130, "InternalServerException",
         RetryableType::RETRYABLE},
        {R"({"__type": "PolicyTooLargeException", "message": "went wrong"})", 400, 131, "PolicyTooLargeException",
         RetryableType::NOT_RETRYABLE},
        {R"({"__type": "ServiceQuotaExceededException", "message": "went wrong"})", 402, 132,
         "ServiceQuotaExceededException", RetryableType::NOT_RETRYABLE},
        // An indefinite map, a namespaced name.
        {R"({_ "__type": "vexa.skyrell#ConflictException:extra", "message": "went wrong"})", 409, 129,
         "ConflictException", RetryableType::NOT_RETRYABLE},
        // Names the service table lacks go to the core's table.
        {R"({"__type": "ThrottlingException", "message": "went wrong"})", 400, 15, "ThrottlingException",
         RetryableType::RETRYABLE_THROTTLING},
        {R"({"__type": "ValidationException", "message": "went wrong"})", 400, 16, "ValidationException",
         RetryableType::NOT_RETRYABLE},
        {R"({"__type": "ResourceNotFoundException", "message": "went wrong"})", 404, 18, "ResourceNotFoundException",
         RetryableType::NOT_RETRYABLE},
        // Unknown to both tables (case matters): the core guesses from the status.
        {R"({"__type": "conflictexception", "message": "went wrong"})", 409, 27, "conflictexception",
         RetryableType::NOT_RETRYABLE},
        {R"({"__type": "NoSuchThing", "message": "went wrong"})", 503, 14, "NoSuchThing", RetryableType::RETRYABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Kept in a variable because the error must hold exactly these bytes, which is compared at
        // the end of the loop.
        const std::string body = Cbor(c.body);
        signing.Answer(Response::Cbor(c.status, body).WithHeader("x-zelq-requestid", "req-err"));
        // The server's count runs on across the rows, so only the difference tells how often this
        // call was sent. It must be one even for rows marked retryable: the advice is reported,
        // but this client does not act on it.
        const std::size_t before = Server().RequestCount();
        auto outcome = client->CreateSpace(NewSpace());
        // Fatal, since the checks below read an error that a successful outcome would not have.
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(Server().RequestCount(), before + 1);  // sent once
        const SkyrellUlvarError& error = outcome.GetError();
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.type);
        // The reported name is the bare one: "vexa.skyrell#ConflictException:extra" must come out
        // as "ConflictException", without the part up to "#" and the part from ":".
        EXPECT_EQ(error.GetExceptionName(), c.name);
        EXPECT_EQ(error.GetMessage(), "went wrong");
        EXPECT_EQ(error.GetRetryableType(), c.retry);
        EXPECT_EQ(error.GetResponseCode(), c.status);
        EXPECT_EQ(error.GetRequestId(), "req-err");
        EXPECT_EQ(error.GetRemoteHostIpAddress(), "127.0.0.1");
        // Compared as hex so that a mismatch in binary data prints readably.
        EXPECT_EQ(Hex(error.GetCborPayload()), Hex(body));
    }
    // Ties the plain numbers used in the rows to the enumerators that callers write.
    EXPECT_EQ(static_cast<int>(SkyrellUlvarErrors::CONFLICT), 129);
    EXPECT_EQ(static_cast<int>(SkyrellUlvarErrors::INTERNAL_SERVER), 130);
    EXPECT_EQ(static_cast<int>(SkyrellUlvarErrors::POLICY_TOO_LARGE), 131);
    EXPECT_EQ(static_cast<int>(SkyrellUlvarErrors::SERVICE_QUOTA_EXCEEDED), 132);
}

// Asks the service's table on its own. "ThrottlingException" gets 100 here, the same as an empty
// or shortened name, because only the marshaller goes on to the core's table.
TEST(SkyrellErrorTable, KnownNamesAnswerTheirCodeAndOthersAnswerUnknown) {
    struct Case {
        const char* name;
        int type;
        bool retryable;
    };
    for (const auto& c : {Case{"ConflictException", 129, false}, Case{"InternalServerException", 130, true},
                          Case{"PolicyTooLargeException", 131, false}, Case{"ServiceQuotaExceededException", 132, false},
                          Case{"ThrottlingException", 100, false}, Case{"", 100, false},
                          Case{"ConflictExceptio", 100, false}}) {
        SCOPED_TRACE(c.name);
        const auto error = SkyrellUlvarErrorMapper::GetErrorForName(c.name);
        EXPECT_EQ(static_cast<int>(error.GetErrorType()), c.type);
        EXPECT_EQ(error.ShouldRetry(), c.retryable);
        // The table supplies a type and retry advice only. No response is involved at this point,
        // so the status stays at -1 and the name stays empty.
        EXPECT_EQ(error.GetResponseCode(), -1);
        EXPECT_TRUE(error.GetExceptionName().empty());
    }
    // The marshaller answers the service's names itself and hands the others to the core.
    const Vexa::Client::SkyrellUlvarErrorMarshaller marshaller;
    // The marshaller returns the core's error type, which is why a service code is compared
    // through a cast to int while core codes are compared directly.
    EXPECT_EQ(static_cast<int>(marshaller.FindErrorByName("InternalServerException").GetErrorType()), 130);
    EXPECT_EQ(marshaller.FindErrorByName("ThrottlingException").GetErrorType(), Vexa::Client::CoreErrors::THROTTLING);
    EXPECT_EQ(marshaller.FindErrorByName("Nothing").GetErrorType(), Vexa::Client::CoreErrors::UNKNOWN);
}

TEST_F(SkyrellClientTest, ModeledErrorsDecodeTheStoredBody) {
    auto client = MakeClient();
    signing.Answer(Response::Cbor(409, Cbor(R"({"__type": "ConflictException", "message": "exists",
        "conflictType": "NAME", "resourceId": "s-1", "resourceType": "Space", "errorCode": "E1",
        "details": {"nested": [1, {"a": 2}]}})")));
    auto outcome = client->CreateSpace(NewSpace());
    ASSERT_FALSE(outcome.IsSuccess());
    // The structure is decoded from the body kept in the error when this is called; the template
    // argument, not the error's type, chooses what it is read as.
    const ConflictException conflict = outcome.GetError().GetModeledError<ConflictException>();
    EXPECT_EQ(conflict.GetMessage(), "exists");
    EXPECT_EQ(conflict.GetConflictType(), "NAME");
    EXPECT_EQ(conflict.GetResourceId(), "s-1");
    EXPECT_EQ(conflict.GetResourceType(), "Space");
    EXPECT_EQ(conflict.GetErrorCode(), "E1");
    // Decoding again gives the same (each call reads its own copy of the body).
    EXPECT_EQ(outcome.GetError().GetModeledError<ConflictException>().GetErrorCode(), "E1");

    // Errors without a CBOR body give a structure with no member set.
    const auto unset = [](const ConflictException& c) {
        // Looks at the flags rather than the values, because an empty string from a getter would
        // not tell a member that never came from one that came empty.
        return !c.MessageHasBeenSet() && !c.ConflictTypeHasBeenSet() && !c.ResourceIdHasBeenSet() &&
               !c.ResourceTypeHasBeenSet() && !c.ErrorCodeHasBeenSet();
    };
    signing.Answer(Response::Empty(409));
    auto bodyless = client->DeleteSpace(DeleteSpaceRequest());
    ASSERT_FALSE(bodyless.IsSuccess());
    EXPECT_EQ(bodyless.GetError().GetMessage(), "No response body.");
    EXPECT_TRUE(unset(bodyless.GetError().GetModeledError<ConflictException>()));

    // The body is not CBOR, so only the status marks this as an error; asking for the structure
    // must still return, with nothing set.
    signing.Answer(Response::Text(409, "not cbor at all"));
    auto textual = client->DeleteSpace(DeleteSpaceRequest());
    ASSERT_FALSE(textual.IsSuccess());
    EXPECT_TRUE(unset(textual.GetError().GetModeledError<ConflictException>()));

    // An error that never came from a response has no body either and must behave the same way.
    EXPECT_TRUE(unset(SkyrellUlvarError().GetModeledError<ConflictException>()));
}

TEST_F(SkyrellClientTest, ErrorNamesInChunksAndDamagedErrorBodies) {
    VexaTest::ScopedRecordingLog log(Vexa::Utils::Logging::LogLevel::Error);
    auto client = MakeClient();
    // The chunks must be joined before the name is looked up: the first alone would give
    // "Conflict", which the service's table does not have.
    signing.Answer(Response::Cbor(
        409, Cbor(R"({_ "__type": (_ "vexa.skyrell#Conflict", "Exception"), "message": (_ "went ", "wrong")})")));
    auto outcome = client->DeleteSpace(DeleteSpaceRequest());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorType()), 129);
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "ConflictException");
    EXPECT_EQ(outcome.GetError().GetMessage(), "went wrong");

    // A body damaged after its first member: the structure keeps what was read before the damage,
    // and its reader logs the key where reading stopped.
    SkyrellUlvarError damaged;
    // A map announced with two entries (A2): "message" is complete, but the value of "resourceId"
    // announces 255 bytes (78 FF) and only one follows.
    damaged.SetCborPayload(FromHex("A2 67 6D657373616765 61 6D 6A 7265736F757263654964 78 FF 61"));
    const ConflictException conflict = damaged.GetModeledError<ConflictException>();
    EXPECT_EQ(conflict.GetMessage(), "m");
    // The flag says that the key was reached, not that its value arrived whole.
    EXPECT_TRUE(conflict.ResourceIdHasBeenSet());
    EXPECT_TRUE(log->Contains("Invalid data received for resourceId"));
}

TEST_F(SkyrellClientTest, WithoutAMeterTheOperationIsRefusedAndNothingIsSent) {
    // The client is built inside the first function, from the configuration the helper passes in
    // rather than from Config() directly; the second function lets the helper read the server's
    // request count.
    VexaTest::ExpectRefusedWithoutMeter(
        Config(), "CreateSpace", [this](const auto& config) { return MakeClient(config)->CreateSpace(NewSpace()); },
        [this] { return Server().RequestCount(); });
}
