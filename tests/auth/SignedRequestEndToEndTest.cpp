/*
 * Sends signed requests over HTTP to a local server that works out the signature again from what
 * it received, so a difference between what was signed and what was sent shows up as a 403. A test
 * builds a request, signs it in place, sends it and reads the status. The signer and the server's
 * verifier must agree on key id, secret, region and service.
 */
#include <gtest/gtest.h>

#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/HttpClient.h>
#include <vexa/core/http/HttpClientFactory.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/http/HttpResponse.h>

#include "LocalHttpServer.h"
#include "SignatureVerifier.h"

#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr char kEndToEndAccessKeyId[] = "AKIDE2E";
constexpr char kEndToEndSecretKey[] = "end-to-end-secret";

// A server that answers 200 to correctly signed requests and 403 with the reason otherwise.
class SigningServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The verifier sees the method, target, headers and body as they arrived, not the client's
        // request object.
        m_server.SetHandler([](const VexaTest::RecordedRequest& received) {
            VexaTest::ReceivedRequest request{received.method, received.target, received.headers, received.body};
            const auto result =
                VexaTest::SignatureVerifier(kEndToEndAccessKeyId, kEndToEndSecretKey, "north-1", "kestrin").Verify(request);
            // The canonical request goes into the refusal, so that a failing test can print what
            // the server computed.
            return result.valid ? VexaTest::Response::Text(200, "signature ok")
                                : VexaTest::Response::Text(403, result.reason + "\n" + result.canonicalRequest);
        });
    }

    std::shared_ptr<Vexa::Http::HttpRequest> Request(const std::string& pathAndQuery, Vexa::Http::HttpMethod method,
                                                     const std::string& body) const {
        auto request =
            std::make_shared<Vexa::Http::HttpRequest>(Vexa::Http::URI(m_server.BaseUrl() + pathAndQuery), method);
        // Headers, body and length are all in place before the caller signs; a later change could
        // make the signature wrong.
        request->SetHeaderValue("content-type", "application/json");
        request->SetHeaderValue("x-vexa-api-version", "2022-07-26");
        request->AddContentBody(std::make_shared<std::stringstream>(body));
        request->SetContentLength(body.size());
        return request;
    }

    std::shared_ptr<Vexa::Http::HttpResponse> Send(const std::shared_ptr<Vexa::Http::HttpRequest>& request) {
        auto response = m_httpClient->MakeRequest(request);
        // A transport failure is reported here, apart from a 403, which is an ordinary answer.
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
        return response;
    }

    // Reads the stream to its end, so a second call on the same response gives an empty text.
    static std::string BodyOf(const Vexa::Http::HttpResponse& response) {
        std::ostringstream text;
        text << response.GetResponseBody().rdbuf();
        return text.str();
    }

    // Declared before the client and therefore destroyed after it.
    VexaTest::LocalHttpServer m_server;
    std::shared_ptr<Vexa::Http::HttpClient> m_httpClient =
        Vexa::Http::CreateHttpClient(Vexa::Client::ClientConfiguration());
    Vexa::Client::VexaAuthV4Signer m_signer{
        std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(
            Vexa::Auth::VexaCredentials(kEndToEndAccessKeyId, kEndToEndSecretKey, "e2e-session-token")),
        "kestrin", "north-1"};
};

}  // namespace

TEST_F(SigningServer, AcceptsSignedRequestsAsSentByTheHttpLayer) {
    // The rows cover escapes in path and query, a repeated and unsorted query key, an empty body
    // and a path ending in a slash.
    const struct {
        Vexa::Http::HttpMethod method;
        const char* pathAndQuery;
        const char* body;
    } cases[] = {
        {Vexa::Http::HttpMethod::HTTP_POST, "/v1/environments/env%20one/scans?maxResults=10&nextToken=a%2Fb%3D",
         "{\"name\":\"prod\"}"},
        {Vexa::Http::HttpMethod::HTTP_GET, "/v1/findings?b=2&a=1&a=0", ""},
        {Vexa::Http::HttpMethod::HTTP_PUT, "/v1/policy/", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pathAndQuery);
        auto request = Request(c.pathAndQuery, c.method, c.body);
        ASSERT_TRUE(Vexa::Client::SignWithDefaults(m_signer, *request));
        auto response = Send(request);
        // The body is read only when the check fails, since the message is not evaluated
        // otherwise.
        EXPECT_EQ(response->GetResponseCode(), 200) << BodyOf(*response);
        EXPECT_EQ(m_server.LastRequest().Header("x-vexa-security-token"), "e2e-session-token");
    }
}

TEST_F(SigningServer, RefusesARequestChangedAfterSigning) {
    auto request = Request("/v1/environments", Vexa::Http::HttpMethod::HTTP_POST, "{\"name\":\"prod\"}");
    ASSERT_TRUE(Vexa::Client::SignWithDefaults(m_signer, *request));
    // The target sent now holds a parameter that the signature does not cover.
    request->GetUri().AddQueryStringParameter("maxResults", "1000");
    auto response = Send(request);
    EXPECT_EQ(response->GetResponseCode(), 403);
    // The reason comes back in the body, which shows that the 403 is about the signature and not
    // about a missing header.
    EXPECT_NE(BodyOf(*response).find("signature mismatch"), std::string::npos);
}
