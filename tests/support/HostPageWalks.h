/*
 * Two structs with nothing but static members give the row template one interface over two
 * clients: build a client on a given URL, script its answers, read back the token it sent, and
 * reach the accessors of its request and result. ServicePageWalkSections instantiates the template
 * for the adapters whose client header the include path offers, so the header compiles with both
 * services, one or neither. The adapters differ where the protocols do: the page encoder, the
 * refusal and the place where the token is looked for.
 */
#pragma once
// The page-walk rows (PageWalkRows.h) over two installed service clients, as a host writes them:
// Kestrin's ListEnvironments (REST-JSON, the token in the query) and CorvaneV2's ListEventBuses
// (RPC-v2 CBOR, the token in the body). Run in-tree (tests/kestrin, tests/corvanev2) and against
// the installed package (cmake/host-check/host_parts.cpp).

#include "PageWalkRows.h"

#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>

#include <memory>
#include <string>
#include <vector>

#if __has_include(<vexa/kestrin/KestrinClient.h>)
#include <vexa/kestrin/KestrinClient.h>
#include <vexa/kestrin/model/ListEnvironmentsRequest.h>
// Guards both the adapter and the section that uses it, so that the two are compiled in or left
// out together.
#define VEXA_PAGE_WALK_JSON_ROWS 1
#endif
#if __has_include(<vexa/corvanev2/CorvaneV2Client.h>)
#include <vexa/corvanev2/CorvaneV2Client.h>
#include <vexa/corvanev2/model/ListEventBusesRequest.h>
#define VEXA_PAGE_WALK_CBOR_ROWS 1
#endif

namespace VexaTest {
namespace PageWalks {

// With no retries a scripted refusal is the call's final outcome after one request; a second
// attempt would use up an answer meant for a later page.
inline Vexa::Client::GenericClientConfiguration LoopbackConfiguration(const std::string& url) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.endpointOverride = url;
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    return config;
}

#ifdef VEXA_PAGE_WALK_JSON_ROWS
struct KestrinEnvironments {
    using Client = Vexa::Kestrin::KestrinClient;
    using Request = Vexa::Kestrin::Model::ListEnvironmentsRequest;
    // The key pair is fixed, so what the client signs with does not depend on the machine that
    // runs the rows.
    static std::unique_ptr<Client> Make(const std::string& url) {
        return std::make_unique<Client>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret"), nullptr,
                                        LoopbackConfiguration(url));
    }
    // The limit travels with the request but does not shape the answer: Answer puts into a page
    // whatever items it is given.
    static Request Start() { return Request().WithMaxResults(2); }
    static VexaTest::Response Answer(const std::vector<std::string>& items, const std::string& next) {
        return JsonPage("items", "name", "nextToken", items, next);
    }
    static VexaTest::Response Refusal() {
        return VexaTest::Response::Json(409, R"({"__type":"ConflictException","message":"m"})");
    }
    // The query names its token, so the list of tokens is left unused here; it stays in the
    // signature because the CBOR adapter needs it.
    static std::string TokenSent(const RecordedRequest& request, const std::vector<std::string>&) {
        return QueryToken(request, "nextToken");
    }
    static auto Pages(const Client& client, const Request& request) { return client.ListEnvironmentsPages(request); }
    static auto Items(const Client& client, const Request& request) { return client.ListEnvironmentsItems(request); }
    static const auto& ItemsOf(const Vexa::Kestrin::Model::ListEnvironmentsResult& result) { return result.GetItems(); }
    static std::string NameOf(const Vexa::Kestrin::Model::EnvironmentListEntry& entry) { return entry.GetName(); }
    static std::string TokenOf(const Request& request) { return request.GetNextToken(); }
    static void SetToken(Request& request, const std::string& token) { request.SetNextToken(token); }
};
#endif

#ifdef VEXA_PAGE_WALK_CBOR_ROWS
struct CorvaneEventBuses {
    using Client = Vexa::CorvaneV2::CorvaneV2Client;
    using Request = Vexa::CorvaneV2::Model::ListEventBusesRequest;
    static std::unique_ptr<Client> Make(const std::string& url) {
        return std::make_unique<Client>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret"), nullptr,
                                        LoopbackConfiguration(url));
    }
    static Request Start() { return Request().WithNamePrefix("orders"); }
    static VexaTest::Response Answer(const std::vector<std::string>& items, const std::string& next) {
        return CborPage("EventBuses", "Name", "NextToken", items, next);
    }
    static VexaTest::Response Refusal() {
        // The leading byte is a CBOR map header, 0xA0 plus the number of pairs, here one: the key
        // __type and its value. Adding a pair, such as a message, means raising that count too.
        return VexaTest::Response::Cbor(400, "\xA1" + CborText("__type") + CborText("ValidationException"));
    }
    static std::string TokenSent(const RecordedRequest& request, const std::vector<std::string>& tokens) {
        return CborBodyToken(request, tokens);
    }
    static auto Pages(const Client& client, const Request& request) { return client.ListEventBusesPages(request); }
    static auto Items(const Client& client, const Request& request) { return client.ListEventBusesItems(request); }
    static const auto& ItemsOf(const Vexa::CorvaneV2::Model::ListEventBusesResult& result) { return result.GetEventBuses(); }
    static std::string NameOf(const Vexa::CorvaneV2::Model::EventBusSummary& bus) { return bus.GetName(); }
    static std::string TokenOf(const Request& request) { return request.GetNextToken(); }
    static void SetToken(Request& request, const std::string& token) { request.SetNextToken(token); }
};
#endif

// The sections of the installed clients' page walks.
inline std::vector<HostParts::Section> ServicePageWalkSections() {
    // Stays empty when neither client is found; RunSections then prints nothing and answers 0
    // failures.
    std::vector<HostParts::Section> sections;
#ifdef VEXA_PAGE_WALK_JSON_ROWS
    sections.push_back(PageWalkRows<KestrinEnvironments>("page walks of a REST-JSON client (Kestrin ListEnvironments)"));
#endif
#ifdef VEXA_PAGE_WALK_CBOR_ROWS
    sections.push_back(PageWalkRows<CorvaneEventBuses>("page walks of an RPC-v2 CBOR client (CorvaneV2 ListEventBuses)"));
#endif
    return sections;
}

}  // namespace PageWalks
}  // namespace VexaTest
