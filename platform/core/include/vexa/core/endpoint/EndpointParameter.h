#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Vexa {
namespace Endpoint {

// One named value for endpoint resolution: a boolean, a string or a list of strings, with the
// place it came from. The name is the rule set's parameter name ("Region", "UseFIPS", ...).
class EndpointParameter {
public:
    enum class ParameterType { BOOLEAN, STRING, STRING_ARRAY };
    // Where a value comes from. When one name is given at several places, the operation's value
    // wins over the client context, which wins over the built-ins.
    enum class ParameterOrigin { BUILT_IN = 0, OPERATION_CONTEXT = 1, CLIENT_CONTEXT = 2 };

    EndpointParameter(std::string name, bool value, ParameterOrigin origin)
        : m_type(ParameterType::BOOLEAN), m_origin(origin), m_name(std::move(name)), m_boolValue(value) {}
    EndpointParameter(std::string name, std::string value, ParameterOrigin origin)
        : m_type(ParameterType::STRING), m_origin(origin), m_name(std::move(name)), m_stringValue(std::move(value)) {}
    // A text literal is a string value, never a boolean.
    EndpointParameter(std::string name, const char* value, ParameterOrigin origin)
        : EndpointParameter(std::move(name), std::string(value ? value : ""), origin) {}
    EndpointParameter(std::string name, std::vector<std::string> value, ParameterOrigin origin)
        : m_type(ParameterType::STRING_ARRAY), m_origin(origin), m_name(std::move(name)),
          m_stringArrayValue(std::move(value)) {}

    const std::string& GetName() const { return m_name; }
    ParameterType GetStoredType() const { return m_type; }
    ParameterOrigin GetOrigin() const { return m_origin; }

    // The value of the parameter's own type; the other accessors answer false or empty.
    bool GetBoolValue() const { return m_boolValue; }
    const std::string& GetStrValue() const { return m_stringValue; }
    const std::vector<std::string>& GetStrArrayValue() const { return m_stringArrayValue; }

private:
    ParameterType m_type;
    ParameterOrigin m_origin;
    std::string m_name;
    bool m_boolValue = false;
    std::string m_stringValue;
    std::vector<std::string> m_stringArrayValue;
};

using EndpointParameters = std::vector<EndpointParameter>;

// Puts `parameter` into `parameters`, replacing the one of the same name when there is one.
void SetEndpointParameter(EndpointParameters& parameters, EndpointParameter parameter);
// The parameter of that name in `parameters`, or null.
const EndpointParameter* FindEndpointParameter(const EndpointParameters& parameters, const std::string& name);

// Named parameters of one origin; setting a name that is present replaces its value.
class EndpointParameterSet {
public:
    explicit EndpointParameterSet(EndpointParameter::ParameterOrigin origin) : m_origin(origin) {}

    void SetParameter(EndpointParameter parameter) { SetEndpointParameter(m_params, std::move(parameter)); }
    void SetStringParameter(const std::string& name, const std::string& value) {
        SetParameter(EndpointParameter(name, value, m_origin));
    }
    void SetBooleanParameter(const std::string& name, bool value) {
        SetParameter(EndpointParameter(name, value, m_origin));
    }

    // The parameter of that name, or null.
    const EndpointParameter* GetParameter(const std::string& name) const { return FindEndpointParameter(m_params, name); }
    const EndpointParameters& GetAllParameters() const { return m_params; }

private:
    EndpointParameter::ParameterOrigin m_origin;
    EndpointParameters m_params;
};

}  // namespace Endpoint
}  // namespace Vexa
