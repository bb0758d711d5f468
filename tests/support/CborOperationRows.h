#pragma once
// The table runner of the RPC-CBOR clients' end-to-end operation tests: one row gives an operation,
// the body the signing server must receive, a canned CBOR answer and the result members the row
// reads back. Every call is a POST to the service's operation path followed by the operation name.

#include <gtest/gtest.h>

#include "CborNotation.h"
#include "GeneratedTokens.h"
#include "OperationReply.h"
#include "SigningServer.h"

#include <cstddef>
#include <functional>
#include <string>

namespace VexaTest {

template <typename CLIENT>
struct CborOperationCase {
    const char* operation;
    // The body the server must receive: hex when byteExact, else CBOR notation (compared decoded).
    std::string body;
    bool byteExact;
    int status;
    std::string answer;  // CBOR notation of the response body
    // Builds the request, calls the operation and checks the result's members.
    std::function<Reply(const CLIENT&)> call;
};

// What every call of a service carries: the path its operation names follow, its API version
// header, and the access key id its signature names.
struct CborService {
    const char* operationPath;
    const char* apiVersion;
    const char* accessKeyId;
};

// Runs one row: answers with its canned response and request id "req-<operation>", calls, checks
// what the row read back and what the server received (path, the CBOR headers, the body), and
// answers the received request for the caller's further checks (an empty one when none came).
template <typename CLIENT>
RecordedRequest RunCborCase(SigningServer& signing, const CLIENT& client, const CborOperationCase<CLIENT>& c,
                            const CborService& service) {
    const std::string requestId = std::string("req-") + c.operation;
    signing.Answer(Response::Cbor(c.status, Cbor(c.answer)).WithHeader("x-zelq-requestid", requestId));
    const std::size_t before = signing.server.RequestCount();

    const Reply reply = c.call(client);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.httpCode, c.status);
    EXPECT_TRUE(reply.requestIdSet);
    EXPECT_EQ(reply.requestId, requestId);

    EXPECT_EQ(signing.server.RequestCount(), before + 1);
    if (signing.server.RequestCount() != before + 1) return {};
    const RecordedRequest sent = signing.server.LastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, std::string(service.operationPath) + c.operation);
    EXPECT_EQ(sent.Header("content-type"), "application/cbor");
    EXPECT_EQ(sent.Header("accept"), "application/cbor");
    EXPECT_EQ(sent.Header("x-vexa-protocol"), "rpc-v2-cbor");
    EXPECT_EQ(sent.Header("x-vexa-api-version"), service.apiVersion);
    EXPECT_NE(sent.Header("authorization").find(service.accessKeyId), std::string::npos);
    if (c.byteExact) {
        EXPECT_EQ(Hex(MaskCborTokens(sent.body)), Hex(FromHex(c.body)));
    } else {
        EXPECT_EQ(Diag(MaskCborTokens(sent.body)), Canonical(c.body));
    }
    return sent;
}

}  // namespace VexaTest
