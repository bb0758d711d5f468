/*
 * Holds the two simplest outcomes of signing: a refusal, logged and recorded on the request, and a
 * success that adds no signature.
 */
#include <vexa/core/auth/VexaAuthSigner.h>

#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

namespace Vexa {
namespace Client {

bool VexaAuthSigner::Refuse(Http::HttpRequest& request, CoreErrors code, const std::string& message,
                            const char* logTag) {
    Utils::Logging::LogError(logTag, "Failed to sign the request: " + message);
    request.SetSigningRefusal(code, message);
    return false;
}

// Clearing drops a refusal an earlier signer left on the request.
bool VexaNullSigner::SignRequest(Http::HttpRequest& request, const char*, const char*, bool) const {
    request.ClearSigningRefusal();
    return true;
}

}  // namespace Client
}  // namespace Vexa
