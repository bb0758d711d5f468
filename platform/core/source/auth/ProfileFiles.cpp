// The shared credentials and config files, and the credentials document a command or the endpoint
// answers.

#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/auth/CredentialsCache.h>

#include <vexa/core/utils/DateTime.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

#include <vexa/core/utils/json/JsonSerializer.h>

#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

namespace Vexa {
namespace Auth {

namespace ProfileFilesDetail {

void Wipe(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
}

std::string_view Trim(std::string_view text) {
    const char* const spaces = " \t";
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

std::string Where(const std::string& fileName, const std::string& profile, std::size_t line) {
    std::string where = "The file " + fileName + ", profile \"" + profile + "\"";
    if (line != 0) where += ", line " + std::to_string(line);
    return where;
}

[[noreturn]] void FileFault(const std::string& fileName, const std::string& profile, std::size_t line,
                            const std::string& reason) {
    throw CredentialsSourceError(Where(fileName, profile, line) + ": " + reason);
}

// The profile a section header names in a file of `kind`, or "" for a section that names none.
std::string SectionProfile(std::string_view name, ProfileFileKind kind) {
    if (kind == ProfileFileKind::CREDENTIALS) return std::string(name);
    if (name == "default") return "default";
    constexpr std::string_view prefix = "profile";
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
        (name[prefix.size()] == ' ' || name[prefix.size()] == '\t')) {
        return std::string(Trim(name.substr(prefix.size())));
    }
    return {};
}

}  // namespace ProfileFilesDetail

using namespace ProfileFilesDetail;

ProfileSection::ProfileSection(ProfileSection&& other) noexcept
    : found(other.found), line(other.line), entries(std::move(other.entries)) {
    other.entries.clear();
}

ProfileSection& ProfileSection::operator=(ProfileSection&& other) noexcept {
    if (this == &other) return *this;
    for (Entry& entry : entries) Wipe(entry.value);
    found = other.found;
    line = other.line;
    entries = std::move(other.entries);
    other.entries.clear();
    return *this;
}

ProfileSection::~ProfileSection() {
    for (Entry& entry : entries) Wipe(entry.value);
}

const ProfileSection::Entry* ProfileSection::Find(const std::string& key) const {
    for (const Entry& entry : entries) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

ProfileSection ReadProfileSection(const char* data, std::size_t size, ProfileFileKind kind, const std::string& profile,
                                  const std::string& fileName) {
    ProfileSection section;
    if (size > CredentialsSourceLimits::MAX_FILE_BYTES) {
        FileFault(fileName, profile, 0,
                  "the file is larger than the limit of " + std::to_string(CredentialsSourceLimits::MAX_FILE_BYTES) +
                      " bytes");
    }
    const std::string_view text(data, size);
    std::set<std::string> sections;
    bool inSection = false;  // below any header
    bool inProfile = false;  // below the profile's header
    std::size_t lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() > CredentialsSourceLimits::MAX_LINE_BYTES) {
            FileFault(fileName, profile, lineNumber,
                      "the line is longer than the limit of " +
                          std::to_string(CredentialsSourceLimits::MAX_LINE_BYTES) + " bytes");
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
                FileFault(fileName, profile, lineNumber, "the line holds a control byte (is this a text file?)");
            }
        }
        line = Trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') FileFault(fileName, profile, lineNumber, "the section header is not closed by ']'");
            const std::string_view name = Trim(line.substr(1, line.size() - 2));
            if (name.empty()) FileFault(fileName, profile, lineNumber, "the section header names nothing");
            // "[default]" and "[profile default]" name one profile: either twice is an error.
            const std::string named = SectionProfile(name, kind);
            if (!sections.insert(named.empty() ? "[" + std::string(name) : named).second) {
                FileFault(fileName, profile, lineNumber, "the section [" + std::string(name) + "] is given twice");
            }
            inSection = true;
            inProfile = !named.empty() && named == profile;
            if (inProfile) {
                section.found = true;
                section.line = lineNumber;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            FileFault(fileName, profile, lineNumber, "the line is neither a [section] nor a key = value line");
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) FileFault(fileName, profile, lineNumber, "the line has no key before '='");
        if (!inSection) FileFault(fileName, profile, lineNumber, "the key \"" + std::string(key) + "\" is above any section");
        if (!inProfile) continue;
        if (const ProfileSection::Entry* earlier = section.Find(std::string(key))) {
            FileFault(fileName, profile, lineNumber,
                      "the key \"" + std::string(key) + "\" is given twice (first on line " +
                          std::to_string(earlier->line) + ")");
        }
        section.entries.push_back(ProfileSection::Entry{std::string(key), std::string(), lineNumber});
        section.entries.back().value.assign(Trim(line.substr(equals + 1)));
    }
    return section;
}

