// Reads arbitrary bytes as a credentials file and as a config file, for the profile the first line
// names. Whatever is read must be a section of that profile whose keys are unique and non-empty,
// each value on a line of its own within the file; whatever is refused must say where.

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Read(const char* data, std::size_t size, Vexa::Auth::ProfileFileKind kind, const std::string& profile) {
    try {
        const Vexa::Auth::ProfileSection section =
            Vexa::Auth::ReadProfileSection(data, size, kind, profile, "fuzzed");
        Check(section.found || section.entries.empty());
        std::set<std::string> keys;
        for (const auto& entry : section.entries) {
            Check(!entry.key.empty());
            Check(keys.insert(entry.key).second);
            Check(entry.line > section.line);
            Check(entry.value.find('\n') == std::string::npos);
            Check(entry.value.size() <= Vexa::Auth::CredentialsSourceLimits::MAX_LINE_BYTES);
        }
    } catch (const Vexa::Auth::CredentialsSourceError& failure) {
        const std::string message = failure.what();
        // (what() ends at a NUL the profile name may hold)
        const std::string where = "The file fuzzed, profile \"" + profile;
        Check(message.rfind(where.substr(0, where.find('\0')), 0) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string input(text, size);
    const std::size_t split = input.find('\n');
    const std::string profile = split == std::string::npos ? std::string("default") : input.substr(0, split);
    Read(text, size, Vexa::Auth::ProfileFileKind::CREDENTIALS, profile);
    Read(text, size, Vexa::Auth::ProfileFileKind::CONFIG, profile);
    return 0;
}
