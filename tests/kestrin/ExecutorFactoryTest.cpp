// Without an executor in its configuration the client calls the executor factory once.

#include "KestrinFixture.h"

#include "ClientConstruction.h"

#include <memory>

using KestrinTest::KestrinClientTest;

// The configuration is passed to the builder by the helper, so the client must be built from that
// argument, not from Config().
TEST_F(KestrinClientTest, WithoutAnExecutorTheFactoryIsCalledOnce) {
    VexaTest::ExpectExecutorFactoryCalls(Config(), 1, [](const auto& config) {
        return std::make_unique<Vexa::Kestrin::KestrinClient>(KestrinTest::Credentials(), nullptr, config);
    });
}

// The helper needs to build the client itself to follow the executor through its shutdown.
TEST_F(KestrinClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [](const auto& config) {
        return std::make_unique<Vexa::Kestrin::KestrinClient>(KestrinTest::Credentials(), nullptr, config);
    });
}
