// Client tokens: every create request starts out holding a fresh random token, which every retry of
// a call carries, and a token the caller sets replaces it.

#include <gtest/gtest.h>

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/CreateEventBusRequest.h>
#include <vexa/corvanev2/model/CreateEventSourceRequest.h>
#include <vexa/corvanev2/model/CreateSubscriberRequest.h>

#include "CborNotation.h"
#include "LocalHttpServer.h"
#include "LostAnswers.h"

#include <set>
#include <string>

using namespace Vexa::CorvaneV2::Model;
using VexaTest::Canonical;
using VexaTest::Diag;

namespace {

// The token is the last member written: a text of 36 characters closing the body.
std::string TokenIn(const std::string& body) { return body.size() < 36 ? "" : body.substr(body.size() - 36); }

}  // namespace

TEST(CorvaneV2ClientToken, EveryCreateRequestHoldsItsOwnToken) {
    const std::string bodies[] = {CreateEventBusRequest().SerializePayload(),
                                  CreateEventSourceRequest().SerializePayload(),
                                  CreateSubscriberRequest().SerializePayload()};
    std::set<std::string> tokens;
    for (const auto& body : bodies) {
        const std::string token = TokenIn(body);
        // The whole body is compared, so a default request writes the token and no other member.
        EXPECT_EQ(Diag(body), Canonical("{\"ClientToken\": \"" + token + "\"}"));
        // In the 8-4-4-4-12 layout of a UUID, index 14 is the first digit of the third group,
        // which holds the version; 4 marks a random one.
        EXPECT_EQ(token[14], '4') << token;
        tokens.insert(token);
    }
    // A set drops duplicates, so three entries mean three different tokens.
    EXPECT_EQ(tokens.size(), 3u);
}

TEST(CorvaneV2ClientToken, RetriesOfALostCreateCarryOneToken) {
    VexaTest::LocalHttpServer server;
    Vexa::CorvaneV2::CorvaneV2ClientConfiguration config;
    // Runs before the client is built, because it also adjusts the configuration that the client
    // is given.
    VexaTest::LoseEveryAnswer(server, config);
    Vexa::CorvaneV2::CorvaneV2Client client(Vexa::Auth::VexaCredentials("AKID", "secret"), nullptr, config);

    EXPECT_FALSE(client.CreateEventBus(CreateEventBusRequest().WithName("bus")).IsSuccess());
    const auto attempts = server.Requests();
    // One first attempt and two retries.
    ASSERT_EQ(attempts.size(), 3u);
    // Taken from the first attempt and then expected in every body, so a token renewed between
    // retries would fail the comparison.
    const std::string token = TokenIn(attempts[0].body);
    for (const auto& sent : attempts)
        EXPECT_EQ(Diag(sent.body), Canonical("{\"Name\": \"bus\", \"ClientToken\": \"" + token + "\"}"));

    EXPECT_FALSE(client.CreateEventBus(CreateEventBusRequest().WithName("bus").WithClientToken("mine")).IsSuccess());
    const auto mine = server.Requests();
    // The server keeps the earlier requests: indexes 0 to 2 belong to the first call, so the
    // second one starts at 3.
    ASSERT_GE(mine.size(), 6u);
    for (std::size_t i = 3; i < mine.size(); ++i)
        EXPECT_EQ(Diag(mine[i].body), Canonical(R"({"Name": "bus", "ClientToken": "mine"})"));
}
