// Host shapes the installed headers refuse to compile, since each would build and then either
// never run its code or never return: a signer written against the overload of SignRequest that
// took a SigningRefusal (gone, and the type with it, so no spelling of it compiles), an override
// that signs "as its base does" through a one-argument SignRequest (there is none: it would run the
// override again), a subclass of a signer provider that a service client copies, and a host source on
// the credential sources' caching base or a subclass of one of those sources (the SDK's alone), and
// a host's own asynchronous call on the SDK's asynchronous road or its one piece type, or a direct
// call of that piece's steps (the road's alone: a host makes asynchronous calls through a client's
// XxxCallable and XxxAsync members).
// scripts/check-install.sh compiles this file once for each SHAPE: 0, the form to write instead,
// must compile; every other shape must not, with a diagnostic matching its "refused:" pattern (an
// extended regular expression, so that a shape refused for another reason, a typo say, is caught).
#include <vexa/core/auth/VexaAuthSigner.h>
#include <vexa/core/auth/VexaAuthV4Signer.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/http/HttpRequest.h>

#include <memory>

using Vexa::Client::VexaAuthSigner;
using Vexa::Client::VexaAuthV4Signer;
using Vexa::Http::HttpRequest;

class HostSigner : public VexaAuthV4Signer {
public:
    using VexaAuthV4Signer::VexaAuthV4Signer;
    using VexaAuthV4Signer::SignRequest;
#if SHAPE == 0
    // The form to write: override the four-argument overload, sign as the base does with the base's
    // four-argument form, qualified (VexaAuthV4Signer::SignRequest(request, nullptr, nullptr, true)
    // for the base's own region and service), and read a refusal's reason on the request.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        request.SetHeaderValue("x-host-stamp", "1");
        const bool isSigned = VexaAuthV4Signer::SignRequest(request, region, service, signBody);
        if (!isSigned && request.GetSigningRefusalMessage().empty()) {
            request.SetSigningRefusal(Vexa::Client::CoreErrors::CLIENT_SIGNING_FAILURE, "The host signer refused");
        }
        return isSigned;
    }
#elif SHAPE == 1  // refused: SigningRefusal
    // Overrides the overload with a refusal.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     Vexa::Client::SigningRefusal& refusal) const override {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 2  // refused: SigningRefusal
    // The same without `override`, which would otherwise declare a function the client never calls.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     Vexa::Client::SigningRefusal& refusal) const {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 3  // refused: SigningRefusal
    // Calls the base overload with a refusal to learn why.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Vexa::Client::SigningRefusal* why = nullptr;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody, *why);
    }
#elif SHAPE == 4  // refused: SigningRefusal
    // Keeps a refusal of its own to fill.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        Vexa::Client::SigningRefusal why;
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 5  // refused: SignRequestAt
    // Signs as of a time, asking for the refusal.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody) const override {
        return SignRequestAt(request, Vexa::Utils::DateTime::Now(), region, service, signBody, nullptr);
    }
#elif SHAPE == 7  // refused: SigningRefusal
    // The old overload written without const: it overrides nothing, so `override` could not be
    // written, and the client would never call it.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     Vexa::Client::SigningRefusal& refusal) {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 8  // refused: SigningRefusal
    // The old overload taking its refusal by const reference.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     const Vexa::Client::SigningRefusal& refusal) const {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 9  // refused: SigningRefusal
    // The old overload taking its refusal by pointer.
    bool SignRequest(HttpRequest& request, const char* region, const char* service, bool signBody,
                     Vexa::Client::SigningRefusal* refusal) const {
        return VexaAuthV4Signer::SignRequest(request, region, service, signBody);
    }
#elif SHAPE == 10  // refused: deleted
    // Stamps the request and signs it "as the base does" through the one-argument form, qualified:
    // that form would dispatch back to this override, forever.
    bool SignRequest(HttpRequest& request, const char*, const char*, bool) const override {
        request.SetHeaderValue("x-host-stamp", "1");
        return VexaAuthV4Signer::SignRequest(request);
    }
