// Walks over the pages and items of the CBOR kitchen-sink listings, through libcurl to a local
// server: the rows of PageWalkRows.h, and a listing paged under other token names without items.
#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kitchensinkcbor/KitchenSinkCborClient.h>
#include <vexa/kitchensinkcbor/KitchenSinkCborClientConfiguration.h>
#include <vexa/kitchensinkcbor/model/ListLeavesRequest.h>
#include <vexa/kitchensinkcbor/model/ListMarksRequest.h>

#include "PageWalkRows.h"

#include <memory>
#include <string>
#include <vector>

using namespace Vexa::KitchenSinkCbor;
using VexaTest::PageWalks::CborText;

namespace {

// Retries are off, so one call makes one request and the queued answers stay in step with the
// pages. The configuration is a local that ends with this function, while the client goes to the
// caller as sole owner.
std::unique_ptr<KitchenSinkCborClient> MakeClient(const std::string& url) {
    KitchenSinkCborClientConfiguration config;
    config.region = "west-2";
    config.endpointOverride = url;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    return std::make_unique<KitchenSinkCborClient>(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);
}

// Adapter that PageWalkRows is instantiated with. The rows reach the client, the CBOR answers and
// the request's token through these static functions alone, so they can describe a walk without
// knowing this operation's types.
struct CborLeaves {
    using Client = KitchenSinkCborClient;
    static std::unique_ptr<Client> Make(const std::string& url) { return MakeClient(url); }
    static Model::ListLeavesRequest Start() { return Model::ListLeavesRequest().WithShelf("top"); }
    // The items become the names under "leaves", and `next` is the token offered under
    // "nextToken".
    static VexaTest::Response Answer(const std::vector<std::string>& items, const std::string& next) {
        return VexaTest::PageWalks::CborPage("leaves", "name", "nextToken", items, next);
    }
    // 0xA1 opens a CBOR map of one pair, here the error's type under "__type". With status 400
    // this makes the page a failed outcome.
    static VexaTest::Response Refusal() {
        return VexaTest::Response::Cbor(400, "\xA1" + CborText("__type") + CborText("ConflictException"));
    }
    static std::string TokenSent(const VexaTest::RecordedRequest& request, const std::vector<std::string>& tokens) {
        return VexaTest::PageWalks::CborBodyToken(request, tokens);
    }
    // The return type is deduced, so the adapter need not name the class that walks the pages.
    static auto Pages(const Client& client, const Model::ListLeavesRequest& request) {
        return client.ListLeavesPages(request);
    }
    static auto Items(const Client& client, const Model::ListLeavesRequest& request) {
        return client.ListLeavesItems(request);
    }
    // Returns a reference into the result, so the list is good only as long as that result lives.
    static const auto& ItemsOf(const Model::ListLeavesResult& result) { return result.GetLeaves(); }
    static std::string NameOf(const Model::Leaf& leaf) { return leaf.GetName(); }
    static std::string TokenOf(const Model::ListLeavesRequest& request) { return request.GetNextToken(); }
    static void SetToken(Model::ListLeavesRequest& request, const std::string& token) { request.SetNextToken(token); }
};

}  // namespace

// A row reports through the text its check returns: empty means it passed, anything else is
// printed as the difference, next to the row's name.
TEST(KitchenSinkCborPageWalk, Rows) {
    for (const auto& row : VexaTest::PageWalks::PageWalkRows<CborLeaves>("CBOR pages").rows)
        EXPECT_EQ("", row.check()) << row.name;
}

TEST(KitchenSinkCborPageWalk, TokensOfOtherNamesWithoutItems) {
    VexaTest::LocalHttpServer server;
    // A map of two pairs: "marks" is the number 1 (byte 0x01) and "cursor" is "c1", the token for
    // the following page.
    server.Enqueue(VexaTest::Response::Cbor(200, "\xA2" + CborText("marks") + "\x01" + CborText("cursor") + CborText("c1")));
    // A map of one pair, "marks" holding 2. With no "cursor" in it, the walk has to stop here.
    server.Enqueue(VexaTest::Response::Cbor(200, "\xA1" + CborText("marks") + "\x02"));
    const auto client = MakeClient(server.BaseUrl());
    long long total = 0;
    for (const auto& page : client->ListMarksPages(Model::ListMarksRequest())) {
        ASSERT_TRUE(page.IsSuccess()) << page.GetError().GetMessage();
        total += page.GetResult().GetMarks();
    }
    // 1 from the first page and 2 from the second, so no page was skipped or counted twice.
    EXPECT_EQ(total, 3);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request carries no token, so its body is the empty map 0xA0.
    EXPECT_EQ(requests[0].body, "\xA0");
    // The token was read as "cursor" but goes back as "after": the two names differ, and the value
    // is unchanged.
    EXPECT_EQ(requests[1].body, "\xA1" + CborText("after") + CborText("c1"));
}
