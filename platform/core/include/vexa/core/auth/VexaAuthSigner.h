#pragma once

#include <vexa/core/client/CoreErrors.h>

#include <string>

namespace Vexa {
namespace Http {
class HttpRequest;
}  // namespace Http

namespace Auth {
// Names under which signers are registered with a signer provider and chosen per request.
inline constexpr char YENDRAL_SIGNER[] = "Yendral-V4";
inline constexpr char BEARER_SIGNER[] = "Bearer";
inline constexpr char NULL_SIGNER[] = "NullSigner";
}  // namespace Auth

namespace Client {

// Why a signer refused a request, when it can say: the call's error code and message. The message
// never holds a secret or a credential's text.
struct SigningRefusal {
    CoreErrors code = CoreErrors::CLIENT_SIGNING_FAILURE;
    std::string message;  // "": no reason given (the call's error then names the signer)
};

// Adds authentication to an outgoing request. Signers are shared between clients and calls and
// are safe to use from several threads at once.
//
// A host's signer may override either SignRequest overload, or both, and call either base from it:
// the client calls the one with a refusal, which runs the four-argument one once per attempt.
// A signer that refuses records why on the request (HttpRequest::SetSigningRefusal), where a host
// reads it after signing through another signer; a host may record its own reason there too.
class VexaAuthSigner {
public:
    virtual ~VexaAuthSigner() = default;

    virtual const char* GetName() const = 0;

    // Signs for the signer's own region and service, with the body included when the signer
    // signs bodies.
    bool SignRequest(Http::HttpRequest& request) const {
        SigningRefusal refusal;
        return SignRequest(request, nullptr, nullptr, true, refusal);
    }

    // A null or empty region or service name selects the signer's own. signBody asks for the body
    // to be covered by the signature. Answers false, and logs why at error level, when the
    // request cannot be signed; the request must then not be sent.
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                             bool signBody) const = 0;

    // The same; when it answers false, `refusal` says why if the signer knows (else its message
    // stays ""). The client calls this one. By default it runs the overload above and takes the
    // reason the request then holds. A call of it from inside this signer's own four-argument
    // override, for the same request, signs with the built-in signer's own code rather than
    // running that override again (a signer with no code of its own refuses).
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName, bool signBody,
                             SigningRefusal& refusal) const;

protected:
    // True while this signer's four-argument SignRequest runs for `request` on behalf of the
    // overload with a refusal: a built-in signer's overload with a refusal then signs itself.
    bool IsInsideSignRequest(const Http::HttpRequest& request) const;
    // Records the refusal on the request and in `refusal`; answers false.
    static bool Refuse(Http::HttpRequest& request, SigningRefusal& refusal, CoreErrors code, std::string message);
};

// Leaves requests as they are: the signer for anonymous access.
class VexaNullSigner : public VexaAuthSigner {
public:
    const char* GetName() const override { return Auth::NULL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(Http::HttpRequest&, const char*, const char*, bool) const override { return true; }
    bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName, bool signBody,
                     SigningRefusal& refusal) const override {
        return IsInsideSignRequest(request) || VexaAuthSigner::SignRequest(request, region, serviceName, signBody, refusal);
    }
};

}  // namespace Client
}  // namespace Vexa