std::size_t CredentialsSourceLimits::MaxDocumentBytes() {
    const char* text = std::getenv(MAX_DOCUMENT_BYTES_VARIABLE);
    if (text == nullptr || *text < '1' || *text > '9') return MAX_DOCUMENT_BYTES;
    std::size_t bytes = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        bytes = bytes * 10 + static_cast<std::size_t>(*text - '0');
        if (bytes > MAX_DOCUMENT_BYTES_CEILING) return MAX_DOCUMENT_BYTES;
    }
    return *text == '\0' ? bytes : MAX_DOCUMENT_BYTES;
}

std::string SelectedProfileName(const std::string& configured) {
    if (!configured.empty()) return configured;
    const char* variable = std::getenv("VEXA_PROFILE");
    return variable != nullptr && variable[0] != '\0' ? std::string(variable) : std::string("default");
}

VexaCredentials ParseCredentialsDocument(const char* data, std::size_t size, const std::string& source) {
    const auto fault = [&source](const std::string& reason) {
        return CredentialsSourceError(source + " answered a credentials document that " + reason);
    };
    const std::size_t limit = CredentialsSourceLimits::MaxDocumentBytes();
    if (size > limit) throw fault("is larger than the limit of " + std::to_string(limit) + " bytes");
    // The core's JSON value wipes every block the text passed through, bounds the nesting and
    // throws std::bad_alloc when memory runs out.
    SecretText copy;
    copy.text.assign(data, size);
    const Utils::Json::JsonValue document(copy.text);
    if (!document.WasParseSuccessful()) throw fault("is not JSON (" + document.GetErrorMessage() + ")");
    const Utils::Json::JsonView root = document.View();
    if (!root.IsObject()) throw fault("is not a JSON object");
    // Each member is written straight into where it is kept, so that no copy of a secret is left.
    const auto read = [&](const char* name, bool required, std::string& into) {
        const Utils::Json::JsonView member = root.GetObject(name);
        if (!root.KeyExists(name) || member.IsNull()) {
            if (required) throw fault(std::string("has no \"") + name + "\"");
            return;
        }
        if (!member.IsString()) throw fault(std::string("holds \"") + name + "\" that is not a string");
        into.assign(member.AsStringView());
        if (required && into.empty()) throw fault(std::string("holds an empty \"") + name + "\"");
    };
    std::string accessKeyId;
    read("AccessKeyId", true, accessKeyId);
    SecretText secret;
    read("SecretAccessKey", true, secret.text);
    SecretText token;
    read("SessionToken", false, token.text);
    std::string accountId;
    read("AccountId", false, accountId);
    std::string expirationText;
    read("Expiration", false, expirationText);
    Utils::DateTime expiration = VexaCredentials::NeverExpires();
    if (!expirationText.empty()) {
        expiration = Utils::DateTime(expirationText, Utils::DateFormat::ISO_8601);
        if (!expiration.WasParseSuccessful()) {
            throw fault("holds an \"Expiration\" that is not an RFC 3339 time: \"" + expirationText + "\"");
        }
        if (expiration <= Utils::DateTime::Now()) {
            throw fault("expired already (\"Expiration\" " + expirationText + ")");
        }
    }
    return VexaCredentials(accessKeyId, secret.text, token.text, expiration, accountId);
}

}  // namespace Auth
}  // namespace Vexa
