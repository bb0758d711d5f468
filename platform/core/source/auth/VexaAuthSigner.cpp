#include <vexa/core/auth/VexaAuthSigner.h>

namespace Vexa {
namespace Client {

namespace {

// The refusal of the signing call in progress on this thread (null: its caller asked for none).
thread_local SigningRefusal* t_pendingRefusal = nullptr;

// Makes `refusal` the pending one for its scope; the one before comes back on every way out, so a
// signer that signs through another signer hands the inner reason to the outer caller.
class PendingRefusalScope {
public:
    explicit PendingRefusalScope(SigningRefusal* refusal) : m_outer(t_pendingRefusal) { t_pendingRefusal = refusal; }
    ~PendingRefusalScope() { t_pendingRefusal = m_outer; }
    PendingRefusalScope(const PendingRefusalScope&) = delete;
    PendingRefusalScope& operator=(const PendingRefusalScope&) = delete;

private:
    SigningRefusal* const m_outer;
};

}  // namespace

bool VexaAuthSigner::SignRequest(Http::HttpRequest& request, const char* region, const char* serviceName,
                                 bool signBody, SigningRefusal& refusal) const {
    const PendingRefusalScope scope(&refusal);
    return SignRequest(request, region, serviceName, signBody);
}

SigningRefusal* VexaAuthSigner::PendingRefusal() { return t_pendingRefusal; }

}  // namespace Client
}  // namespace Vexa
