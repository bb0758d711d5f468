/*
 * Turns three parameter lists into one endpoint, or into an error outcome. Each parameter is
 * converted to the engine's own value type, the engine resolves them together, and its URL becomes
 * the endpoint. The properties text that comes with the URL is then searched for an authentication
 * scheme, which is attached as endpoint attributes when found.
 */
#include <vexa/core/endpoint/EndpointResolution.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <string>
#include <utility>
#include <vector>

namespace Vexa {
namespace Endpoint {

namespace EndpointResolutionDetail {

using Kivo::Endpoints::ParameterValue;

ParameterValue ToParameterValue(const EndpointParameter& parameter) {
    switch (parameter.GetStoredType()) {
        case EndpointParameter::ParameterType::BOOLEAN:
            return ParameterValue::Boolean(parameter.GetName(), parameter.GetBoolValue());
        case EndpointParameter::ParameterType::STRING:
            return ParameterValue::String(parameter.GetName(), parameter.GetStrValue());
        case EndpointParameter::ParameterType::STRING_ARRAY:
            break;
    }
    return ParameterValue::StringArray(parameter.GetName());
}

// The first entry of "authSchemes" in the endpoint's properties, when there is one.
std::optional<Internal::Endpoint::EndpointAuthScheme> AuthSchemeFromProperties(const std::string& properties) {
    // A plain text search spares the JSON parse for properties that never mention the key. A hit
    // proves little, since the text may sit at a deeper level, so the parsed array is still
    // checked below.
    if (properties.find("\"authSchemes\"") == std::string::npos) return std::nullopt;
    const Utils::Json::JsonValue value(properties);
    if (!value.WasParseSuccessful()) return std::nullopt;
    const Utils::Array<Utils::Json::JsonView> schemes = value.View().GetArray("authSchemes");
    // Only the first entry is looked at: if it is not an object, later entries are not tried and
    // the endpoint gets no scheme.
    if (schemes.GetLength() == 0 || !schemes[0].IsObject()) return std::nullopt;
    const Utils::Json::JsonView scheme = schemes[0];
    Internal::Endpoint::EndpointAuthScheme authScheme;
    authScheme.SetName(scheme.GetString("name"));
    // The optional fields are set only when present, so a missing one stays unset instead of
    // becoming an empty string.
    if (scheme.ValueExists("signingName")) authScheme.SetSigningName(scheme.GetString("signingName"));
    if (scheme.ValueExists("signingRegion")) authScheme.SetSigningRegion(scheme.GetString("signingRegion"));
    if (scheme.ValueExists("signingRegionSet")) {
        // The regions are joined with commas and no spaces: ["north-1", "south-2"] gives
        // "north-1,south-2".
        std::string regionSet;
        for (const Utils::Json::JsonView& region : scheme.GetArray("signingRegionSet")) {
            if (!regionSet.empty()) regionSet += ',';
            regionSet += region.AsString();
        }
        authScheme.SetSigningRegionSet(std::move(regionSet));
    }
    return authScheme;
}

}  // namespace EndpointResolutionDetail

ResolveEndpointOutcome ResolveEndpointBddImpl(const Kivo::Endpoints::BddEngine& engine,
                                              const EndpointParameters& builtInParameters,
                                              const EndpointParameters& clientContextParameters,
                                              const EndpointParameters& operationParameters) {
    // The engine takes the last value given for a name, so the lists go in rising precedence.
    std::vector<Kivo::Endpoints::ParameterValue> values;
    values.reserve(builtInParameters.size() + clientContextParameters.size() + operationParameters.size());
    // If "Region" is in both the built-in and the operation list, both values are passed and the
    // operation's, coming last, wins.
    for (const EndpointParameters* list : {&builtInParameters, &clientContextParameters, &operationParameters}) {
        for (const EndpointParameter& parameter : *list) {
            values.push_back(EndpointResolutionDetail::ToParameterValue(parameter));
        }
    }

    const Kivo::Endpoints::Resolution resolution = engine.Resolve(values);
    // A failed resolution returns here with the engine's own message, before the URL is read.
    if (resolution.IsError()) {
        return Client::VexaError<Client::CoreErrors>(Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE,
                                                     "CoreErrors::ENDPOINT_RESOLUTION_FAILURE",
                                                     resolution.GetErrorMessage(), false);
    }
    VexaEndpoint endpoint{Http::URI(resolution.GetUrl())};
    if (auto authScheme = EndpointResolutionDetail::AuthSchemeFromProperties(resolution.GetProperties())) {
        endpoint.SetAttributes(Internal::Endpoint::EndpointAttributes{std::move(authScheme)});
    }
    return endpoint;
}

}  // namespace Endpoint
}  // namespace Vexa
