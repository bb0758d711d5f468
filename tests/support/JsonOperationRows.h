#pragma once
// The table runner of the REST-JSON clients' end-to-end operation tests: one row gives an
// operation's request, what the signing server must receive (method, encoded path, query pairs in
// order, body) and a canned answer whose members the row reads back. Parameterised by the client.

#include <gtest/gtest.h>

#include <vexa/core/region/Region.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include "GeneratedTokens.h"
#include "OperationReply.h"
#include "RecordingLogSystem.h"
#include "SigningServer.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace VexaTest {

using Query = std::vector<std::pair<std::string, std::string>>;

// The readable text that the core writes for this JSON (a body as a request sends it).
inline std::string Readable(const std::string& json) {
    Vexa::Utils::Json::JsonValue value(json);
    EXPECT_TRUE(value.WasParseSuccessful()) << json;
    return value.View().WriteReadable();
}

// Compact text of a received body, for readable failure output and key-order checks.
inline std::string Compact(const std::string& body) {
    Vexa::Utils::Json::JsonValue value(body);
    EXPECT_TRUE(value.WasParseSuccessful()) << body;
    return value.View().WriteCompact();
}

// The signing server of a JSON service's tests (region as the signer derives it from `region`): a
// request that fails the check gets a 403 InvalidSignatureException, one that passes gets "{}"
// until Answer() sets another answer.
class JsonSigningServer : public SigningServer {
public:
    JsonSigningServer(std::string accessKeyId, std::string secretKey, const std::string& region, std::string service)
        : SigningServer(SignatureVerifier(std::move(accessKeyId), std::move(secretKey),
                                          Vexa::Region::ComputeSignerRegion(region), std::move(service)),
                        Response::Json(403, R"({"__type":"InvalidSignatureException","message":"refused"})"),
                        Response::Json(200, "{}")) {}
};

template <typename CLIENT>
struct OperationCase {
    const char* operation;
    const char* method;
    std::string path;  // as the server receives it (percent-encoded)
    Query query;       // decoded pairs, in the order sent
    std::string body;  // expected body as compact JSON in declaration order ("<token>" for a generated
                       // client token); "" for no body
    int status;
    std::string response;
    // Builds the request with every member set, calls the operation and checks the result's members.
    std::function<Reply(const CLIENT&)> call;
};

// Checks a JSON request as the server received it: method, encoded path, query pairs in order (and
// no query text at all without pairs), the body (`body` is compact JSON in declaration order; the
// request writes it in the readable form; "" for no body), the JSON content type and the service's
// API version header.
inline void ExpectJsonRequest(const RecordedRequest& sent, const char* method, const std::string& path,
                              const Query& query, const std::string& body, const char* apiVersion) {
    EXPECT_EQ(sent.method, method);
    EXPECT_EQ(sent.path, path);
    EXPECT_EQ(sent.query, query);
    if (query.empty()) {
        EXPECT_EQ(sent.rawQuery, "");
    }
    if (body.empty()) {
        EXPECT_EQ(sent.body, "");
    } else {
        // A client token the request made up for itself is expected as "<token>".
        EXPECT_EQ(MaskTokens(Compact(sent.body)), body);   // keys in declaration order, values
        EXPECT_EQ(MaskTokens(sent.body), Readable(body));  // written in the readable form
    }
    EXPECT_EQ(sent.Header("content-type"), "application/json");
    EXPECT_EQ(sent.Header("x-vexa-api-version"), apiVersion);
}

// Checks what a row read back from a result: the request id the server answered and the status.
inline void ExpectReplyOf(const Reply& reply, const std::string& requestId, int status) {
    if (reply.hasResult) {
        EXPECT_EQ(reply.requestId, requestId);
        EXPECT_TRUE(reply.requestIdSet);
        EXPECT_EQ(reply.httpCode, status);
    }
}

// Runs one row answered by `answer` (with the request id header "req-<operation>" added): calls,
// and checks what the server received and what the row read back.
template <typename CLIENT>
Reply RunCase(SigningServer& signing, const CLIENT& client, const OperationCase<CLIENT>& c, const char* apiVersion,
              Response answer) {
    const std::string requestId = std::string("req-") + c.operation;
    signing.Answer(std::move(answer).WithHeader("x-zelq-requestid", requestId));
    const std::size_t before = signing.server.RequestCount();

    const Reply reply = c.call(client);

    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(signing.server.RequestCount(), before + 1);
    if (signing.server.RequestCount() != before + 1) return reply;
    ExpectJsonRequest(signing.server.LastRequest(), c.method, c.path, c.query, c.body, apiVersion);
    ExpectReplyOf(reply, requestId, c.status);
    return reply;
}

// Runs one row answered with its canned response as JSON.
template <typename CLIENT>
Reply RunCase(SigningServer& signing, const CLIENT& client, const OperationCase<CLIENT>& c, const char* apiVersion) {
    return RunCase(signing, client, c, apiVersion, Response::Json(c.status, c.response));
}

// A request refused before sending: the operation's name, the member the refusal names, and the call.
template <typename CLIENT, typename ERROR>
struct RefusalCase {
    const char* operation;
    const char* member;
    std::function<ERROR(const CLIENT&)> call;
};

// Checks the refusal of a request whose required `member` is not set: the core's MISSING_PARAMETER
// error (`missing`, code 9), not retryable and without a status, and one error line logged under
// the operation's name since `logged` entries.
template <typename ERROR, typename ERRORS>
void ExpectMissingMember(const ERROR& error, ERRORS missing, const RecordingLogSystem& log, std::size_t logged,
                         const char* operation, const char* member) {
    EXPECT_EQ(error.GetErrorType(), missing);
    EXPECT_EQ(static_cast<int>(error.GetErrorType()), 9);
    EXPECT_EQ(error.GetExceptionName(), "MISSING_PARAMETER");
    EXPECT_EQ(error.GetMessage(), std::string("Missing required field [") + member + "]");
    EXPECT_FALSE(error.ShouldRetry());
    EXPECT_EQ(error.GetResponseCode(), -1);
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), logged + 1);
    EXPECT_EQ(entries.back().level, Vexa::Utils::Logging::LogLevel::Error);
    EXPECT_EQ(entries.back().tag, operation);
    EXPECT_EQ(entries.back().message, std::string("Required field: ") + member + ", is not set");
}

}  // namespace VexaTest
