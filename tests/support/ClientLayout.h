#pragma once
// What the page walks leave of a generated client's layout: its pagination base and its waiter hold
// no data and no virtual member, so the client is as large as its other bases and members, and
// each virtual member keeps its slot.

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/runtime/ClientWithAsyncTemplateMethods.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace VexaTest {

// The slot of a virtual member function in its class's virtual table (the Itanium C++ ABI writes a
// pointer to one as 1 + the slot's byte offset).
template <typename F>
std::ptrdiff_t SlotOf(F member) {
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t), "a pointer to member function is two words");
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// A client's layout without its two empty bases: the protocol client base, the asynchronous base,
// the configuration copy and the endpoint provider.
template <typename Client, typename ProtocolBase>
struct LayoutWithoutEmptyBases : ProtocolBase, Vexa::Client::ClientWithAsyncTemplateMethods<Client> {
    using ProtocolBase::ProtocolBase;
    typename Client::ClientConfigurationType configuration;
    std::shared_ptr<typename Client::EndpointProviderType> endpointProvider;
};

}  // namespace VexaTest
