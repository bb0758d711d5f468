#pragma once

#include <vexa/core/endpoint/EndpointParameter.h>
#include <vexa/core/endpoint/EndpointProviderBase.h>
#include <vexa/kivo/endpoints/BddEngine.h>

namespace Vexa {
namespace Endpoint {

// Resolves an endpoint with a rule engine. A name given in several lists takes the value of the
// operation's list, else of the client context, else of the built-ins. A failure (including an
// engine without rule set) is error 103, ENDPOINT_RESOLUTION_FAILURE, not retryable, whose
// message is the rule set's error text or the engine's own. An endpoint's properties may name
// an authentication scheme ({"authSchemes":[{"name":..., "signingName":..., "signingRegion":...,
// "signingRegionSet":[...]}]}, the first entry counts); properties without one leave the
// endpoint without attributes.
ResolveEndpointOutcome ResolveEndpointBddImpl(const Kivo::Endpoints::BddEngine& engine,
                                              const EndpointParameters& builtInParameters,
                                              const EndpointParameters& clientContextParameters,
                                              const EndpointParameters& operationParameters);

}  // namespace Endpoint
}  // namespace Vexa
