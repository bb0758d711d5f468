// Host shapes the installed headers refuse to compile, since each would build and then have its
// code never run: a signer written against the overload of SignRequest that took a SigningRefusal
// (gone), and a subclass of a signer provider that a service client copies.
// scripts/check-install.sh compiles this file once for each SHAPE: 0, the form to write instead,
// must compile; every other shape must not.
#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/http/HttpRequest.h>

#include <memory>

using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpRequest;

class HostSigner : public VexaAuthV4Signer {
public:
    using VexaAuthV4Signer::VexaAuthV4Signer;
    using VexaAuthV4Signer::SignRequest;
#if SHAPE == 0
    // The form to write: override the four-argument overload; read a refusal's reason on the request.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        const bool isSigned = VexaAuthV4Signer::SignRequest(request, region, service, signBody);
        if (!isSigned && request.GetSigningRefusalMessage().empty()) {
            request.SetSigningRefusal(Vexa::Client::CoreErrors::CLIENT_SIGNING_FAILURE, "The host signer refused");
        }
        return isSigned;
    }
#elif SHAPE == 1
    // Overrides the overload with a refusal.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     Vexa::Client::SigningRefusal& refusal) const override {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 2
    // The same without `override`, which would otherwise declare a function the client never calls.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     Vexa::Client::SigningRefusal& refusal) const {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 3
    // Calls the base overload with a refusal to learn why.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Vexa::Client::SigningRefusal* why = nullptr;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, *why);
    }
#elif SHAPE == 4
    // Keeps a refusal of its own to fill.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Vexa::Client::SigningRefusal why;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 5
    // Signs as of a time, asking for the refusal.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        return SignRequestAt(request, Vexa::Utils::DateTime::Now(), region, service, signBody, nullptr);
    }
#endif
};

int main() {
    const HostSigner signer(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret")), "probe", "north-1");
    HttpRequest request(Vexa::Http::URI("http://127.0.0.1:9/"), Vexa::Http::HttpMethod::HTTP_GET);
    return signer.SignRequest(request) ? 0 : 1;
}

#if SHAPE == 6
#include <vexa/core/auth/VexaAuthSignerProvider.h>
// A subclass of the bearer-token signer provider: a service client copies the provider it is
// given, so the subclass's own code would never run.
class HostBearerSigners : public Vexa::Auth::BearerTokenAuthSignerProvider {
public:
    using BearerTokenAuthSignerProvider::BearerTokenAuthSignerProvider;
};
#endif
