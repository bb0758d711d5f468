// Without an executor in its configuration the client calls the executor factory twice and keeps the
// second executor.

#include "ParlenzaFixture.h"

#include "ClientConstruction.h"

#include <memory>

using ParlenzaTest::ParlenzaClientTest;

TEST_F(ParlenzaClientTest, WithoutAnExecutorTheFactoryIsCalledTwice) {
    VexaTest::ExpectExecutorFactoryCalls(Config(), 2, [](const auto& config) {
        return std::make_unique<Vexa::Parlenza::ParlenzaClient>(ParlenzaTest::Credentials(), nullptr, config);
    });
}

TEST_F(ParlenzaClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [](const auto& config) {
        return std::make_unique<Vexa::Parlenza::ParlenzaClient>(ParlenzaTest::Credentials(), nullptr, config);
    });
}
