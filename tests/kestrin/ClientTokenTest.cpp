// Client tokens: every create request starts out holding a fresh random token, which every retry of
// a call carries, and a token the caller sets replaces it.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/AssociateCollectorRequest.h>
#include <vexa/kestrin/model/CreateCodeFindingRequest.h>
#include <vexa/kestrin/model/CreateCodeScanRequest.h>
#include <vexa/kestrin/model/CreateCollectorRequest.h>
#include <vexa/kestrin/model/CreateIntegrationRequest.h>

#include "LocalHttpServer.h"
#include "LostAnswers.h"

#include <set>
#include <string>

using namespace Vexa::Kestrin::Model;

namespace {

// Reads the clientToken field out of a serialized request body, which is how both tests see the
// token as the service would. The first test serializes default-built requests without any client.
// The second sends CreateCodeScan to a server that loses each answer and compares the bodies it
// recorded, first with the generated token and then with one set by the caller.
std::string TokenIn(const std::string& body) {
    return Vexa::Utils::Json::JsonValue(body).View().GetString("clientToken");
}

}  // namespace

TEST(KestrinClientToken, EveryCreateRequestHoldsItsOwnToken) {
    const std::string bodies[] = {AssociateCollectorRequest().SerializePayload(),
                                  CreateCodeFindingRequest().SerializePayload(),
                                  CreateCodeScanRequest().SerializePayload(),
                                  CreateCollectorRequest().SerializePayload(),
                                  CreateIntegrationRequest().SerializePayload()};
    // A set drops duplicates, so five entries at the end mean that no two requests shared a token.
    std::set<std::string> tokens;
    for (const auto& body : bodies) {
        const std::string token = TokenIn(body);
        EXPECT_EQ(token.size(), 36u) << body;
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 5u);
}

TEST(KestrinClientToken, RetriesOfALostCreateCarryOneToken) {
    VexaTest::LocalHttpServer server;
    Vexa::Client::GenericClientConfiguration config;
    // Takes the configuration too, so it has to run before the client is built from it.
    VexaTest::LoseEveryAnswer(server, config);
    Vexa::Kestrin::KestrinClient client(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);

    EXPECT_FALSE(client.CreateCodeScan(CreateCodeScanRequest().WithEnvironmentId("env-1")).IsSuccess());
    const auto attempts = server.Requests();
    // Each call is expected to make three attempts. Whole bodies are compared next, so a token
    // renewed between attempts would show up as a difference.
    ASSERT_EQ(attempts.size(), 3u);
    for (const auto& sent : attempts) EXPECT_EQ(sent.body, attempts[0].body);
    EXPECT_EQ(TokenIn(attempts[0].body).size(), 36u) << attempts[0].body;

    EXPECT_FALSE(client.CreateCodeScan(CreateCodeScanRequest().WithEnvironmentId("env-1").WithClientToken("mine"))
                     .IsSuccess());
    const auto mine = server.Requests();
    ASSERT_GE(mine.size(), 6u);
    // The server keeps the requests of both calls: indexes 0 to 2 belong to the first, so the
    // second starts at 3.
    for (std::size_t i = 3; i < mine.size(); ++i) EXPECT_EQ(TokenIn(mine[i].body), "mine");
}
