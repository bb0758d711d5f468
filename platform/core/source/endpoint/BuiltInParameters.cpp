#include <vexa/core/endpoint/BuiltInParameters.h>

#include <vexa/core/utils/BaseCallMark.h>

namespace Vexa {
namespace Endpoint {

namespace {
// The forms that pass the call on to another form through the virtual table.
const char kBuiltInGenericForm = 0;
const char kBuiltInNamedForm = 0;
const char kBuiltInGenericNamedForm = 0;
}  // namespace

void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config) {
    if (!config.region.empty()) SetStringParameter("Region", config.region);
    SetBooleanParameter("UseFIPS", config.useFIPS);
    SetBooleanParameter("UseDualStack", config.useDualStack);
    if (!config.endpointOverride.empty()) OverrideEndpoint(config.endpointOverride, config.scheme);
}

// Each form below passes the call on to an override of another form; an override that calls the
// first form back (qualified) gets the parameters filled here instead of a second round.
void BuiltInParameters::SetFromClientConfiguration(const Client::GenericClientConfiguration& config) {
    const auto& base = static_cast<const Client::ClientConfiguration&>(config);
    if (Utils::BaseCallMark::Standing(this, &kBuiltInGenericForm)) return BuiltInParameters::SetFromClientConfiguration(base);
    const Utils::BaseCallMark mark(this, &kBuiltInGenericForm);
    SetFromClientConfiguration(base);
}

void BuiltInParameters::SetFromClientConfiguration(const Client::ClientConfiguration& config,
                                                   const std::string& serviceName) {
    (void)serviceName;
    if (Utils::BaseCallMark::Standing(this, &kBuiltInNamedForm)) return BuiltInParameters::SetFromClientConfiguration(config);
    const Utils::BaseCallMark mark(this, &kBuiltInNamedForm);
    SetFromClientConfiguration(config);
}

void BuiltInParameters::SetFromClientConfiguration(const Client::GenericClientConfiguration& config,
                                                   const std::string& serviceName) {
    const auto& base = static_cast<const Client::ClientConfiguration&>(config);
    if (Utils::BaseCallMark::Standing(this, &kBuiltInGenericNamedForm)) {
        return BuiltInParameters::SetFromClientConfiguration(base);
    }
    const Utils::BaseCallMark mark(this, &kBuiltInGenericNamedForm);
    SetFromClientConfiguration(base, serviceName);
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