#elif SHAPE == 11  // refused: deleted
    // The same through the root class's name.
    bool SignRequest(HttpRequest& request, const char*, const char*, bool) const override {
        request.SetHeaderValue("x-host-stamp", "1");
        return VexaAuthSigner::SignRequest(request);
    }
#endif
};

int main() {
    const HostSigner signer(std::make_shared<Vexa::Auth::SimpleVexaCredentialsProvider>(Vexa::Auth::VexaCredentials("AKIDHOST", "host-secret")), "probe", "north-1");
    HttpRequest request(Vexa::Http::URI("http://127.0.0.1:9/"), Vexa::Http::HttpMethod::HTTP_GET);
#if SHAPE == 12  // refused: deleted
    // Host code calling the one-argument form from outside: it signs with SignWithDefaults.
    return signer.SignRequest(request) ? 0 : 1;
#else
    return Vexa::Client::SignWithDefaults(signer, request) ? 0 : 1;
#endif
}

#if SHAPE == 6  // refused: final
#include <vexa/core/auth/VexaAuthSignerProvider.h>
// A subclass of the bearer-token signer provider: a service client copies the provider it is
// given, so the subclass's own code would never run.
class HostBearerSigners : public Vexa::Auth::BearerTokenAuthSignerProvider {
public:
    using BearerTokenAuthSignerProvider::BearerTokenAuthSignerProvider;
};
#endif

#if SHAPE == 13  // refused: SourceKey|private
#include <vexa/core/auth/VexaCredentialsSources.h>
// A host's source on the SDK's caching base: the base is the SDK's own sources' alone (a host's
// provider derives from VexaCredentialsProvider), so no host code can make the key its constructor
// takes.
class HostCachingSource : public Vexa::Auth::CachingVexaCredentialsProvider {
public:
    HostCachingSource() : CachingVexaCredentialsProvider(SourceKey(), "host") {}

protected:
    Vexa::Auth::VexaCredentials FetchCredentials() override { return {}; }
};
HostCachingSource probeSource;
#endif

#if SHAPE == 14  // refused: final
#include <vexa/core/auth/VexaCredentialsSources.h>
// A subclass of one of the chain's sources, to change what it answers: the sources are final.
class HostProfileSource : public Vexa::Auth::ProfileVexaCredentialsProvider {
public:
    using ProfileVexaCredentialsProvider::ProfileVexaCredentialsProvider;
};
#endif

#if SHAPE == 15  // refused: private
#include <vexa/core/client/AsyncCall.h>
// A host's own asynchronous call on the road's base, to run code of its own on a client's executor.
class HostAsyncCall : public Vexa::Client::AsyncCall {
public:
    HostAsyncCall(const void* client, const std::atomic<bool>& initialized) : AsyncCall(client, initialized, false) {}

protected:
    void RunOperation(const void*) override {}
    void KeepError(const Vexa::Client::VexaError<Vexa::Client::CoreErrors>&) override {}
    void Deliver(const void*) override {}
};
std::atomic<bool> probeInitialized{true};
HostAsyncCall probeCall(nullptr, probeInitialized);
#endif

#if SHAPE == 16  // refused: final
#include <vexa/core/client/AsyncCall.h>
// A subclass of the one piece type, to wrap its steps.
class HostPiece : public Vexa::Client::ErasedAsyncCall {};
#endif

#if SHAPE == 17  // refused: private
#include <vexa/core/client/AsyncCall.h>
// Running a piece's steps directly, outside the road.
void RunDirectly(Vexa::Client::ErasedAsyncCall& call, const void* client) { call.RunOperation(client); }
void DeliverDirectly(Vexa::Client::ErasedAsyncCall& call, const void* client) { call.Deliver(client); }
#endif
