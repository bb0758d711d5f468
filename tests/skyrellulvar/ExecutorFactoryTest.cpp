// Without an executor in its configuration the client calls the executor factory once.

#include "SkyrellFixture.h"

#include "ClientConstruction.h"

#include <memory>

using SkyrellTest::SkyrellClientTest;

// Gives shared helpers a function that builds a client from the configuration they pass in, with a
// null second argument. The helpers decide when the client is created, and they own it through the
// returned unique_ptr.
TEST_F(SkyrellClientTest, WithoutAnExecutorTheFactoryIsCalledOnce) {
    VexaTest::ExpectExecutorFactoryCalls(Config(), 1, [](const auto& config) {
        return std::make_unique<Vexa::SkyrellUlvar::SkyrellUlvarClient>(SkyrellTest::Credentials(), nullptr, config);
    });
}

TEST_F(SkyrellClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [](const auto& config) {
        return std::make_unique<Vexa::SkyrellUlvar::SkyrellUlvarClient>(SkyrellTest::Credentials(), nullptr, config);
    });
}
