#include <vexa/core/client/VexaJsonClient.h>

namespace Vexa {
namespace Client {

VexaError<CoreErrors> VexaJsonClient::CreateParseError() const {
    return {CoreErrors::INVALID_RESPONSE, "", "Failed to parse JSON response body", false};
}

}  // namespace Client
}  // namespace Vexa
