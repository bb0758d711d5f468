#pragma once

#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/client/VexaProtocolClient.h>

namespace Vexa {
namespace Client {

// What a JSON protocol call answers: the parsed body, headers and status, or the core error.
using JsonOutcome = Utils::Outcome<StreliaWebServiceResult<Utils::Json::JsonValue>, VexaError<CoreErrors>>;
}  // namespace Client
// The protocol layer over this payload is compiled once, in the core.
extern template class StreliaWebServiceResult<Utils::Json::JsonValue>;
namespace Utils {
extern template class Outcome<StreliaWebServiceResult<Utils::Json::JsonValue>, Client::VexaError<Client::CoreErrors>>;
}  // namespace Utils
namespace Client {
extern template class VexaProtocolClient<JsonOutcome, Utils::Json::JsonValue>;

// Core base of the REST-JSON service clients.
class VexaJsonClient : public VexaProtocolClient<JsonOutcome, Utils::Json::JsonValue> {
public:
    using VexaProtocolClient::VexaProtocolClient;

    // INVALID_RESPONSE, "Failed to parse JSON response body", not retryable.
    VexaError<CoreErrors> CreateParseError() const override;
    const char* GetClientLogTag() const override;
};

}  // namespace Client
}  // namespace Vexa
