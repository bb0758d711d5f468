// Walks over the pages and items of the JSON kitchen-sink listing, through libcurl to a local
// server: the rows of PageWalkRows.h (also run against the installed package for a service client).
#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kitchensinkjson/KitchenSinkJsonClient.h>
#include <vexa/kitchensinkjson/model/ListLeavesRequest.h>

#include "PageWalkRows.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vexa::KitchenSinkJson;

namespace {

// Only static functions and no state: PageWalkRows takes this type as its template argument and
// reaches the client, the requests and the answers through it.
struct JsonLeaves {
    using Client = KitchenSinkJsonClient;
    static std::unique_ptr<Client> Make(const std::string& url) {
        Vexa::Client::GenericClientConfiguration config;
        config.region = "west-2";
        config.endpointOverride = url;
        // Without retries a refused page costs one request, so a queued answer is not used up by a
        // second attempt.
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        return std::make_unique<Client>(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
    }
    // The shelf becomes part of the path and the page size part of the query: "top" and 2 give
    // /leaves/top?maxResults=2.
    static Model::ListLeavesRequest Start() { return Model::ListLeavesRequest().WithShelf("top").WithMaxResults(2); }
    static VexaTest::Response Answer(const std::vector<std::string>& items, const std::string& next) {
        return VexaTest::PageWalks::JsonPage("leaves", "name", "nextToken", items, next);
    }
    static VexaTest::Response Refusal() {
        return VexaTest::Response::Json(400, R"({"__type":"ConflictException","message":"m"})");
    }
    // The token travels in the query here, so the second argument is not needed.
    static std::string TokenSent(const VexaTest::RecordedRequest& request, const std::vector<std::string>&) {
        return VexaTest::PageWalks::QueryToken(request, "nextToken");
    }
    static auto Pages(const Client& client, const Model::ListLeavesRequest& request) {
        return client.ListLeavesPages(request);
    }
    static auto Items(const Client& client, const Model::ListLeavesRequest& request) {
        return client.ListLeavesItems(request);
    }
    static const auto& ItemsOf(const Model::ListLeavesResult& result) { return result.GetLeaves(); }
    static std::string NameOf(const Model::Leaf& leaf) { return leaf.GetName(); }
    static std::string TokenOf(const Model::ListLeavesRequest& request) { return request.GetNextToken(); }
    static void SetToken(Model::ListLeavesRequest& request, const std::string& token) { request.SetNextToken(token); }
};

}  // namespace

TEST(KitchenSinkJsonPageWalk, Rows) {
    // A row passes when its check returns an empty text; EXPECT rather than ASSERT lets the
    // remaining rows run after a failure.
    for (const auto& row : VexaTest::PageWalks::PageWalkRows<JsonLeaves>("JSON pages").rows)
        EXPECT_EQ("", row.check()) << row.name;
}

TEST(KitchenSinkJsonPageWalk, TheQueryCarriesThePageSizeAndTheTokenOnTheLabelledPath) {
    VexaTest::LocalHttpServer server;
    // The slash and the space in the token both need escaping in a query, so a token sent raw
    // would show in the second target: "t/1 x" must arrive as t%2F1%20x.
    server.Enqueue(JsonLeaves::Answer({"a"}, "t/1 x"));
    // An empty next token ends the walk, so no third request is made.
    server.Enqueue(JsonLeaves::Answer({"b"}, ""));
    const auto client = JsonLeaves::Make(server.BaseUrl());
    std::string walked;
    for (const auto& leaf : client->ListLeavesItems(JsonLeaves::Start())) walked += leaf.GetName();
    EXPECT_EQ(walked, "ab");
    const auto requests = server.Requests();
    // ASSERT, because the lines below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/leaves/top?maxResults=2");
    EXPECT_EQ(requests[1].target, "/leaves/top?maxResults=2&nextToken=t%2F1%20x");
}
