/*
 * Registers fake clients with the registry and reads back which shutdown calls reached them and
 * which names are listed. The registry is a set of namespace functions without a handle, so its
 * entries outlive a test body. The clients live on the stack, so each test has to leave them
 * deregistered, or a later shutdown would follow a dangling pointer.
 */
#include <gtest/gtest.h>

#include <vexa/core/utils/ComponentRegistry.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ComponentRegistry = Vexa::Utils::ComponentRegistry;

namespace {

// A stand-in for a client: records each shutdown call it receives.
struct FakeClient {
    std::vector<std::int64_t> shutdowns;
    FakeClient* alsoDeregister = nullptr;  // deregistered by this client's shutdown function
};

// The registry hands back the address given at registration as void*, so this cast holds only for
// components registered as a FakeClient*.
void RecordShutdown(void* component, std::int64_t timeoutMs) {
    auto* client = static_cast<FakeClient*>(component);
    client->shutdowns.push_back(timeoutMs);
}

// Runs inside ShutdownRegisteredComponents and calls back into the registry from there. Reading
// client after its own deregistration is fine here because the test, not the registry, owns the
// object.
void ShutdownAndDeregister(void* component, std::int64_t timeoutMs) {
    auto* client = static_cast<FakeClient*>(component);
    client->shutdowns.push_back(timeoutMs);
    ComponentRegistry::DeRegisterComponent(client);
    if (client->alsoDeregister) ComponentRegistry::DeRegisterComponent(client->alsoDeregister);
}

// Counts instead of testing for presence, since several components may share one name. Entries
// under other names do not affect the result.
long CountName(const std::string& name) {
    const auto names = ComponentRegistry::RegisteredComponentNames();
    return std::count(names.begin(), names.end(), name);
}

}  // namespace

TEST(ComponentRegistry, ShutdownCallsEveryRegisteredComponentOnce) {
    FakeClient first, second, gone;
    ComponentRegistry::RegisterComponent("registry-test", &first, RecordShutdown);
    ComponentRegistry::RegisterComponent("registry-test", &second, RecordShutdown);  // same name
    ComponentRegistry::RegisterComponent("registry-test-gone", &gone, RecordShutdown);
    ComponentRegistry::DeRegisterComponent(&gone);
    ComponentRegistry::DeRegisterComponent(&gone);  // unknown now: ignored
    EXPECT_EQ(CountName("registry-test"), 2);
    EXPECT_EQ(CountName("registry-test-gone"), 0);

    ComponentRegistry::ShutdownRegisteredComponents(250);
    EXPECT_EQ(first.shutdowns, std::vector<std::int64_t>{250});
    EXPECT_EQ(second.shutdowns, std::vector<std::int64_t>{250});
    EXPECT_TRUE(gone.shutdowns.empty());

    // Components stay registered until they deregister themselves.
    ComponentRegistry::DeRegisterComponent(&first);
    // The timeout reaches the function unchanged, even when negative. Only second gets this call,
    // so its list grows to 250, -1 while first stays at one entry.
    ComponentRegistry::ShutdownRegisteredComponents(-1);
    EXPECT_EQ(first.shutdowns.size(), 1u);
    EXPECT_EQ(second.shutdowns, (std::vector<std::int64_t>{250, -1}));
    ComponentRegistry::DeRegisterComponent(&second);
    EXPECT_EQ(CountName("registry-test"), 0);
}

TEST(ComponentRegistry, RegisteringAgainReplacesTheEntry) {
    FakeClient client;
    ComponentRegistry::RegisterComponent("registry-old-name", &client, RecordShutdown);
    ComponentRegistry::RegisterComponent("registry-new-name", &client, RecordShutdown);
    EXPECT_EQ(CountName("registry-old-name"), 0);
    EXPECT_EQ(CountName("registry-new-name"), 1);
    // A single call shows that the entry was replaced under the same address: two entries would
    // have called the client twice.
    ComponentRegistry::ShutdownRegisteredComponents(0);
    EXPECT_EQ(client.shutdowns.size(), 1u);
    ComponentRegistry::DeRegisterComponent(&client);

    // A null component is ignored, so there is nothing to deregister afterwards.
    ComponentRegistry::RegisterComponent("registry-null", nullptr, RecordShutdown);
    EXPECT_EQ(CountName("registry-null"), 0);
}

TEST(ComponentRegistry, ShutdownFunctionsMayDeregisterThemselvesAndOthers) {
    FakeClient first, second;
    // The expectations below depend on first being called before second. Its function then removes
    // both entries, which is why this test ends without deregistering anything itself.
    first.alsoDeregister = &second;
    ComponentRegistry::RegisterComponent("registry-reentrant", &first, ShutdownAndDeregister);
    ComponentRegistry::RegisterComponent("registry-reentrant", &second, RecordShutdown);
    ComponentRegistry::ShutdownRegisteredComponents(10);  // must not deadlock
    EXPECT_EQ(first.shutdowns.size(), 1u);
    EXPECT_TRUE(second.shutdowns.empty());  // deregistered before its turn
    EXPECT_EQ(CountName("registry-reentrant"), 0);
}
