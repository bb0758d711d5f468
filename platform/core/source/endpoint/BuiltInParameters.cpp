#include <vexa/core/endpoint/BuiltInParameters.h>

namespace Vexa {
namespace Endpoint {

namespace BuiltInParametersDetail {
constexpr EndpointParameter::ParameterOrigin kBuiltIn = EndpointParameter::ParameterOrigin::BUILT_IN;
}  // namespace BuiltInParametersDetail

using BuiltInParametersDetail::kBuiltIn;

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

void BuiltInParameters::SetParameter(EndpointParameter parameter) {
    SetEndpointParameter(m_params, std::move(parameter));
}

void BuiltInParameters::SetStringParameter(const std::string& name, const std::string& value) {
    SetParameter(EndpointParameter(name, value, kBuiltIn));
}

void BuiltInParameters::SetBooleanParameter(const std::string& name, bool value) {
    SetParameter(EndpointParameter(name, value, kBuiltIn));
}

const EndpointParameter* BuiltInParameters::GetParameter(const std::string& name) const {
    return FindEndpointParameter(m_params, name);
}

}  // namespace Endpoint
}  // namespace Vexa
