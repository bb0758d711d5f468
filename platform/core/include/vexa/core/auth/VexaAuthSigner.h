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
class VexaAuthSigner {
public:
    virtual ~VexaAuthSigner() = default;

    virtual const char* GetName() const = 0;

    // Signs for the signer's own region and service, with the body included when the signer
    // signs bodies.
    bool SignRequest(Http::HttpRequest& request) const { return SignRequest(request, nullptr, nullptr, true); }

    // A null or empty region or service name selects the signer's own. signBody asks for the body
    // to be covered by the signature. Answers false, and logs why at error level, when the
    // request cannot be signed; the request must then not be sent.
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                             bool signBody) const = 0;

    // The same; when it answers false, `refusal` says why if the signer knows. The client calls
    // this one. By default it runs the overload above, so that a signer overriding only that one
    // (a host's subclass of a built-in signer, say) is run on every attempt; a built-in signer
    // refusing inside that call still hands its reason to `refusal`.
    virtual bool SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName, bool signBody,
                             SigningRefusal& refusal) const;

protected:
    // For a signer refusing inside a SignRequest call: the refusal the call in progress on this
    // thread is to fill in, null when its caller asked for none.
    static SigningRefusal* PendingRefusal();
};

// Leaves requests as they are: the signer for anonymous access.
class VexaNullSigner : public VexaAuthSigner {
public:
    const char* GetName() const override { return Auth::NULL_SIGNER; }
    using VexaAuthSigner::SignRequest;
    bool SignRequest(Http::HttpRequest&, const char*, const char*, bool) const override { return true; }
};

}  // namespace Client
}  // namespace Vexa
