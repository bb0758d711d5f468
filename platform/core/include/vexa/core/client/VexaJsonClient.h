#pragma once

#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/runtime/VexaProtocolClient.h>

namespace Vexa {
namespace Client {

// What a JSON protocol call answers: the parsed body, headers and status, or the core error.
using JsonOutcome = Utils::Outcome<StreliaWebServiceResult<Utils::Json::JsonValue>, VexaError<CoreErrors>>;

// Core base of the REST-JSON service clients.
class VexaJsonClient : public VexaProtocolClient<JsonOutcome, Utils::Json::JsonValue> {
public:
    using VexaProtocolClient::VexaProtocolClient;

    // INVALID_RESPONSE, "Failed to parse JSON response body", not retryable.
    VexaError<CoreErrors> CreateParseError() const override;
    const char* GetClientLogTag() const override { return "VexaJsonClient"; }
};

}  // namespace Client
}  // namespace Vexa
