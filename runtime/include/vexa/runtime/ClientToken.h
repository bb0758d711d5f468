#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/runtime/VexaError.h>

namespace Vexa {
namespace Client {

// What an operation answers when its request must carry a client token and holds none: the request
// was built while no random source gave bytes, and the draw made when the call ran failed as well.
// The call ends before anything is sent and is not retried: a create sent without its token could
// be performed twice.
inline VexaError<CoreErrors> NoClientTokenError(const char* operationName) {
    static const char kMessage[] = "Could not generate a client token: no cryptographic random source is available";
    Vexa::Utils::Logging::LogError(operationName, kMessage);
    return VexaError<CoreErrors>(CoreErrors::INTERNAL_FAILURE, "", kMessage, false);
}

}  // namespace Client
}  // namespace Vexa
