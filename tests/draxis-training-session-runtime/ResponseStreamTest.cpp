// A streamed operation given a response-stream factory end to end: only the body of the answer that
// ends the call with success reaches the caller's stream. An error answer's body gives the typed
// error and leaves the caller's file as it was; a retried or redirected call leaves exactly the
// final answer's body there.

#include "DraxisFixture.h"
#include "TempFile.h"

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionWithResponseStreamRequest.h>

#include <fstream>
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
