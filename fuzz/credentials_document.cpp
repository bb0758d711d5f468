// Reads arbitrary bytes as the credentials document a credentials command writes and the
// credentials endpoint answers. Accepted documents hold the whole pair and an expiration still to
// come; refused ones say which source answered them.

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/utils/DateTime.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const Vexa::Auth::VexaCredentials credentials =
            Vexa::Auth::ParseCredentialsDocument(reinterpret_cast<const char*>(data), size, "fuzzed");
        Check(!credentials.GetVexaAccessKeyId().empty());
        Check(!credentials.GetVexaSecretKey().empty());
        Check(credentials.GetExpiration().WasParseSuccessful());
        Check(!credentials.IsExpired());
    } catch (const Vexa::Auth::CredentialsSourceError& failure) {
        Check(std::string(failure.what()).rfind("fuzzed answered a credentials document that ", 0) == 0);
    }
    return 0;
}
