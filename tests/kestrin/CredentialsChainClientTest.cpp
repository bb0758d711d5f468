// A client built without credentials signs with the default chain: a profile of the shared files,
// the credentials endpoint, and a broken file that ends the call before anything is sent.

#include <gtest/gtest.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>

#include "LocalHttpServer.h"
#include "ScopedEnvironment.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using VexaTest::ScopedEnvironment;

class ChainClient : public ::testing::Test {
protected:
    ChainClient() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexa-client-home-XXXXXX").string();
        m_home = mkdtemp(pattern.data());
        std::filesystem::create_directories(m_home + "/.vexa");
    }
    ~ChainClient() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    void Credentials(const std::string& text) { std::ofstream(m_home + "/.vexa/credentials") << text; }
    // One ListEnvironments call of a client made from a configuration for `profile`.
    Vexa::Kestrin::Model::ListEnvironmentsOutcome Call(const char* profile, bool disableEndpoint) {
        Vexa::Client::GenericClientConfiguration config(profile, disableEndpoint);
        config.endpointOverride = m_server.BaseUrl();
        config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
        Vexa::Kestrin::KestrinClient client(config);
        return client.ListEnvironments(Vexa::Kestrin::Model::ListEnvironmentsRequest());
    }

    std::string m_home;
    ScopedEnvironment m_homeVariable{"HOME", nullptr};
    ScopedEnvironment m_keyId{"VEXA_ACCESS_KEY_ID", nullptr};
    ScopedEnvironment m_secret{"VEXA_SECRET_ACCESS_KEY", nullptr};
    ScopedEnvironment m_profile{"VEXA_PROFILE", nullptr};
    ScopedEnvironment m_region{"VEXA_REGION", nullptr};
    ScopedEnvironment m_endpoint{"VEXA_CREDENTIALS_ENDPOINT", nullptr};
    VexaTest::LocalHttpServer m_server;
};

TEST_F(ChainClient, SignsWithTheNamedProfileAndItsRegion) {
    ScopedEnvironment home("HOME", m_home.c_str());
    Credentials("[default]\nvexa_access_key_id = AKIDDEFAULT\nvexa_secret_access_key = a\n"
                "[dev]\nvexa_access_key_id = AKIDDEV\nvexa_secret_access_key = b\n");
    std::ofstream(m_home + "/.vexa/config") << "[profile dev]\nregion = east-3\n";
    const auto outcome = Call("dev", true);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const std::string authorization = m_server.LastRequest().Header("authorization");
    EXPECT_NE(authorization.find("Credential=AKIDDEV/"), std::string::npos) << authorization;
    EXPECT_NE(authorization.find("/east-3/kestrin/"), std::string::npos) << authorization;
}

TEST_F(ChainClient, SignsWithTheEndpointsCredentials) {
    ScopedEnvironment home("HOME", m_home.c_str());
    VexaTest::LocalHttpServer credentialsServer;
    credentialsServer.Enqueue(VexaTest::Response::Json(
        200, "{\"AccessKeyId\": \"AKIDENDPOINT\", \"SecretAccessKey\": \"c\", \"SessionToken\": \"tok\"}"));
    ScopedEnvironment endpoint("VEXA_CREDENTIALS_ENDPOINT", (credentialsServer.BaseUrl() + "/creds").c_str());
    const auto outcome = Call(nullptr, false);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError();
    const auto request = m_server.LastRequest();
    EXPECT_NE(request.Header("authorization").find("Credential=AKIDENDPOINT/"), std::string::npos);
    EXPECT_EQ(request.Header("x-vexa-security-token"), "tok");
}

TEST_F(ChainClient, ABrokenFileEndsTheCallUnsentWithAnErrorNamingIt) {
    ScopedEnvironment home("HOME", m_home.c_str());
    Credentials("[dev]\nvexa_secret_access_key = never-shown\n");
    const auto outcome = Call("dev", true);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(), Vexa::Kestrin::KestrinErrors::CLIENT_SIGNING_FAILURE);
    const std::string message = outcome.GetError().GetMessage();
    EXPECT_NE(message.find(m_home + "/.vexa/credentials, profile \"dev\", line 2"), std::string::npos) << message;
    EXPECT_EQ(message.find("never-shown"), std::string::npos) << message;
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

}  // namespace
