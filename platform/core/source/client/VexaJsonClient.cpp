/*
 * Gives the JSON client its own INVALID_RESPONSE error for a body that fails to parse, and its log
 * tag.
 */
#include <vexa/core/client/VexaJsonClient.h>

namespace Vexa {
namespace Client {

VexaError<CoreErrors> VexaJsonClient::CreateParseError() const {
    return {CoreErrors::INVALID_RESPONSE, "", "Failed to parse JSON response body", false};
}

const char* VexaJsonClient::GetClientLogTag() const { return "VexaJsonClient"; }

}  // namespace Client
}  // namespace Vexa
