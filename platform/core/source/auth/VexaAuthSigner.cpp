#include <vexa/core/auth/VexaAuthSigner.h>

#include <vexa/core/http/HttpRequest.h>
#include <vexa/core/utils/logging/LogSystem.h>

#include <utility>

namespace Vexa {
namespace Client {

namespace {

// Marks `request` as being signed through `signer`'s four-argument overload for its scope; the
// signer before comes back on every way out, so that a signer signing through another one (for
// the same request) finds itself marked again once the other is done.
class SigningThroughScope {
public:
    SigningThroughScope(const VexaAuthSigner*& through, const VexaAuthSigner* signer)
        : m_through(through), m_outer(through) {
        m_through = signer;
    }
    ~SigningThroughScope() { m_through = m_outer; }
    SigningThroughScope(const SigningThroughScope&) = delete;
    SigningThroughScope& operator=(const SigningThroughScope&) = delete;

private:
    const VexaAuthSigner*& m_through;
    const VexaAuthSigner* const m_outer;
};

}  // namespace

bool VexaAuthSigner::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                 bool signBody, SigningRefusal& refusal) const {
    if (IsInsideSignRequest(request)) {
        // Only a signer without code of its own gets here: its four-argument override called this
        // one back, and running that override again would never end.
        const std::string message = std::string("The signer ") + GetName() +
                                    " called its own SignRequest again while it signed the request";
        Utils::Logging::LogError("VexaAuthSigner", message);
        return Refuse(request, refusal, CoreErrors::CLIENT_SIGNING_FAILURE, message);
    }
    bool isSigned;
    {
        const SigningThroughScope scope(request.m_signingThrough, this);
        isSigned = SignRequest(request, region, serviceName, signBody);
    }
    if (!isSigned && refusal.message.empty() && !request.GetSigningRefusalMessage().empty()) {
        refusal.code = request.GetSigningRefusalCode();
        refusal.message = request.GetSigningRefusalMessage();
    }
    return isSigned;
}

bool VexaAuthSigner::IsInsideSignRequest(const Http::HttpRequest& request) const {
    return request.m_signingThrough == this;
}

bool VexaAuthSigner::Refuse(Http::HttpRequest& request, SigningRefusal& refusal, CoreErrors code, std::string message) {
    refusal.code = code;
    refusal.message = message;
    request.SetSigningRefusal(code, std::move(message));
    return false;
}

}  // namespace Client
}  // namespace Vexa
