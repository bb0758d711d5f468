#pragma once

#include <vexa/core/endpoint/EndpointParameter.h>

#include <string>

namespace Vexa {
namespace Endpoint {

// Endpoint parameters that a host or a service sets on the client as a whole; they take part in
// every resolution and give way to the operation's own parameters. Setting a name that is
// present replaces its value.
class ClientContextParameters : public EndpointParameterSet {
public:
    ClientContextParameters() : EndpointParameterSet(EndpointParameter::ParameterOrigin::CLIENT_CONTEXT) {}
};

}  // namespace Endpoint
}  // namespace Vexa
