#pragma once

#include <vexa/core/endpoint/EndpointResolution.h>
#include <vexa/runtime/KivoEndpointProvider.h>

namespace Vexa {
namespace Endpoint {

// The endpoint provider over a compiled rule set that every service provider derives from.
template <typename ClientConfigT = Client::GenericClientConfiguration,
          typename BuiltInParametersT = BuiltInParameters,
          typename ClientContextParametersT = ClientContextParameters>
class BDDEndpointProvider
    : public KivoEndpointProvider<Kivo::Endpoints::BddEngine, &ResolveEndpointBddImpl, ClientConfigT,
                                  BuiltInParametersT, ClientContextParametersT> {
public:
    using KivoEndpointProvider<Kivo::Endpoints::BddEngine, &ResolveEndpointBddImpl, ClientConfigT,
                               BuiltInParametersT, ClientContextParametersT>::KivoEndpointProvider;
};

}  // namespace Endpoint
}  // namespace Vexa
