#pragma once

// The sources of the default credentials chain after the environment: the shared files (with the
// credentials command a profile may name) and the local credentials endpoint. The README's
// "Credentials" section tells the files, the variables and the JSON document.

#include <vexa/core/auth/VexaBearerToken.h>
#include <vexa/core/auth/VexaCredentialsProvider.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Vexa {
namespace Auth {

// A source that was asked and could not answer: a malformed file, a failed command or endpoint,
// credentials that expired and could not be refreshed. The message names the source (file, profile,
// line, command or URL) and the reason, never a secret. A signer that meets it refuses the request
// with CLIENT_SIGNING_FAILURE and this message: nothing is sent.
class CredentialsSourceError : public std::runtime_error {
public:
    explicit CredentialsSourceError(const std::string& message) : std::runtime_error(message) {}
};

// Bounds of the sources (the README's "Limits").
struct CredentialsSourceLimits {
    // Largest credentials or config file read.
    static constexpr std::size_t MAX_FILE_BYTES = 1024 * 1024;
    // Longest line of such a file.
    static constexpr std::size_t MAX_LINE_BYTES = 4096;
    // Most bytes a credentials command may write to its standard output, or an endpoint answer, by
    // default; MaxDocumentBytes() gives the one in force.
    static constexpr std::size_t MAX_DOCUMENT_BYTES = 64 * 1024;
    // The variable that sets it (a whole number of bytes from 1 to MAX_DOCUMENT_BYTES_CEILING; any
    // other value leaves the default).
    static constexpr const char* MAX_DOCUMENT_BYTES_VARIABLE = "VEXA_CREDENTIALS_MAX_DOCUMENT_BYTES";
    static constexpr std::size_t MAX_DOCUMENT_BYTES_CEILING = 16 * 1024 * 1024;
    static std::size_t MaxDocumentBytes();
    // Credentials with an expiration are refreshed this long before it.
    static constexpr std::int64_t REFRESH_MARGIN_MS = 5 * 60 * 1000;
    // After a source failed, credentials held or not, it is not asked again for this long by
    // default (VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS sets another, from 1 ms to an hour; a shared
    // file that changes meanwhile is read at the next call all the same); held credentials without an
    // expiration stay in use through the pause that follows its first failure, and no longer.
    static constexpr std::int64_t FAILED_REFRESH_PAUSE_MS = 10 * 1000;
    // Credentials without an expiration from the files are read again after this long (and at the
    // next call after either file changed).
    static constexpr std::int64_t FILE_RELOAD_INTERVAL_MS = 5 * 60 * 1000;
    // The older name of FAILED_REFRESH_PAUSE_MS, from when held credentials without an expiration
    // had a grace of their own after their source failed: they now stay in use through the pause.
    // (A profile read from a file being rewritten is read again once the file is left alone: the
    // README's "Credentials".)
    static constexpr std::int64_t KEYLESS_READ_GRACE_MS = FAILED_REFRESH_PAUSE_MS;
    // Largest token file read (the credentials endpoint's, a role's).
    static constexpr std::size_t MAX_TOKEN_FILE_BYTES = 16 * 1024;
};

// The two shared files. The credentials file's sections are "[name]"; the config file's are
// "[profile name]" and "[default]" (other config sections are skipped).
enum class ProfileFileKind { CREDENTIALS, CONFIG };

// The key = value lines of one profile of one file. Its values are wiped when it is destroyed.
class ProfileSection {
public:
    struct Entry {
        std::string key;
        std::string value;
        std::size_t line = 0;
    };
    ProfileSection() = default;
    ProfileSection(ProfileSection&& other) noexcept;
    ProfileSection& operator=(ProfileSection&& other) noexcept;
    ProfileSection(const ProfileSection&) = delete;
    ProfileSection& operator=(const ProfileSection&) = delete;
    ~ProfileSection();

    // True when the file holds the profile's section (possibly empty).
    bool found = false;
    // Line of the section's header.
    std::size_t line = 0;
    std::vector<Entry> entries;

