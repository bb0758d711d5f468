// Reads arbitrary bytes as the credentials document a credentials command writes and the
// credentials endpoint answers. Accepted documents hold the whole pair, a key id and session token
// the headers can carry as they are, each member read given once, and an expiration still to come;
// refused ones say which source answered them.

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool HeaderSafe(const std::string& text, bool keyId) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t') return false;
        if (byte == 0x7f) return false;
        if (keyId && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    try {
        const Vexa::Auth::VexaCredentials credentials = Vexa::Auth::ParseCredentialsDocument(text, size, "fuzzed");
        Check(!credentials.GetVexaAccessKeyId().empty());
        Check(!credentials.GetVexaSecretKey().empty());
        Check(HeaderSafe(credentials.GetVexaAccessKeyId(), true));
        Check(HeaderSafe(credentials.GetSessionToken(), false));
        Check(credentials.GetExpiration().WasParseSuccessful());
        Check(!credentials.IsExpired());
        // No member the document is read for was given twice.
        const Vexa::Utils::Json::JsonValue document(std::string(text, size));
        std::set<std::string> read;
        for (const auto& member : document.View().Members()) {
            const std::string key(member.key);
            if (key == "AccessKeyId" || key == "SecretAccessKey" || key == "SessionToken" || key == "AccountId" ||
                key == "Expiration") {
                Check(read.insert(key).second);
            }
        }
    } catch (const Vexa::Auth::CredentialsSourceError& failure) {
        Check(std::string(failure.what()).rfind("fuzzed answered a credentials document that ", 0) == 0);
    }
    return 0;
}
