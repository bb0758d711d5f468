/*
 * Checks what the client's operations put on the wire and how they turn answers into results or
 * errors. Most tests queue an answer on the local server, make a call through a fixture client,
 * and compare both the outcome and the request the server recorded. The plain tests at the end use
 * the result readers, the enumeration mapper and the error tables directly, without a server. The
 * enumeration overflow container is shared by the whole process, so the test that removes it has
 * to install it again.
 */
#include "VelmoraFixture.h"

#include <vexa/core/Globals.h>
#include <vexa/core/utils/HashingUtils.h>
#include <vexa/velmoraruntime/VelmoraRuntimeErrorMarshaller.h>
#include <vexa/velmoraruntime/model/AccessType.h>

#include <cmath>

using namespace Vexa::VelmoraRuntime;
using namespace Vexa::VelmoraRuntime::Model;
using VelmoraTest::ClientTest;
using VexaTest::Response;

TEST_F(ClientTest, ListRolesSendsABearerSignedGetAndReadsTheResult) {
    // The second role lacks accountName and has a member the model does not know: the first must
    // leave the has-been-set flag off, the second must be skipped without failing the read.
    server.Enqueue(Response::Json(200, R"({"roles":[{"accountId":"111","accountName":"a","roleKelm":"r1"},
                                                {"accountId":"222","roleKelm":"r2","ignored":true}],
                                       "nextToken":"next"})")
                       .WithHeader("x-zelq-requestid", "req-1"));
    auto client = MakeClient();
    auto request = ListRoles();
    // The space and the slash have to survive URL encoding: the query is compared as decoded text,
    // so they must come back exactly as set.
    request.SetNextToken("page 2/3");
    // A negative number goes out as it is; the client does not check the range.
    request.SetMaxResults(-5);

    auto outcome = client->ListRoles(request);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const auto& result = outcome.GetResult();
    ASSERT_EQ(result.GetRoles().size(), 2u);
    EXPECT_EQ(result.GetRoles()[0].GetAccountName(), "a");
    EXPECT_EQ(result.GetRoles()[1].GetRoleKelm(), "r2");
    EXPECT_FALSE(result.GetRoles()[1].AccountNameHasBeenSet());
    EXPECT_EQ(result.GetNextToken(), "next");
    EXPECT_EQ(result.GetRequestId(), "req-1");
    EXPECT_EQ(result.GetHttpResponseCode(), 200);

    const auto sent = server.LastRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/access");
    // Only set members, in declaration order, whatever order they were set in.
    const std::vector<std::pair<std::string, std::string>> query{
        {"tenantId", "tenant-1"}, {"maxResults", "-5"}, {"nextToken", "page 2/3"}};
    EXPECT_EQ(sent.query, query);
    EXPECT_EQ(sent.Header("authorization"), "Bearer token-1");
    EXPECT_EQ(sent.Header("content-type"), "application/json");
    EXPECT_EQ(sent.Header("x-vexa-api-version"), "2018-05-10");
    EXPECT_TRUE(sent.body.empty());
}

TEST_F(ClientTest, GetRoleCredentialsReadsNestedCredentials) {
    // The answer carries no request id header, so the result must report the id as not set. The
    // expiry is given in seconds with a fraction.
    server.Enqueue(Response::Json(200, R"({"credentialsDetails":{"programmaticAccess":{
        "accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiresAt":1700000000.25}}})"));
    auto client = MakeClient();
    auto request = GetCredentials();
    // Duration is set before name, yet the query expected below has the name first.
    request.SetSessionDuration(900);
    request.SetSessionName("s");

    auto outcome = client->GetRoleCredentials(request);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const auto& access = outcome.GetResult().GetCredentialsDetails().GetProgrammaticAccess();
    EXPECT_EQ(access.GetAccessKeyId(), "AK");
    EXPECT_EQ(access.GetSecretAccessKey(), "SK");
    EXPECT_EQ(access.GetSessionToken(), "ST");
    // Seconds become whole milliseconds: 1700000000.25 times 1000 is 1700000000250, so the
    // fraction is not cut off.
    EXPECT_EQ(access.GetExpiresAt().Millis(), 1700000000250LL);
    EXPECT_FALSE(outcome.GetResult().RequestIdHasBeenSet());
    // Writing the time back gives seconds again. A quarter is exact in binary, so comparing the
    // doubles for equality is sound.
    EXPECT_EQ(access.Jsonize().View().GetDouble("expiresAt"), 1700000000.25);

    const auto sent = server.LastRequest();
    EXPECT_EQ(sent.path, "/access/credentials");
    const std::vector<std::pair<std::string, std::string>> query{{"tenantId", "tenant-1"},
                                                                 {"roleKelm", "role-1"},
                                                                 {"accessType", "PROGRAMMATIC_ACCESS"},
                                                                 {"sessionName", "s"},
                                                                 {"sessionDuration", "900"}};
    EXPECT_EQ(sent.query, query);
}

