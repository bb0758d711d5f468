/*
 * Treats a parameter list as a small map searched linearly by exact name, with setting and finding
 * both stopping at the first match.
 */
#include <vexa/core/endpoint/EndpointParameter.h>

namespace Vexa {
namespace Endpoint {

void SetEndpointParameter(EndpointParameters& parameters, EndpointParameter parameter) {
    for (EndpointParameter& existing : parameters) {
        if (existing.GetName() == parameter.GetName()) {
            existing = std::move(parameter);
            return;
        }
    }
    parameters.push_back(std::move(parameter));
}

// The result points into the caller's list, so don't hold it across changes to that list.
const EndpointParameter* FindEndpointParameter(const EndpointParameters& parameters, const std::string& name) {
    for (const EndpointParameter& parameter : parameters) {
        if (parameter.GetName() == name) return &parameter;
    }
    return nullptr;
}

}  // namespace Endpoint
}  // namespace Vexa
