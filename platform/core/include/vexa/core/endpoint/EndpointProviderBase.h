#pragma once

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/endpoint/BuiltInParameters.h>
#include <vexa/core/endpoint/ClientContextParameters.h>
#include <vexa/core/endpoint/EndpointParameter.h>
#include <vexa/core/endpoint/VexaEndpoint.h>
#include <vexa/core/utils/Outcome.h>
#include <vexa/core/client/VexaError.h>

#include <string>
#include <vector>

namespace Vexa {
namespace Endpoint {

using ResolveEndpointOutcome = Utils::Outcome<VexaEndpoint, Client::VexaError<Client::CoreErrors>>;
}  // namespace Endpoint
namespace Utils {
extern template class Outcome<Endpoint::VexaEndpoint, Client::VexaError<Client::CoreErrors>>;
}  // namespace Utils
namespace Endpoint {

// What a client needs of an endpoint provider. Clients hold it through a shared pointer, which
// the host may share.
template <typename ClientConfigT = Client::GenericClientConfiguration,
          typename BuiltInParametersT = BuiltInParameters,
          typename ClientContextParametersT = ClientContextParameters>
class EndpointProviderBase {
public:
    using ClientConfigurationType = ClientConfigT;
    using BuiltInParametersType = BuiltInParametersT;
    using ClientContextParametersType = ClientContextParametersT;

    virtual ~EndpointProviderBase() = default;

    virtual void InitBuiltInParameters(const ClientConfigT& config) = 0;
    // Without an override the service name is not used.
    virtual void InitBuiltInParameters(const ClientConfigT& config, const std::string& serviceName) {
        (void)serviceName;
        InitBuiltInParameters(config);
    }
    virtual void OverrideEndpoint(const std::string& endpoint) = 0;
    virtual ClientContextParametersT& AccessClientContextParameters() = 0;
    virtual const ClientContextParametersT& GetClientContextParameters() const = 0;
    virtual ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& endpointParameters) const = 0;
};

}  // namespace Endpoint
}  // namespace Vexa