TEST_F(ClientTest, AccessTypeTravelsByNameIncludingOverflowAndNotSet) {
    auto client = MakeClient();
    server.SetDefaultResponse(Response::Json(200, "{}"));

    auto request = GetCredentials();
    // The value must go out under the very name it was made from. For names the enumeration lacks,
    // this relies on the overflow container that keeps their text.
    request.SetAccessType(AccessTypeMapper::GetAccessTypeForName("FEDERATED_ACCESS"));
    ASSERT_TRUE(client->GetRoleCredentials(request).IsSuccess());
    // Index 2 is the access type's place in the query, after tenantId and roleKelm.
    EXPECT_EQ(server.LastRequest().query[2], (std::pair<std::string, std::string>{"accessType", "FEDERATED_ACCESS"}));

    // Setting NOT_SET still counts as setting the member: the required-member check passes and the
    // parameter is sent with an empty value instead of being left out.
    request.SetAccessType(AccessType::NOT_SET);
    ASSERT_TRUE(client->GetRoleCredentials(request).IsSuccess());
    EXPECT_EQ(server.LastRequest().query[2], (std::pair<std::string, std::string>{"accessType", ""}));
}

TEST_F(ClientTest, MissingRequiredMembersAreReportedInDeclarationOrderAndNothingIsSent) {
    VexaTest::ScopedRecordingLog log;
    auto client = MakeClient();
    struct Case {
        GetRoleCredentialsRequest request;
        std::string member;
    };
    // Each request copies the one before and fills in one more member, so the first gap moves
    // along. `none` lacks all three members but is reported for TenantId alone, since checking
    // stops at the first gap.
    GetRoleCredentialsRequest none;
    GetRoleCredentialsRequest noRole;
    noRole.SetTenantId("t");
    GetRoleCredentialsRequest noAccessType = noRole;
    noAccessType.SetRoleKelm("r");
    for (const auto& c : {Case{none, "TenantId"}, Case{noRole, "RoleKelm"}, Case{noAccessType, "AccessType"}}) {
        auto outcome = client->GetRoleCredentials(c.request);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetErrorType(), VelmoraRuntimeErrors::MISSING_PARAMETER);
        EXPECT_EQ(outcome.GetError().GetExceptionName(), "MISSING_PARAMETER");
        EXPECT_EQ(outcome.GetError().GetMessage(), "Missing required field [" + c.member + "]");
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        const auto entries = log->Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().level, Vexa::Utils::Logging::LogLevel::Error);
        EXPECT_EQ(entries.back().tag, "GetRoleCredentials");
        EXPECT_EQ(entries.back().message, "Required field: " + c.member + ", is not set");
    }
    // Three refusals leave exactly three log lines, so building the client logged nothing here.
    // This is counted before the ListRoles call below, which is refused as well.
    EXPECT_EQ(log->Entries().size(), 3u);
    EXPECT_EQ(client->ListRoles(ListRolesRequest()).GetError().GetMessage(), "Missing required field [TenantId]");
    EXPECT_EQ(server.RequestCount(), 0u);
}

