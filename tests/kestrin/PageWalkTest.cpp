// The page-walk rows of a REST-JSON service client, run in-tree (the same rows run against the
// installed package), and the layout the walks leave the client: its pagination base holds no
// data and no virtual member, and the operations keep their virtual slots.
#include <gtest/gtest.h>

#include "HostPageWalks.h"

#include <vexa/kestrin/KestrinClient.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

// The byte offset in the virtual table of a virtual member function (the Itanium C++ ABI writes a
// pointer to one as 1 + that offset).
template <typename F>
std::ptrdiff_t SlotOf(F member) {
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "a pointer to member function is two words");
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The client's layout without its two empty bases.
struct KestrinLayout : Vexa::Client::VexaJsonClient,
                       Vexa::Client::ClientWithAsyncTemplateMethods<Vexa::Kestrin::KestrinClient> {
    using VexaJsonClient::VexaJsonClient;
    Vexa::Client::GenericClientConfiguration configuration;
    std::shared_ptr<Vexa::Kestrin::KestrinClient::EndpointProviderType> endpointProvider;
};

}  // namespace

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
    EXPECT_EQ(sizeof(Client), sizeof(KestrinLayout));
    // Two destructors and seven inherited members come first, then the 33 operations in name
    // order, then OverrideEndpoint and accessEndpointProvider.
    EXPECT_EQ(SlotOf(&Client::AssociateCollector), 9);
    EXPECT_EQ(SlotOf(&Client::ListEnvironments), 9 + 26);
    EXPECT_EQ(SlotOf(&Client::UpdateIntegration), 9 + 32);
    EXPECT_EQ(SlotOf(&Client::OverrideEndpoint), 9 + 33);
    EXPECT_EQ(SlotOf(&Client::accessEndpointProvider), 9 + 34);
}
