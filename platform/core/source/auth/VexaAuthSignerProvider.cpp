/*
 * Keeps lists of request signers and looks them up by the name each signer reports. Both providers
 * start with a null signer beside their real one, a V4 or caller-given signer in one and a bearer
 * signer in the other. Additions and lookups go through the same shared helpers, so a name is
 * matched alike in both. The name is asked of the signer anew on each pass, not stored with it.
 */
#include <vexa/core/auth/VexaAuthSignerProvider.h>

#include <vexa/core/utils/HostPartGuard.h>

#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>

#include <algorithm>
#include <cstring>

namespace Vexa {
namespace Auth {

namespace SignerProviderDetail {

using SignerList = std::vector<std::shared_ptr<Client::VexaAuthSigner>>;

// A signer's name; "" for a host's signer that answers none or throws (it is then found under no
// name but "").
const char* NameOf(const Client::VexaAuthSigner& signer) {
    const char* name = nullptr;
    // When GetName throws, the assignment never happens and name stays null, which the return
    // turns into "".
    Utils::HostPartGuard::RunSideChannel([&] { name = signer.GetName(); }, [] {
        Utils::Logging::LogError("AuthSignerProvider", "A signer's GetName threw an exception");
    });
    return name != nullptr ? name : "";
}

// Keeps one signer per name: a newcomer takes the slot of the first signer with its name,
// otherwise it goes to the end. A null signer is ignored. Two signers without a usable name both
// count as "", so the second replaces the first.
void AddOrReplace(SignerList& signers, const std::shared_ptr<Client::VexaAuthSigner>& signer) {
    if (!signer) return;
    const char* name = NameOf(*signer);
    auto held = std::find_if(signers.begin(), signers.end(), [&](const std::shared_ptr<Client::VexaAuthSigner>& s) {
        return std::strcmp(NameOf(*s), name) == 0;
    });
    if (held != signers.end())
        *held = signer;
    else
        signers.push_back(signer);
}

// Returns the first signer whose name matches exactly, case included. An unknown name is logged
// and gives null, so the caller must check the result.
std::shared_ptr<Client::VexaAuthSigner> Find(const SignerList& signers, const std::string& signerName) {
    for (const auto& signer : signers)
        if (signerName == NameOf(*signer)) return signer;
    Utils::Logging::LogError("AuthSignerProvider", "No signer is registered under the name: " + signerName);
    return nullptr;
}

}  // namespace SignerProviderDetail

// Delegates to the constructor below, so the null signer is registered here too.
DefaultAuthSignerProvider::DefaultAuthSignerProvider(
    const std::shared_ptr<VexaCredentialsProvider>& credentialsProvider, const std::string& serviceName,
    const std::string& region, Client::VexaAuthV4Signer::PayloadSigningPolicy signingPolicy, bool urlEscapePath)
    : DefaultAuthSignerProvider(std::make_shared<Client::VexaAuthV4Signer>(credentialsProvider, serviceName, region,
                                                                           signingPolicy, urlEscapePath)) {}

DefaultAuthSignerProvider::DefaultAuthSignerProvider(const std::shared_ptr<Client::VexaAuthSigner>& signer) {
    // The given signer comes last, so that one named like the null signer (a host's own, say)
    // replaces it rather than being replaced.
    SignerProviderDetail::AddOrReplace(m_signers, std::make_shared<Client::VexaNullSigner>());
    // A null signer given here is skipped, leaving just the null signer registered.
    SignerProviderDetail::AddOrReplace(m_signers, signer);
}

void DefaultAuthSignerProvider::AddSigner(const std::shared_ptr<Client::VexaAuthSigner>& signer) {
    SignerProviderDetail::AddOrReplace(m_signers, signer);
}

std::shared_ptr<Client::VexaAuthSigner> DefaultAuthSignerProvider::GetSigner(const std::string& signerName) const {
    return SignerProviderDetail::Find(m_signers, signerName);
}

BearerTokenAuthSignerProvider::BearerTokenAuthSignerProvider(
    const std::shared_ptr<VexaBearerTokenProviderBase>& tokenProvider) {
    SignerProviderDetail::AddOrReplace(m_signers, std::make_shared<Client::VexaAuthBearerSigner>(tokenProvider));
    SignerProviderDetail::AddOrReplace(m_signers, std::make_shared<Client::VexaNullSigner>());
}

void BearerTokenAuthSignerProvider::AddSigner(const std::shared_ptr<Client::VexaAuthSigner>& signer) {
    SignerProviderDetail::AddOrReplace(m_signers, signer);
}

std::shared_ptr<Client::VexaAuthSigner> BearerTokenAuthSignerProvider::GetSigner(const std::string& signerName) const {
    return SignerProviderDetail::Find(m_signers, signerName);
}

}  // namespace Auth
}  // namespace Vexa
