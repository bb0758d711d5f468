#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/runtime/VexaError.h>

namespace Vexa {
namespace Client {

// What an operation answers when its request must carry a client token and holds none: the request
// was built while no random source gave bytes. A token drawn for the call alone would differ from
// the next call's with the same request, and the service could perform the operation twice, so the
// call ends before anything is sent and is not retried.
inline VexaError<CoreErrors> NoClientTokenError(const char* operationName) {
    static const char kMessage[] =
        "The request has no client token (no cryptographic random source was available when it was built): "
        "set a client token or build the request again";
    Vexa::Utils::Logging::LogError(operationName, kMessage);
    return VexaError<CoreErrors>(CoreErrors::MISSING_PARAMETER, "", kMessage, false);
}

}  // namespace Client
}  // namespace Vexa
