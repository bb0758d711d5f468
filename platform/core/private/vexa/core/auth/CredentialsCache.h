#pragma once

// The credentials a source fetched, kept until they are due for a refresh; not part of the
// installed headers.

#include <vexa/core/auth/ReaderWriterLock.h>
#include <vexa/core/auth/SecretFiles.h>
#include <vexa/core/auth/VexaCredentials.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/utils/ForkParts.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace Vexa {
namespace Auth {

// A text that holds a secret where an interface takes a std::string, wiped (its whole storage) when
// it goes out of scope. A text that grows holds its secret in a Security::SecretString instead.
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();
};

namespace CredentialsCacheDetail {
// Whether an access key id holds only what a header carries as it is: ASCII letters, digits, '-',
// '_' and '.'.
bool PlainAccessKeyId(std::string_view id);
}  // namespace CredentialsCacheDetail

// Thrown when the call that asked for the credentials was cancelled or ran out of its deadline
// (its CallScope) during the lookup: not the source's failure, so the cache keeps no error for it
// (the next caller asks again), and the call ends with its own error. Kept inside the library: the
// V4 signer meets it and refuses the request saying the lookup was cut (nothing threw, as far as
// the host is concerned); a host's own caller of a chain meets it as a std::exception.
class __attribute__((visibility("hidden"))) LookupEnded : public std::exception {
public:
    const char* what() const noexcept override { return "The call asking for the credentials ended"; }
};

// Thrown when a source could not be asked for want of a resource that may come back at once (no
// descriptor left for a credentials command's pipe, no memory or process to start it): as for
// LookupEnded, not the source's failure, so the cache keeps no error for it and starts no pause
// (the next caller asks again), and valid credentials held are answered meanwhile. Without them the
// call ends with this error, which names the resource (a CredentialsSourceError, as the source's
// own would be).
class __attribute__((visibility("hidden"))) LookupShortOfResource : public CredentialsSourceError {
public:
    using CredentialsSourceError::CredentialsSourceError;
};

// How long a source that failed is left alone, and the variable that set it (named in messages).
struct CredentialsPause {
    std::int64_t ms;
    const char* variable;
};

// The settings of the sources' timing (the README's "Limits"), two times for two things: how long a
// source that failed is left alone (the cache's), and how long a shared file written must have been
// left before it is read (the profile's files'). Each is a whole number of milliseconds in an
// environment variable; a value out of range or not a number is logged once as a warning and
// leaves the default.
struct __attribute__((visibility("hidden"))) CredentialsSettings {
    // How long a source that failed is left alone, and so how long held credentials without an
    // expiration stay in use after it first failed (FAILED_REFRESH_PAUSE_MS by default); read when
    // a source is made.
    static constexpr const char* FAILED_REFRESH_PAUSE_VARIABLE = "VEXA_CREDENTIALS_FAILED_REFRESH_PAUSE_MS";
    // The older name of the same time, from when held credentials had a grace of their own: used
    // when FAILED_REFRESH_PAUSE_VARIABLE is unset.
    static constexpr const char* HELD_KEYS_GRACE_VARIABLE = "VEXA_CREDENTIALS_HELD_KEYS_GRACE_MS";
    static constexpr std::int64_t LOWEST_MS = 1;
    static constexpr std::int64_t HIGHEST_MS = 60 * 60 * 1000;
    // How long a shared file must have been left, once written, before what a read of it finds
    // stands (a file caught mid-rewrite: its section's header without its keys, its pair without its
    // session token); read at each read of the files.
    static constexpr const char* FILE_SETTLE_VARIABLE = "VEXA_CREDENTIALS_FILE_SETTLE_MS";
    static constexpr std::int64_t FILE_SETTLE_MS = 250;
    static constexpr std::int64_t FILE_SETTLE_HIGHEST_MS = 10 * 1000;

    static CredentialsPause FailedRefreshPause();
    static std::int64_t FileSettleMs();  // 0: read once, as it is
};

// "10 s" for whole seconds, else "250 ms".
__attribute__((visibility("hidden"))) std::string DurationText(std::int64_t ms);

// What the cache hands the fetch it runs: where the fetch notes the files it reads (one that changes
// makes the credentials due), and what it may know of the credentials held. A source that names the
// lines its answer comes from (SetLines) and finds them as they were for the held credentials
// (KeepIfFrom) lets the cache keep those while they are not due, rather than asking again.
class __attribute__((visibility("hidden"))) CredentialsFetch {
public:
    CredentialsFetch() = default;
    CredentialsFetch(const CredentialsFetch&) = delete;
    CredentialsFetch& operator=(const CredentialsFetch&) = delete;

