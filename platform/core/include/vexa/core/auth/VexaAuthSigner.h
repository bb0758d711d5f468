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

// The type of an overload that is gone (see below); a signer's reason for refusing now travels on
// the request it refuses.
struct SigningRefusal;

// Adds authentication to an outgoing request. Signers are shared between clients and calls and
// are safe to use from several threads at once.
//
// The four-argument SignRequest is the one function a host's signer overrides, and the one the
// client calls, once per attempt. An override may call a base class's SignRequest (qualified, as
// VexaAuthV4Signer::SignRequest(...)) or another signer's, any number of times.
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

    // Signs for the signer's own region and service, with the body included when the signer
    // signs bodies: the four-argument overload with null region and service. Like any call of a
    // virtual function, calling it from inside that overload's own override runs the override again.
    bool SignRequest(Http::HttpRequest& request) const { return SignRequest(request, nullptr, nullptr, true); }

    // A null or empty region or service name selects the signer's own. signBody asks for the body
    // to be covered by the signature. Answers false, with the reason recorded on the request when
    // the signer knows it, when the request cannot be signed; the request must then not be sent.
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                             bool signBody) const = 0;

    // Gone: the client calls only the overload above, and a signer's reason is recorded on the
    // request. Overriding or calling this one does not compile; override the overload above and
    // read or record a reason with HttpRequest::GetSigningRefusalMessage / SetSigningRefusal.
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName, bool signBody,
                             SigningRefusal& refusal) const = delete;

protected:
    // Logs "Failed to sign the request: <message>" at error level under logTag, records the reason
    // on the request and answers false.
    static bool Refuse(Http::HttpRequest& request, CoreErrors code, const std::string& message, const char* logTag);
};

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
