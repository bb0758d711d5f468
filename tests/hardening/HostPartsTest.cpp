// The host-parts table, in-tree: the rows cmake/host-check/host_parts.cpp runs against the installed
// package, here under the sanitizers, and the signer shapes once more through the SDK's own
// transport and a local server.
#include <HostClientParts.h>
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

TEST(HostParts, EveryPartOfTheClient) { ExpectEveryRowPasses(VexaTest::HostParts::ClientPartRows()); }

}  // namespace
