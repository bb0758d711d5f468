#include <vexa/core/auth/VexaAuthSigner.h>

#include <vexa/core/http/HttpRequest.h>

#include <utility>

namespace Vexa {
namespace Client {

bool VexaAuthSigner::Refuse(Http::HttpRequest& request, CoreErrors code, std::string message) {
    request.SetSigningRefusal(code, std::move(message));
    return false;
}

bool VexaNullSigner::SignRequest(Http::HttpRequest& request, const char*, const char*, bool) const {
    request.ClearSigningRefusal();
    return true;
}

}  // namespace Client
}  // namespace Vexa
