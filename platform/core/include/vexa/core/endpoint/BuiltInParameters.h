#pragma once

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/endpoint/EndpointParameter.h>
#include <vexa/core/http/Scheme.h>

#include <string>

namespace Vexa {
namespace Endpoint {

// The built-in endpoint parameters of a client, filled from its configuration:
// "Region" (when the configuration names one), "UseFIPS", "UseDualStack" and "Endpoint" (when an
// endpoint override is configured). Setting a name that is present replaces its value.
class BuiltInParameters : public EndpointParameterSet {
public:
    BuiltInParameters() : EndpointParameterSet(EndpointParameter::ParameterOrigin::BUILT_IN) {}
    BuiltInParameters(const BuiltInParameters&) = default;
    BuiltInParameters(BuiltInParameters&&) = default;
    BuiltInParameters& operator=(const BuiltInParameters&) = default;
    BuiltInParameters& operator=(BuiltInParameters&&) = default;
    virtual ~BuiltInParameters() = default;

    virtual void SetFromClientConfiguration(const Client::ClientConfiguration& config);
    virtual void SetFromClientConfiguration(const Client::GenericClientConfiguration& config);
    // The service name selects nothing for the generic built-ins; services that need it override.
    virtual void SetFromClientConfiguration(const Client::ClientConfiguration& config, const std::string& serviceName);
    virtual void SetFromClientConfiguration(const Client::GenericClientConfiguration& config,
                                            const std::string& serviceName);

    // Sets "Endpoint". A text without "://" is taken as a host and gets `scheme` in front;
    // anything else is kept as it is.
    virtual void OverrideEndpoint(const std::string& endpoint, const Http::Scheme& scheme = Http::Scheme::HTTPS);
};

}  // namespace Endpoint
}  // namespace Vexa
