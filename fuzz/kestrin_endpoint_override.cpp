// Arbitrary bytes as an endpoint override, given as the client configuration's endpoint (which
// adds the configured scheme when the text has none) and through OverrideEndpoint, resolved by a
// service rule set into the URI an operation appends its path to. Whatever is accepted must hold
// a port from 1 to 65535 and render and parse back to the same parts; the request built on it
// is refused exactly when the URI is.
#include "UriChecks.h"

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/http/HttpRequest.h>
#include <vexa/kestrin/KestrinEndpointProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using FuzzUri::Require;

void CheckResolution(const Vexa::Kestrin::Endpoint::KestrinEndpointProvider& provider) {
    const auto outcome = provider.ResolveEndpoint({});
    if (!outcome.IsSuccess()) return;
    Vexa::Http::URI uri = outcome.GetResult().GetURI();
    FuzzUri::CheckAccepted(uri, true);
    uri.AddPathSegments("/v1/collectors/");
    uri.AddPathSegment("id");
    FuzzUri::CheckAccepted(uri, false);
    const Vexa::Http::HttpRequest request(uri, Vexa::Http::HttpMethod::HTTP_GET);
    Require(request.GetRejectionReason().empty() == !uri.HasInvalidPathSegment());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.scheme = size > 0 && (data[0] & 1) ? Vexa::Http::Scheme::HTTP : Vexa::Http::Scheme::HTTPS;
    config.endpointOverride = text;
    Vexa::Kestrin::Endpoint::KestrinEndpointProvider provider;
    provider.InitBuiltInParameters(config, "kestrin");
    CheckResolution(provider);
    provider.OverrideEndpoint(text);
    CheckResolution(provider);
    return 0;
}