// All answers have status 400, so differences between the expected errors come from the name.
// AccessDeniedException is found in the core's table; guessing from 400 would give VALIDATION, as
// it does for the lower-case name, which also shows that the lookup is case-sensitive.
TEST_F(ClientTest, ServiceErrorsMapThroughTheServiceTableThenTheCoreTable) {
    auto client = MakeClient();
    struct Case {
        std::string name;
        VelmoraRuntimeErrors expected;
    };
    for (const auto& c : {Case{"InternalServerException", VelmoraRuntimeErrors::INTERNAL_SERVER},
                          Case{"UnauthorizedException", VelmoraRuntimeErrors::UNAUTHORIZED},
                          // Unknown to both tables: the core guesses from the status.
                          Case{"unauthorizedexception", VelmoraRuntimeErrors::VALIDATION},
                          Case{"AccessDeniedException", VelmoraRuntimeErrors::ACCESS_DENIED}}) {
        server.Enqueue(Response::Json(400, R"({"__type":")" + c.name + R"(","message":"went wrong"})")
                           .WithHeader("x-zelq-requestid", "req-err"));
        auto outcome = client->ListRoles(ListRoles());
        ASSERT_FALSE(outcome.IsSuccess()) << c.name;
        const auto& error = outcome.GetError();
        EXPECT_EQ(error.GetErrorType(), c.expected) << c.name;
        // The name is reported as the server sent it, even when neither table knows it.
        EXPECT_EQ(error.GetExceptionName(), c.name);
        EXPECT_EQ(error.GetMessage(), "went wrong");
        EXPECT_EQ(error.GetResponseCode(), 400);
        EXPECT_EQ(error.GetRemoteHostIpAddress(), "127.0.0.1");
        EXPECT_FALSE(error.ShouldRetry()) << c.name;
        EXPECT_EQ(error.GetJsonPayload().View().GetString("message"), "went wrong");
    }
}

TEST_F(ClientTest, BodylessAndUnparsableAnswers) {
    auto client = MakeClient();

    // With no body there is no error name to look up, so the name stays empty and the message is a
    // fixed text. The status alone makes the error retryable.
    server.Enqueue(Response::Empty(503));
    auto unavailable = client->ListRoles(ListRoles());
    ASSERT_FALSE(unavailable.IsSuccess());
    EXPECT_EQ(unavailable.GetError().GetMessage(), "No response body.");
    EXPECT_EQ(unavailable.GetError().GetExceptionName(), "");
    EXPECT_EQ(unavailable.GetError().GetResponseCode(), 503);
    EXPECT_TRUE(unavailable.GetError().ShouldRetry());

    // Status 200 is not enough for success: a body that does not parse turns the call into a
    // failure.
    server.Enqueue(Response::Text(200, "{not json", "application/json"));
    auto garbled = client->ListRoles(ListRoles());
    EXPECT_FALSE(garbled.IsSuccess());

    // A success without a body is a success with code 200 and nothing read.
    server.Enqueue(Response::Empty(204).WithHeader("x-zelq-requestid", "req-204"));
    auto empty = client->ListRoles(ListRoles());
    ASSERT_TRUE(empty.IsSuccess());
    EXPECT_EQ(empty.GetResult().GetHttpResponseCode(), 200);
    EXPECT_FALSE(empty.GetResult().RolesHasBeenSet());
    // The request id comes from a header, so it is read even though there is no body.
    EXPECT_EQ(empty.GetResult().GetRequestId(), "req-204");
}

