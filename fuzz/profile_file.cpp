// Reads arbitrary bytes as a credentials file and as a config file, for the profile the first line
// names. Whatever is read must be a section of that profile whose keys are unique and non-empty,
// each value on a line of its own within the file; whatever is refused must say where. A UTF-8
// byte-order mark before the text changes nothing.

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

// The entries read, one "key=value@line" a line, or the refusal.
std::string Read(const char* data, std::size_t size, Vexa::Auth::ProfileFileKind kind, const std::string& profile) {
    try {
        const Vexa::Auth::ProfileSection section =
            Vexa::Auth::ReadProfileSection(data, size, kind, profile, "fuzzed");
        Check(section.found || section.entries.empty());
        std::set<std::string> keys;
        std::string read = section.found ? "found@" + std::to_string(section.line) + "\n" : "";
        for (const auto& entry : section.entries) {
            Check(!entry.key.empty());
            Check(keys.insert(entry.key).second);
            Check(entry.line > section.line);
            Check(entry.value.find('\n') == std::string::npos);
            Check(entry.value.size() <= Vexa::Auth::CredentialsSourceLimits::MAX_LINE_BYTES);
            read += entry.key + "=" + entry.value + "@" + std::to_string(entry.line) + "\n";
        }
        return read;
    } catch (const Vexa::Auth::CredentialsSourceError& failure) {
        const std::string message = failure.what();
        Check(message.rfind("The file fuzzed", 0) == 0);
        return "refused: " + message;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::string input(text, size);
    const std::size_t split = input.find('\n');
    const std::string profile = split == std::string::npos ? std::string("default") : input.substr(0, split);
    const std::string marked = "\xEF\xBB\xBF" + input;
    for (const auto kind : {Vexa::Auth::ProfileFileKind::CREDENTIALS, Vexa::Auth::ProfileFileKind::CONFIG}) {
        const std::string plain = Read(text, size, kind, profile);
        // The mark counts for the file's size (a text at the limit is refused with it), and only one
        // mark is skipped.
        if (size + 3 <= Vexa::Auth::CredentialsSourceLimits::MAX_FILE_BYTES && input.rfind("\xEF\xBB\xBF", 0) != 0) {
            Check(Read(marked.data(), marked.size(), kind, profile) == plain);
        }
    }
    return 0;
}
