#include <vexa/core/endpoint/BuiltInParameters.h>

namespace Vexa {
namespace Endpoint {

void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config) {
    if (!config.region.empty()) SetStringParameter("Region", config.region);
    SetBooleanParameter("UseFIPS", config.useFIPS);
    SetBooleanParameter("UseDualStack", config.useDualStack);
    if (!config.endpointOverride.empty()) OverrideEndpoint(config.endpointOverride, config.scheme);
}

void BuiltInParameters::SetFromClientConfiguration(const Client::GenericClientConfiguration& config) {
    SetFromClientConfiguration(static_cast<const Client::ClientConfiguration&>(config));
}

void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config,
                                                   const std::string& serviceName) {
    (void)serviceName;
    SetFromClientConfiguration(config);
}

void BuiltInParameters::SetFromClientConfiguration(const Client::GenericClientConfiguration& config,
                                                   const std::string& serviceName) {
    SetFromClientConfiguration(static_cast<const Client::ClientConfiguration&>(config), serviceName);
}

void BuiltInParameters::OverrideEndpoint(const std::string& endpoint, const Http::Scheme& scheme) {
    if (endpoint.find("://") == std::string::npos) {
        SetStringParameter("Endpoint", std::string(Http::SchemeToString(scheme)) + "://" + endpoint);
    } else {
        SetStringParameter("Endpoint", endpoint);
    }
}


}  // namespace Endpoint
}  // namespace Vexa