    SecretFilesDetail::FileWatch& Files() { return m_files; }
    // True (and the held credentials kept, the fetch's answer ignored) when `lines` are those the
    // held credentials came from and these are not due.
    bool KeepIfFrom(const std::string& lines);
    // The lines this fetch's answer comes from (its text is moved in, and wiped when let go).
    void SetLines(std::string& lines);

private:
    friend class CredentialsCache;
    SecretFilesDetail::FileWatch m_files;
    const std::string* m_heldLines = nullptr;
    bool m_due = true;
    bool m_keep = false;
    SecretText m_lines;
};

// One refresher at a time: a caller that finds the credentials due asks the source while the
// others keep answering the ones held as long as they are valid; callers that find none (or only
// expired ones) wait for that one fetch and share its result, success or failure. A source that
// failed is left alone for the pause (FailedRefreshPause), unless a file it read changed: meanwhile
// valid credentials held are answered, and without them the call ends with the last error and when
// the source is asked again. A failed refresh while the held credentials are valid is logged and
// they are kept: those with an expiration until it, those without for the pause that follows the
// first failure, and no longer. Expired credentials are never answered. The files a fetch read
// (noted in its CredentialsFetch) are looked at on every call: one that changed makes the
// credentials due. Credentials a source answers with an access key id or session token the headers
// cannot carry are that source's error.
class CredentialsCache {
public:
    // A source's fetch: handed what the cache tells it (the profile's, which reads the shared
    // files), or taking nothing (the endpoint's, a role's).
    using FetchWith = std::function<VexaCredentials(CredentialsFetch&)>;
    using Fetch = std::function<VexaCredentials()>;

    // `reloadIntervalMs`: credentials without an expiration are fetched again after this long
    // (0: kept until the process ends). `sourceName` names the source in logs and errors.
    CredentialsCache(std::string sourceName, std::int64_t reloadIntervalMs);
    ~CredentialsCache();
    CredentialsCache(const CredentialsCache&) = delete;
    CredentialsCache& operator=(const CredentialsCache&) = delete;

    // The credentials held, fetched through `fetch` first when due. Throws CredentialsSourceError
    // when there are no valid credentials and the fetch failed.
    void Get(VexaCredentials& into, const FetchWith& fetch);
    void Get(VexaCredentials& into, const Fetch& fetch);

private:
    // The refresher's turn, held by one caller at a time and given back however its holder leaves.
    class Turn;
    bool Fresh(std::int64_t nowMs) const;
    bool Valid(std::int64_t nowMs) const;
    // Runs the fetch; its failure (or credentials the headers cannot carry) as `error`.
    VexaCredentials FetchChecked(const FetchWith& fetch, CredentialsFetch& fetching, std::string& error) const;
    // Takes what a fetch answered (or its error) under the write lock, and fills `message` with what
    // is to be logged once the lock is let go: a warning, or the error to throw when this answers true.
    bool Settle(VexaCredentials& into, const VexaCredentials& fresh, CredentialsFetch& fetching,
                const std::string& error, std::string& message);
    // Whether the source failed less than the pause ago.
    bool Paused(std::int64_t nowMs) const;
    // The error of held credentials that are no longer valid, their source having failed with `error`.
    std::string HeldEnded(const std::string& error) const;
    // The error a call meets while the source is paused.
    std::string PausedError() const;

    const std::string m_sourceName;
    const std::int64_t m_reloadIntervalMs;
    const CredentialsPause m_pause = CredentialsSettings::FailedRefreshPause();
    Utils::Threading::ReaderWriterLock m_lock;  // guards what follows
    VexaCredentials m_credentials;
    bool m_held = false;
    std::int64_t m_loadedMs = 0;
    std::int64_t m_failedMs = 0;
    std::int64_t m_failingSinceMs = 0;  // when the source first failed while these were held
    SecretText m_lines;                 // the lines of the source these came from (CredentialsFetch)
    std::uint64_t m_fetches = 0;
    std::string m_lastError;
    SecretFilesDetail::FileWatch m_watch;  // the files the last fetch read
    // Whether a caller is asking the source, and the wait of those who want the turn next.
    std::mutex m_turnMutex;
    std::condition_variable m_turnFree;
    bool m_refreshing = false;
    // A forked child finds both locks free and the turn with nobody: a refresh the parent was making
    // is the parent's, and the child's callers ask the source themselves.
    Utils::ForkPart m_fork;
};

}  // namespace Auth
}  // namespace Vexa
