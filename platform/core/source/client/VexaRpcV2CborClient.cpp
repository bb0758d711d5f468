/*
 * Gives the CBOR client its own INVALID_RESPONSE error for a body that fails to parse, and the tag
 * for its log lines.
 */
#include <vexa/core/client/VexaRpcV2CborClient.h>

namespace Vexa {
namespace Client {

VexaError<CoreErrors> VexaRpcV2CborClient::CreateParseError() const {
    return {CoreErrors::INVALID_RESPONSE, "", "Failed to parse CBOR response body", false};
}

const char* VexaRpcV2CborClient::GetClientLogTag() const { return "VexaRpcV2CborClient"; }

}  // namespace Client
}  // namespace Vexa
