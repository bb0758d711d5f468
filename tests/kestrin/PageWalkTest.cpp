// The page-walk rows of a REST-JSON service client, run in-tree (the same rows run against the
// installed package), and the layout the walks leave the client: its pagination base holds no
// data and no virtual member, and the operations keep their virtual slots.
#include <gtest/gtest.h>

#include "ClientLayout.h"
#include "HostPageWalks.h"

#include <vexa/kestrin/KestrinClient.h>

#include <type_traits>

TEST(KestrinPageWalk, Rows) {
    for (const auto& section : VexaTest::PageWalks::ServicePageWalkSections())
        for (const auto& row : section.rows) EXPECT_EQ("", row.check()) << section.title << ": " << row.name;
}

TEST(KestrinPageWalk, TheClientKeepsItsLayoutAndVirtualSlots) {
    using Client = Vexa::Kestrin::KestrinClient;
    using Base = Vexa::Kestrin::KestrinPaginationBase<Client>;
    EXPECT_TRUE(std::is_empty<Base>::value);
    EXPECT_FALSE(std::is_polymorphic<Base>::value);
    EXPECT_TRUE(std::is_empty<Vexa::Kestrin::KestrinWaiter<Client>>::value);
    EXPECT_EQ(sizeof(Client), (sizeof(VexaTest::LayoutWithoutEmptyBases<Client, Vexa::Client::VexaJsonClient>)));
    // Two destructors and seven inherited members come first, then the 33 operations in name
    // order, then OverrideEndpoint and accessEndpointProvider.
    EXPECT_EQ(VexaTest::SlotOf(&Client::AssociateCollector), 9);
    EXPECT_EQ(VexaTest::SlotOf(&Client::ListEnvironments), 9 + 26);
    EXPECT_EQ(VexaTest::SlotOf(&Client::UpdateIntegration), 9 + 32);
    EXPECT_EQ(VexaTest::SlotOf(&Client::OverrideEndpoint), 9 + 33);
    EXPECT_EQ(VexaTest::SlotOf(&Client::accessEndpointProvider), 9 + 34);
}

// A token too long for a request's head (curl sends a request line and headers of at most 1 MiB)
// is refused unsent for its size, not taken for memory running out: set by the host on one call,
// or answered by a page to a walk that lifted its own limit. A long token that fits is sent.
TEST(KestrinPageWalk, ATokenTooLongForTheRequestHeadIsRefusedForItsSize) {
    VexaTest::LocalHttpServer server;
    server.SetHandler([](const VexaTest::RecordedRequest& request) {
        const bool first = VexaTest::PageWalks::QueryToken(request, "nextToken").empty();
        return VexaTest::PageWalks::JsonPage("items", "name", "nextToken", {"a"}, first ? std::string(1 << 20, 't') : "");
    });
    const auto client = VexaTest::PageWalks::KestrinEnvironments::Make(server.BaseUrl());
    struct Case {
        std::size_t tokenBytes;
        bool sent;
    };
    for (const Case& c : {Case{1 << 20, false}, Case{256 << 10, true}}) {
        const std::size_t before = server.RequestCount();
        const auto outcome = client->ListEnvironments(
            Vexa::Kestrin::Model::ListEnvironmentsRequest().WithNextToken(std::string(c.tokenBytes, 'x')));
        EXPECT_EQ(outcome.IsSuccess(), c.sent) << c.tokenBytes;
        EXPECT_EQ(server.RequestCount() - before, c.sent ? 1u : 0u) << c.tokenBytes;
        if (c.sent) continue;
        EXPECT_EQ(outcome.GetError().GetErrorType(), Vexa::Kestrin::KestrinErrors::INVALID_PARAMETER_VALUE);
        EXPECT_FALSE(outcome.GetError().ShouldRetry());
        EXPECT_NE(outcome.GetError().GetMessage().find("bytes a request's head is sent with: the request was not sent"),
                  std::string::npos)
            << outcome.GetError().GetMessage();
    }
    const std::size_t before = server.RequestCount();
    std::string walked;
    for (const auto& page : client->ListEnvironmentsPages(Vexa::Kestrin::Model::ListEnvironmentsRequest()).WithMaxTokenBytes(0))
        walked += page.IsSuccess() ? "+" : "!" + std::to_string(static_cast<int>(page.GetError().GetErrorType()));
    EXPECT_EQ(walked, "+!" + std::to_string(static_cast<int>(Vexa::Client::CoreErrors::INVALID_PARAMETER_VALUE)));
    EXPECT_EQ(server.RequestCount() - before, 1u);
}
