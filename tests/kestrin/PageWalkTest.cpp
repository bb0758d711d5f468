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
