// A streamed operation given a response-stream factory end to end: only the body of the answer that
// ends the call with success reaches the caller's stream. An error answer's body gives the typed
// error and leaves the caller's file as it was; a retried or redirected call leaves exactly the
// final answer's body there. The same holds with a host's own transport.

#include "DraxisFixture.h"
#include "HostTransport.h"
#include "TempFile.h"

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionWithResponseStreamRequest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace Vexa::DraxisTrainingSessionRuntime::Model;
using DraxisTest::DraxisClientTest;
using DraxisTest::ErrorOf;
using VexaTest::Response;

namespace {

const char kPath[] = "/training-sessions/s/sample-with-response-stream";
const char kEarlier[] = "an earlier download";

// The host's side: a factory that opens its output file with truncation, as a host saving a
// download does, and counts its calls.
class OutputFile {
public:
    OutputFile() { std::ofstream(m_file.Path(), std::ios::binary) << kEarlier; }

    Vexa::IOStreamFactory Factory() {
        return [this] {
            ++calls;
            last = new std::fstream(m_file.Path(), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
            return last;
        };
    }
    // What the file holds (a stream still open may keep bytes unwritten: read it once the
    // outcome is gone).
    std::string Contents() const { return m_file.Contents(); }

    int calls = 0;
    std::iostream* last = nullptr;

private:
    VexaTest::TempFile m_file{"vexa-stream"};
};

SampleTrainingSessionWithResponseStreamRequest Sampling(OutputFile* output) {
    SampleTrainingSessionWithResponseStreamRequest request;
    request.SetTrainingSessionName("s");
    request.SetBody(DraxisTest::TextBody("prompt"));
    if (output != nullptr) request.SetResponseStreamFactory(output->Factory());
    return request;
}

}  // namespace

TEST_F(DraxisClientTest, AnErrorAnswerGivesItsTypedErrorAndLeavesTheCallersFileAlone) {
    auto client = MakeClient();
    const Response notFound =
        Response::Json(404, R"({"__type":"ResourceNotFoundException","message":"no session named s"})")
            .WithHeader("x-zelq-requestid", "req-404");
    signing.Answer(Response(notFound));
    const auto plain = ErrorOf(client->SampleTrainingSessionWithResponseStream(Sampling(nullptr)));

    OutputFile output;
    signing.Answer(Response(notFound));
    const auto streamed = ErrorOf(client->SampleTrainingSessionWithResponseStream(Sampling(&output)));

    EXPECT_EQ(output.calls, 0);
    EXPECT_EQ(output.Contents(), kEarlier);
    // The same error as a call without a factory gets.
    EXPECT_EQ(plain.GetMessage(), "no session named s");
    EXPECT_EQ(plain.GetRequestId(), "req-404");
    EXPECT_EQ(plain.GetResponseCode(), 404);
    EXPECT_EQ(streamed.GetErrorType(), plain.GetErrorType());
    EXPECT_EQ(streamed.GetExceptionName(), plain.GetExceptionName());
    EXPECT_EQ(streamed.GetMessage(), plain.GetMessage());
    EXPECT_EQ(streamed.GetRequestId(), plain.GetRequestId());
    EXPECT_EQ(streamed.GetResponseCode(), plain.GetResponseCode());
    EXPECT_EQ(streamed.GetResponseHeaders(), plain.GetResponseHeaders());
}

TEST_F(DraxisClientTest, OnlyTheFinalSuccessAnswerReachesTheCallersStream) {
    const std::string body(50000, 'd');
    struct Case {
        const char* name;
        Response first;  // answered to the first request, before the signed success
        int factoryCalls;
    };
    const Case cases[] = {
        {"server error, retried", Response::Json(500, R"({"__type":"InternalServerException","message":"m"})"), 1},
        {"redirect, followed", Response::Text(307, "moved elsewhere").WithHeader("location", kPath), 1},
        // A success cut short gets a stream of its own; the retry's success a fresh one.
        {"success cut mid-body, retried", Response::Text(200, body).CutAt(20000), 2},
    };
    auto config = Config();
    config.followRedirects = true;
    Vexa::Client::StandardRetryOptions retries;
    retries.baseDelayMs = 1;
    config.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
    const Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient client(DraxisTest::Credentials(), nullptr, config);
    signing.Answer(Response::Text(200, body, "application/x-ndjson"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile output;
        Server().Enqueue(Response(c.first));
        const auto before = Server().RequestCount();
        {
            const auto outcome = client.SampleTrainingSessionWithResponseStream(Sampling(&output));
            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
            EXPECT_EQ(&outcome.GetResult().GetBody(), output.last);
        }
        EXPECT_EQ(Server().RequestCount() - before, 2u);
        EXPECT_EQ(output.calls, c.factoryCalls);
        EXPECT_EQ(output.Contents(), body);
    }
}

TEST_F(DraxisClientTest, ASuccessWithAnEmptyBodyHoldsTheCallersEmptyStream) {
    auto client = MakeClient();
    for (const int status : {200, 204}) {
        SCOPED_TRACE(status);
        OutputFile output;
        signing.Answer(Response::Empty(status));
        {
            const auto outcome = client->SampleTrainingSessionWithResponseStream(Sampling(&output));
            ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
            EXPECT_EQ(&outcome.GetResult().GetBody(), output.last);
            EXPECT_EQ(outcome.GetResult().GetHttpResponseCode(), status);
        }
        EXPECT_EQ(output.calls, 1);
        EXPECT_EQ(output.Contents(), "");
    }
}

// The promises hold whatever transport sends the requests: with a host's transport that leaves
// every body in memory, a success answer's body still reaches the caller's stream (the factory
// called once for it), an error answer's never does, and a body over the client's limit ends the
// call with the size error.
TEST(HostTransportStreams, AHostsOwnHttpClientKeepsTheStreamAndLimitPromises) {
    const std::string body(80, 'h');
    const Response success = Response::Text(200, body, "application/x-ndjson");
    const Response failure = Response::Json(500, R"({"__type":"InternalServerException","message":"m"})");
    const Response notFound = Response::Json(404, R"({"__type":"ResourceNotFoundException","message":"no session named s"})");
    struct Case {
        const char* name;
        std::vector<Response> script;
        std::uint64_t limit;
        int factoryCalls;
        const char* error;  // null: success
    };
    const Case cases[] = {
        {"success", {success}, 256u << 20, 1, nullptr},
        {"server error, then success", {failure, success}, 256u << 20, 1, nullptr},
        {"error answer", {notFound}, 256u << 20, 0, "no session named s"},
        {"success at the limit", {success}, 80, 1, nullptr},
        {"success over the limit", {success}, 16,
         0, "The response body is larger than the limit of 16 bytes (maxResponseBodyBytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vexa::Client::GenericClientConfiguration config;
        config.region = "north-1";
        config.endpointOverride = "http://127.0.0.1:9";
        config.maxResponseBodyBytes = c.limit;
        Vexa::Client::StandardRetryOptions retries;
        retries.baseDelayMs = 1;
        retries.maxAttempts = 2;
        config.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>(retries);
        config.httpClient = std::make_shared<VexaTest::HostTransport>(c.script);
        const Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient client(
            DraxisTest::Credentials(), nullptr, config);
        OutputFile output;
        {
            const auto outcome = client.SampleTrainingSessionWithResponseStream(Sampling(&output));
            if (c.error == nullptr) {
                ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
                EXPECT_EQ(&outcome.GetResult().GetBody(), output.last);
            } else {
                ASSERT_FALSE(outcome.IsSuccess());
                EXPECT_EQ(outcome.GetError().GetMessage(), c.error);
            }
        }
        EXPECT_EQ(output.calls, c.factoryCalls);
        EXPECT_EQ(output.Contents(), c.error == nullptr ? body : std::string(kEarlier));
    }
}
