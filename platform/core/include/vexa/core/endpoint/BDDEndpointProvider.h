#pragma once

#include <vexa/core/endpoint/EndpointResolution.h>
#include <vexa/core/endpoint/KivoEndpointProvider.h>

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

// The providers every generated client uses are compiled once, in the core.
extern template class EndpointProviderBase<Client::GenericClientConfiguration, BuiltInParameters, ClientContextParameters>;
extern template class KivoEndpointProvider<Kivo::Endpoints::BddEngine, &ResolveEndpointBddImpl,
                                           Client::GenericClientConfiguration, BuiltInParameters,
                                           ClientContextParameters>;
extern template class BDDEndpointProvider<>;

}  // namespace Endpoint
}  // namespace Vexa
