#pragma once

#include <vexa/core/endpoint/EndpointParameter.h>

#include <string>

namespace Vexa {
namespace Endpoint {

// Endpoint parameters that a host or a service sets on the client as a whole; they take part in
// every resolution and give way to the operation's own parameters. Setting a name that is
// present replaces its value.
class ClientContextParameters {
public:
    void SetParameter(EndpointParameter parameter);
    void SetStringParameter(const std::string& name, const std::string& value);
    void SetBooleanParameter(const std::string& name, bool value);

    // The parameter of that name, or null.
    const EndpointParameter* GetParameter(const std::string& name) const;
    const EndpointParameters& GetAllParameters() const { return m_params; }

private:
    EndpointParameters m_params;
};

}  // namespace Endpoint
}  // namespace Vexa
