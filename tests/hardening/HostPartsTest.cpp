// The host-parts table, in-tree: the rows cmake/host-check/host_parts.cpp runs against the installed
// package, here under the sanitizers, and the signer shapes once more through the SDK's own
// transport and a local server.
#include <HostBodyParts.h>
#include <HostClientParts.h>
#include <HostCredentialsChain.h>
#include <HostSignerShapes.h>
#include <LocalHttpServer.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/HttpClientFactory.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using VexaTest::HostParts::Section;
using VexaTest::HostParts::Wire;

void ExpectEveryRowPasses(const Section& section) {
    ASSERT_FALSE(section.rows.empty());
    for (const auto& row : section.rows) EXPECT_EQ(row.check(), "") << section.title << ": " << row.name;
}

// Calls over libcurl to a local server answering the statuses (the last one again once used up).
Wire LocalServerWire(const std::vector<int>& statuses) {
    auto server = std::make_shared<VexaTest::LocalHttpServer>();
    for (const int status : statuses) server->Enqueue(VexaTest::Response::Json(status, "{}"));
    server->SetDefaultResponse(VexaTest::Response::Json(statuses.back(), "{}"));
    const auto seen = [server] {
        std::vector<Vexa::Http::HeaderValueCollection> headers;
        for (const auto& request : server->Requests()) headers.emplace_back(request.headers.begin(), request.headers.end());
        return headers;
    };
    return {Vexa::Http::CreateHttpClient(Vexa::Client::ClientConfiguration()), server->BaseUrl() + "/probe", seen, server};
}

TEST(HostParts, EverySignerShapeOverAHostTransport) { ExpectEveryRowPasses(VexaTest::HostParts::SignerShapeRows()); }

TEST(HostParts, EverySignerShapeOverLibcurlAndALocalServer) {
    ExpectEveryRowPasses(VexaTest::HostParts::SignerShapeRows(LocalServerWire, " over libcurl"));
}

TEST(HostParts, TheDefaultCredentialsChain) { ExpectEveryRowPasses(VexaTest::HostParts::CredentialsChainRows()); }

TEST(HostParts, EveryPartOfTheClient) { ExpectEveryRowPasses(VexaTest::HostParts::ClientPartRows()); }

TEST(HostParts, EveryShapeOfACallsBodies) { ExpectEveryRowPasses(VexaTest::HostParts::BodyPartRows()); }

// The same over libcurl and a local server: a host's HTTP client hands the built-in one a stamped
// copy of the request, whose response stream is a file; the call is served, the file holds the
// body, and the server saw the stamp.
TEST(HostParts, ACopyOfTheRequestOverLibcurlFillsTheCallsFileStream) {
    using namespace VexaTest::HostParts::BodyParts;
    VexaTest::LocalHttpServer server;
    server.SetDefaultResponse(VexaTest::Response::Json(200, kJsonBody));
    const VexaTest::TempFile file("vexa-body");
    ASSERT_FALSE(file.Path().empty());
    const auto transport = std::make_shared<CopyingTransport>(
        Vexa::Http::CreateHttpClient(Vexa::Client::ClientConfiguration()), CopyingTransport::Stamp());
    VexaTest::ProbeRequest request;
    request.SetResponseStreamFactory(FileStreamFactory(file.Path()));
    const Vexa::Client::VexaJsonClient client(VexaTest::HostParts::QuickRetries(transport), V4Signer(),
                                              std::make_shared<Vexa::Client::JsonErrorMarshaller>());

    const auto outcome = client.MakeRequest(Vexa::Http::URI(server.BaseUrl() + "/probe"), request,
                                            Vexa::Http::HttpMethod::HTTP_POST, Vexa::Auth::YENDRAL_SIGNER);

    EXPECT_EQ(ExpectServed(outcome), "");
    EXPECT_EQ(file.Contents(), kJsonBody);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.LastRequest().headers.count("x-host-stamp"), 1u);
}

}  // namespace
