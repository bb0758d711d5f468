// Destroying a client while its calls wait for a slow server: the destructor keeps to the shutdown
// time limit, the calls still waiting then end as cancelled, and nothing started afterwards is
// sent.

#include "KestrinFixture.h"
#include "ShutdownDrill.h"

#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include <memory>

using namespace Vexa::Kestrin;
using namespace Vexa::Kestrin::Model;
using KestrinTest::KestrinClientTest;
using VexaTest::Response;
using namespace std::chrono_literals;

TEST_F(KestrinClientTest, DestructionKeepsToTheShutdownLimitAndCancelsWhatRemains) {
    VexaTest::CheckShutdownTable<KestrinClient>(
        "kestrin",
        {
            {100, 2500ms, 1, 25},   // a short limit, a slow answer
            {1000, 8000ms, 32, 8},  // more calls than transfer handles: the waiting ones are cancelled too
            {0, 3000ms, 4, 25},     // no wait at all
            {3000, 300ms, 2, 25},   // answers within the limit are waited for
        },
        Server(),
        [this](std::chrono::milliseconds delay) { signing.Answer(Response::Json(200, "{}").WithDelay(delay)); },
        Config(),
        [](const auto& config) { return std::make_unique<KestrinClient>(KestrinTest::Credentials(), nullptr, config); },
        [](const KestrinClient& client, const VexaTest::SignedHandler& onSigned) {
            ListEnvironmentsRequest request;
            request.SetRequestSignedHandler(onSigned);
            return VexaTest::Ending(client.ListEnvironments(request));
        });
}