    // The entry of `key`, or null.
    const Entry* Find(const std::string& key) const;
};

// Reads the profile `profile` from a file's whole text. Blank lines and lines starting with '#' or
// ';' are skipped; "key = value" lines (the first '=' splits; both sides trimmed; the value is kept
// whole, '#' included) belong to the section above them. Throws CredentialsSourceError naming
// `fileName`, the profile and the line (never a value) for: a file larger than MAX_FILE_BYTES, a line
// longer than MAX_LINE_BYTES, a NUL or other control byte (tab excepted), a section header never
// closed, a section given twice, a line that is neither, a key before any section, a key given twice
// in the profile.
ProfileSection ReadProfileSection(const char* data, std::size_t size, ProfileFileKind kind, const std::string& profile,
                                  const std::string& fileName);

// The profile a chain reads: `configured` when it is not empty, else VEXA_PROFILE, else "default".
std::string SelectedProfileName(const std::string& configured);

// The section of `profile` in the config file (VEXA_CONFIG_FILE, else $HOME/.vexa/config); not
// found when there is no such file or section. Throws CredentialsSourceError as ReadProfileSection
// does, or when the file cannot be read. `path`, when given, is set to the file's path.
ProfileSection ReadConfigProfile(const std::string& profile, std::string* path = nullptr);

// The "region" of `profile` in the config file, or "" when there is none or the file cannot be
// read (a malformed file is logged as a warning). Throws nothing but the unwind of a cancelled thread.
std::string RegionOfProfile(const std::string& profile);

// The token a token file holds (the credentials endpoint's, a role's), trailing blanks and line ends
// dropped, read as the shared files are (a regular file only, never an open that could block, every
// buffer it passed through wiped). Throws CredentialsSourceError "<what> <path> " followed by "does
// not exist", "is not a regular file", "cannot be read: <reason>" or "is larger than the limit of
// 16384 bytes".
VexaBearerToken ReadTokenFile(const std::string& path, const std::string& what);

// Credentials read from a credentials document (the JSON a credentials command writes and the
// credentials endpoint answers). Throws CredentialsSourceError naming `source` for a document that
// is not one, that misses the pair, holds a member of the wrong type, or that expired already.
VexaCredentials ParseCredentialsDocument(const char* data, std::size_t size, const std::string& source);

class CredentialsCache;
class CredentialsFetch;
class ProfileVexaCredentialsProvider;
class EndpointVexaCredentialsProvider;
}  // namespace Auth
namespace VelmoraRuntime {
class VelmoraRoleCredentialsProvider;
}  // namespace VelmoraRuntime
namespace Auth {

// A provider whose credentials come from a source that takes time and may fail (a service, a
// command): they are kept and refreshed as the chain's own sources are (README, "Credentials"): one
// caller at a time asks FetchCredentials() while the others sign with the valid ones, a failed
// refresh keeps valid ones, expired ones are never answered. A derived class answers
// FetchCredentials(), not GetVexaCredentials(). Only the SDK's own sources derive from it (a host's
// own provider derives from VexaCredentialsProvider): its constructor takes a key only they can make.
class CachingVexaCredentialsProvider : public VexaCredentialsProvider {
public:
    class SourceKey {
        SourceKey() {}
        friend class ProfileVexaCredentialsProvider;
        friend class EndpointVexaCredentialsProvider;
        friend class VelmoraRuntime::VelmoraRoleCredentialsProvider;
    };

    ~CachingVexaCredentialsProvider() override;
    VexaCredentials GetVexaCredentials() override;
    void GetVexaCredentialsInto(VexaCredentials& credentials) override;

protected:
    // `sourceName` names the source in logs and errors.
    CachingVexaCredentialsProvider(SourceKey, const std::string& sourceName);
    // The source's current credentials; throws CredentialsSourceError naming the source when it
    // cannot answer them.
    virtual VexaCredentials FetchCredentials() = 0;

private:
    std::unique_ptr<CredentialsCache> m_cache;
};

// The profile's credentials in the shared files: the pair (with its session token and account id)
// when the profile holds one, else what the profile's credential command answers, else nothing
// (empty credentials: the chain asks its next source). A profile that was chosen (by the
// configuration or VEXA_PROFILE) and is in neither file, or holds neither a pair nor a command, is
// an error; "default" absent or holding none is not.
class ProfileVexaCredentialsProvider final : public CachingVexaCredentialsProvider {
public:
    // `profile` empty selects as SelectedProfileName does; `retrieveTimeoutMs` bounds the command.
    explicit ProfileVexaCredentialsProvider(const std::string& profile = "", std::int64_t retrieveTimeoutMs = 1000);
    ~ProfileVexaCredentialsProvider() override;

protected:
    VexaCredentials FetchCredentials() override;

private:
    friend class CachingVexaCredentialsProvider;
    // FetchCredentials(), with what the cache hands the fetch (the SDK's own).
    __attribute__((visibility("hidden"))) VexaCredentials FetchWithin(CredentialsFetch& fetching);

    std::string m_profile;
    bool m_chosen;
    std::int64_t m_retrieveTimeoutMs;
};

// Credentials from the local credentials endpoint named by VEXA_CREDENTIALS_ENDPOINT (http on a
// loopback address, or https), with the token of VEXA_CREDENTIALS_ENDPOINT_TOKEN or of the file
// that VEXA_CREDENTIALS_ENDPOINT_TOKEN_FILE names sent as "Authorization". No variable: nothing.
class EndpointVexaCredentialsProvider final : public CachingVexaCredentialsProvider {
public:
    explicit EndpointVexaCredentialsProvider(std::int64_t retrieveTimeoutMs = 1000);
    ~EndpointVexaCredentialsProvider() override;

protected:
    VexaCredentials FetchCredentials() override;

private:
    std::int64_t m_retrieveTimeoutMs;
};

}  // namespace Auth
}  // namespace Vexa
