// Without an executor in its configuration the client calls the executor factory once.

#include "CorvaneFixture.h"

#include "ClientConstruction.h"

#include <memory>

using CorvaneTest::CorvaneClientTest;

// Hands two shared checks a lambda that builds a client from the configuration they pass in, so
// the check decides when it is made. One expects a single factory call, the other that shutdown
// releases the executor.
TEST_F(CorvaneClientTest, WithoutAnExecutorTheFactoryIsCalledOnce) {
    VexaTest::ExpectExecutorFactoryCalls(Config(), 1, [](const auto& config) {
        return std::make_unique<Vexa::CorvaneV2::CorvaneV2Client>(CorvaneTest::Credentials(), nullptr, config);
    });
}

TEST_F(CorvaneClientTest, AfterItsShutdownTheClientHoldsNoExecutor) {
    VexaTest::ExpectShutdownLetsGoOfTheExecutor(Config(), [](const auto& config) {
        return std::make_unique<Vexa::CorvaneV2::CorvaneV2Client>(CorvaneTest::Credentials(), nullptr, config);
    });
}
