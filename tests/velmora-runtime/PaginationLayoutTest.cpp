// The role-credential client after the page walks: its pagination base and waiter stay empty and
// without virtual members, its size is that of its other bases and members, and its virtual
// members keep their slots.
#include <gtest/gtest.h>

#include "ClientLayout.h"

#include <vexa/velmoraruntime/VelmoraRuntimeClient.h>

#include <type_traits>

TEST(VelmoraRuntimeLayout, ThePageWalksLeaveTheLayoutAndVirtualSlots) {
    using Client = Vexa::VelmoraRuntime::VelmoraRuntimeClient;
    using Base = Vexa::VelmoraRuntime::VelmoraRuntimePaginationBase<Client>;
    EXPECT_TRUE(std::is_empty<Base>::value);
    EXPECT_FALSE(std::is_polymorphic<Base>::value);
    EXPECT_TRUE(std::is_empty<Vexa::VelmoraRuntime::VelmoraRuntimeWaiter<Client>>::value);
    EXPECT_EQ(sizeof(Client), (sizeof(VexaTest::LayoutWithoutEmptyBases<Client, Vexa::Client::VexaJsonClient>)));
    // Two destructors and seven inherited members, then GetRoleCredentials, ListRoles,
    // OverrideEndpoint and accessEndpointProvider.
    EXPECT_EQ(VexaTest::SlotOf(&Client::GetRoleCredentials), 9);
    EXPECT_EQ(VexaTest::SlotOf(&Client::ListRoles), 10);
    EXPECT_EQ(VexaTest::SlotOf(&Client::OverrideEndpoint), 11);
    EXPECT_EQ(VexaTest::SlotOf(&Client::accessEndpointProvider), 12);
}
