// Destroying a client while its streamed calls wait for a slow server: bounded like the others.

#include "DraxisFixture.h"
#include "ShutdownDrill.h"

#include <vexa/draxistrainingsessionruntime/model/SampleTrainingSessionRequest.h>

#include <memory>

using namespace Vexa::DraxisTrainingSessionRuntime;
using namespace Vexa::DraxisTrainingSessionRuntime::Model;
using DraxisTest::DraxisClientTest;
using VexaTest::Response;
using namespace std::chrono_literals;

// Supplies the shared shutdown drill with what is particular to this client: how to delay the
// server's answer, which configuration to use, how to make the client, and how to start one
// streamed call and report its ending.
TEST_F(DraxisClientTest, DestructionKeepsToTheShutdownLimitAndCancelsWhatRemains) {
    using Client = DraxisTrainingSessionRuntimeClient;
    VexaTest::CheckShutdownTable<Client>(
        "draxis", {{100, 2500ms, 1, 25}, {500, 8000ms, 16, 25}, {3000, 300ms, 2, 25}, {500, 2500ms, 4, 25, true}}, Server(),
        [this](std::chrono::milliseconds delay) {
            // The answer itself is a good 200, so the delay chosen by CheckShutdownTable is the
            // one thing that keeps a call waiting.
            signing.Answer(Response::Text(200, "sampled", "application/x-ndjson").WithDelay(delay));
        },
        Config(),
        [](const auto& config) { return std::make_unique<Client>(DraxisTest::Credentials(), nullptr, config); },
        [](const Client& client, const VexaTest::SignedHandler& onSigned) {
            SampleTrainingSessionRequest request;
            request.SetTrainingSessionName("run-1");
            request.SetBody(DraxisTest::TextBody("prompt"));
            request.SetRequestSignedHandler(onSigned);
            // The call's ending goes back to the drill, which can then judge it after the client
            // is destroyed.
            return VexaTest::Ending(client.SampleTrainingSession(request));
        });
}
