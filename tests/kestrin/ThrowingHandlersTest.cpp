// A caller's handler that throws during an operation: the operation ends with an error (not
// retried), no exception leaves it, and the client serves the next call.

#include "KestrinFixture.h"

#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using VexaTest::Response;

TEST_F(KestrinClientTest, AThrowingHandlerEndsItsCallWithAnErrorAndIsNotRetried) {
    struct Case {
        const char* name;
        std::function<void(ListEnvironmentsRequest&)> arrange;
        std::size_t requestsSent;
        const char* message = "A handler or stream of the request threw an exception";
    };
    const Case cases[] = {
        {"request signed",
         [](ListEnvironmentsRequest& r) { r.SetRequestSignedHandler([](const Vexa::Http::HttpRequest&) { throw 1; }); },
         0, "The request's signed handler threw an exception"},
        {"request retry",
         [](ListEnvironmentsRequest& r) {
             r.SetRequestRetryHandler([](const Vexa::StreliaWebServiceRequest&) { throw std::runtime_error("no"); });
         },
         1, "The request's retry handler threw an exception"},
        {"data received",
         [](ListEnvironmentsRequest& r) {
             r.SetDataReceivedEventHandler([](const Vexa::Http::HttpRequest*, Vexa::Http::HttpResponse*, long long) {
                 throw std::logic_error("no");
             });
         },
         1},
        // The factory is asked only for the success answer the retry brings.
        {"response stream factory",
         [](ListEnvironmentsRequest& r) { r.SetResponseStreamFactory([]() -> std::iostream* { throw 1; }); },
         2, "The response stream factory threw an exception"},
    };
    auto config = Config();
    config.retryStrategy = std::make_shared<Vexa::Client::StandardRetryStrategy>();
    config.maxConnections = 1;
    const KestrinClient client(KestrinTest::Credentials(), nullptr, config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first answer worth retrying, so that the retry handler runs.
        Server().Enqueue(Response::Json(503, R"({"__type":"ServiceUnavailableException"})"));
        const auto before = Server().RequestCount();
        ListEnvironmentsRequest request;
        c.arrange(request);
        const auto outcome = client.ListEnvironments(request);
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(Server().RequestCount() - before, c.requestsSent);
        EXPECT_EQ(outcome.GetError().GetMessage(), c.message);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());

        // The next call succeeds (after a retry when the queued answer is still there).
        const auto next = client.ListEnvironments(ListEnvironmentsRequest());
        EXPECT_TRUE(next.IsSuccess()) << next.GetError();
    }
}
