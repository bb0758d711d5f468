// Destroying a CBOR client while its calls wait for a slow server: bounded like the JSON clients.

#include "CorvaneFixture.h"
#include "ShutdownDrill.h"

#include <vexa/corvanev2/model/ListEventBusesRequest.h>

#include <memory>

using namespace Vexa::CorvaneV2;
using namespace Vexa::CorvaneV2::Model;
using CorvaneTest::CorvaneClientTest;
using VexaTest::Response;
using namespace std::chrono_literals;

// One table drives the whole test: the shared check builds a CBOR client through the first
// callback below and starts calls through the second. The fixture's server gives every answer the
// delay the check asks for, so requests are still open when the client is destroyed.
TEST_F(CorvaneClientTest, DestructionKeepsToTheShutdownLimitAndCancelsWhatRemains) {
    VexaTest::CheckShutdownTable<CorvaneV2Client>(
        "corvanev2", {{100, 2500ms, 1, 25}, {500, 8000ms, 16, 25}, {3000, 300ms, 2, 25}, {500, 2500ms, 4, 25, true}}, Server(),
        [this](std::chrono::milliseconds delay) { signing.Answer(Response::Cbor(200, "\xA0").WithDelay(delay)); },
        Config(),
        [](const auto& config) {
            return std::make_unique<CorvaneV2Client>(CorvaneTest::Credentials(), nullptr, config);
        },
        [](const CorvaneV2Client& client, const VexaTest::SignedHandler& onSigned) {
            ListEventBusesRequest request;
            // The handler goes on the request itself, so the check learns of each call's signing.
            request.SetRequestSignedHandler(onSigned);
            return VexaTest::Ending(client.ListEventBuses(request));
        });
}
