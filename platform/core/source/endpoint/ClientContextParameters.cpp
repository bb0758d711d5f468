/*
 * Holds endpoint parameters in m_params, where setting a name again replaces its earlier value.
 * The string and boolean setters mark theirs CLIENT_CONTEXT and go through SetParameter, which
 * keeps whatever origin its argument carries.
 */
#include <vexa/core/endpoint/ClientContextParameters.h>

namespace Vexa {
namespace Endpoint {

void ClientContextParameters::SetParameter(EndpointParameter parameter) {
    SetEndpointParameter(m_params, std::move(parameter));
}

void ClientContextParameters::SetStringParameter(const std::string& name, const std::string& value) {
    SetParameter(EndpointParameter(name, value, EndpointParameter::ParameterOrigin::CLIENT_CONTEXT));
}

void ClientContextParameters::SetBooleanParameter(const std::string& name, bool value) {
    SetParameter(EndpointParameter(name, value, EndpointParameter::ParameterOrigin::CLIENT_CONTEXT));
}

// Null when the name was never set.
const EndpointParameter* ClientContextParameters::GetParameter(const std::string& name) const {
    return FindEndpointParameter(m_params, name);
}

}  // namespace Endpoint
}  // namespace Vexa
