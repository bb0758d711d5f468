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

// Adds authentication to an outgoing request. Signers are shared between clients and calls and
// are safe to use from several threads at once.
//
// The four-argument SignRequest is the one function a host's signer overrides, and the one the
// client calls, once per attempt. An override may call a base class's (qualified, as
// VexaAuthV4Signer::SignRequest(request, region, serviceName, signBody), which runs the base's code
// once) or another signer's, any number of times. Code outside a signer signs with the signer's
// own region and service through SignWithDefaults(signer, request).
//
// A signer that refuses a request answers false and says why on the request:
// HttpRequest::SetSigningRefusal(code, message), with a message that never holds a secret. The
// client clears the reason before each attempt is signed and reads it when signing fails (no
// reason: CLIENT_SIGNING_FAILURE naming the signer). Each run of a built-in signer replaces the
// reason an earlier signer left on the request, so after a refusal the request holds the reason of
// the last signer that refused; a host signing through another signer reads it there.
class VexaAuthSigner {
public:
    virtual ~VexaAuthSigner() = default;

    virtual const char* GetName() const = 0;

    // A null or empty region or service name selects the signer's own. signBody asks for the body
    // to be covered by the signature. Answers false, with the reason recorded on the request when
    // the signer knows it, when the request cannot be signed; the request must then not be sent.
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                             bool signBody) const = 0;

    // No one-argument form: called qualified from an override (VexaAuthV4Signer::SignRequest(request))
    // it would read as the base's code, yet dispatch to the override again and never return. To sign
    // as a base does, call the base's four-argument form, qualified:
    //     VexaAuthV4Signer::SignRequest(request, nullptr, nullptr, true)
    // and from outside a signer, SignWithDefaults(signer, request).
    bool SignRequest(Http::HttpRequest& request) const = delete;

protected:
    // Logs "Failed to sign the request: <message>" at error level under logTag, records the reason
    // on the request and answers false.
    static bool Refuse(Http::HttpRequest& request, CoreErrors code, const std::string& message, const char* logTag);
};

// Signs `request` with `signer` for the signer's own region and service, with the body included
// when the signer signs bodies: the signer's four-argument SignRequest (a host's override runs
// once) with null region and service.
inline bool SignWithDefaults(const VexaAuthSigner& signer, Http::HttpRequest& request) {
    return signer.SignRequest(request, nullptr, nullptr, true);
}

// Leaves requests as they are: the signer for anonymous access.
class VexaNullSigner : public VexaAuthSigner {
public:
    const char* GetName() const override { return Auth::NULL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                     bool signBody) const override;
};

}  // namespace Client
}  // namespace Vexa