// Covers how a result reacts to being assigned a second answer, and how models tell an empty value
// from one that is absent.
TEST(VelmoraModel, ReadersAppendListsAndKeepAbsentMembers) {
    Vexa::Utils::Json::JsonValue first(std::string(R"({"roles":[{"roleKelm":"a"}],"nextToken":"n1"})"));
    Vexa::Utils::Json::JsonValue second(std::string(R"({"roles":[{"roleKelm":"b"}]})"));
    ListRolesResult result(Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue>(first, {}, 200));
    // Assigning to a used result merges instead of starting afresh: role b is added after a,
    // nextToken keeps "n1" because the second answer has none, and the response code is replaced
    // by 201.
    result = Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue>(second, {}, 201);
    ASSERT_EQ(result.GetRoles().size(), 2u);
    EXPECT_EQ(result.GetRoles()[1].GetRoleKelm(), "b");
    EXPECT_EQ(result.GetNextToken(), "n1");
    EXPECT_EQ(result.GetHttpResponseCode(), 201);

    // An empty list that is present in the answer still marks the member as set.
    Vexa::Utils::Json::JsonValue emptyList(std::string(R"({"roles":[]})"));
    ListRolesResult flagged(Vexa::StreliaWebServiceResult<Vexa::Utils::Json::JsonValue>(emptyList, {}, 200));
    EXPECT_TRUE(flagged.RolesHasBeenSet());

    AccessDetails details;
    EXPECT_EQ(details.Jsonize().View().WriteCompact(), "{}");
    // Only members that were set are written, and setting an empty string counts, so the output
    // changes from {} to an object with an empty accountId.
    details.SetAccountId("");
    EXPECT_EQ(details.Jsonize().View().WriteCompact(), R"({"accountId":""})");
}

TEST(VelmoraEnumerations, NamesMapToValuesAndBackWithAndWithoutOverflowContainer) {
    EXPECT_EQ(AccessTypeMapper::GetAccessTypeForName("PROGRAMMATIC_ACCESS"), AccessType::PROGRAMMATIC_ACCESS);
    EXPECT_EQ(AccessTypeMapper::GetNameForAccessType(AccessType::PROGRAMMATIC_ACCESS), "PROGRAMMATIC_ACCESS");
    EXPECT_EQ(AccessTypeMapper::GetNameForAccessType(AccessType::NOT_SET), "");

    // Names are case-sensitive, so this spelling is unknown. Its hash becomes the enumeration
    // value and the overflow container remembers the text, which is how the way back finds it.
    const AccessType other = AccessTypeMapper::GetAccessTypeForName("programmatic_access");
    EXPECT_EQ(static_cast<int>(other), Vexa::Utils::HashingUtils::HashString("programmatic_access"));
    EXPECT_EQ(AccessTypeMapper::GetNameForAccessType(other), "programmatic_access");

    // Without the container an unknown name can only become NOT_SET, and the value made above
    // loses its name, since the hash alone cannot give the text back.
    Vexa::RemoveEnumOverflowContainer();
    EXPECT_EQ(AccessTypeMapper::GetAccessTypeForName("SOMETHING_ELSE"), AccessType::NOT_SET);
    EXPECT_EQ(AccessTypeMapper::GetNameForAccessType(other), "");
    // Put back for the tests that run later in the same process and need unknown names to survive.
    Vexa::InstallEnumOverflowContainer();
}

TEST(VelmoraErrors, TableAnswersItsNamesAndLeavesTheRestToTheCore) {
    using Vexa::Client::CoreErrors;
    EXPECT_EQ(static_cast<int>(VelmoraRuntimeErrorMapper::GetErrorForName("InternalServerException").GetErrorType()), 129);
    EXPECT_EQ(static_cast<int>(VelmoraRuntimeErrorMapper::GetErrorForName("UnauthorizedException").GetErrorType()), 130);
    EXPECT_FALSE(VelmoraRuntimeErrorMapper::GetErrorForName("InternalServerException").ShouldRetry());
    // The service's own table answers UNKNOWN for a name it lacks; it is the marshaller that goes
    // on to the core's table, where the same name gives THROTTLING.
    EXPECT_EQ(VelmoraRuntimeErrorMapper::GetErrorForName("ThrottlingException").GetErrorType(), CoreErrors::UNKNOWN);
    Vexa::Client::VelmoraRuntimeErrorMarshaller marshaller;
    EXPECT_EQ(marshaller.FindErrorByName("ThrottlingException").GetErrorType(), CoreErrors::THROTTLING);

    // A core error turned into the service's error type keeps its number, 103, and its message, so
    // callers can still recognise core failures by value.
    Vexa::Client::VexaError<CoreErrors> core(CoreErrors::ENDPOINT_RESOLUTION_FAILURE, "name", "message", false);
    VelmoraRuntimeError converted(core);
    EXPECT_EQ(static_cast<int>(converted.GetErrorType()), 103);
    EXPECT_EQ(converted.GetMessage(), "message");
}
