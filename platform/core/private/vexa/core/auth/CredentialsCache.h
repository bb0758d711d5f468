#pragma once

// The credentials a source fetched, kept until they are due for a refresh; not part of the
// installed headers.

#include <vexa/core/auth/ReaderWriterLock.h>
#include <vexa/core/auth/SecretFiles.h>
#include <vexa/core/auth/VexaCredentials.h>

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
// Whether a text holds a control character: a byte below 0x20 (tab and CR, LF included), DEL, a C1
// control (U+0080 to U+009F) or a line or paragraph separator (U+2028, U+2029) in UTF-8.
bool HoldsControlCharacter(std::string_view text);
}  // namespace CredentialsCacheDetail

// Thrown when the call that asked for the credentials was cancelled or ran out of its deadline
// (its CallScope) during the lookup: not the source's failure, so the cache keeps no error for it
// (the next caller asks again), and the call ends with its own error. Kept inside the library:
// only a catch-all (the signer's guard) ever meets it.
class __attribute__((visibility("hidden"))) LookupEnded : public std::exception {
public:
    const char* what() const noexcept override { return "The call asking for the credentials ended"; }
};

// One refresher at a time: a caller that finds the credentials due asks the source while the
// others keep answering the ones held as long as they are valid; callers that find none (or only
// expired ones) wait for that one fetch and share its result, success or failure. A failed refresh
// while the held credentials are valid is logged and they are kept (the source is left alone for
// FAILED_REFRESH_PAUSE_MS, unless a file it read changed); expired credentials are never answered.
// The files a fetch read (noted in its FileWatch) are looked at on every call: one that changed
// makes the credentials due. A fetch that answers none while valid ones are held keeps those for
// KEYLESS_READ_GRACE_MS (a file caught mid-rewrite reads that way). Credentials a source answers
// with an access key id or session token the headers cannot carry are that source's error.
class CredentialsCache {
public:
    using Fetch = std::function<VexaCredentials()>;

    // `reloadIntervalMs`: credentials without an expiration are fetched again after this long
    // (0: kept until the process ends). `sourceName` names the source in logs and errors.
    CredentialsCache(std::string sourceName, std::int64_t reloadIntervalMs);

    // The credentials held, fetched through `fetch` first when due. Throws CredentialsSourceError
    // when there are no valid credentials and the fetch failed.
    void Get(VexaCredentials& into, const Fetch& fetch);

private:
    // The refresher's turn, held by one caller at a time and given back however its holder leaves.
    class Turn;
    bool Fresh(std::int64_t nowMs) const;
    bool Valid(std::int64_t nowMs) const;
    // Runs the fetch; its failure (or credentials the headers cannot carry) as `error`.
    VexaCredentials FetchChecked(const Fetch& fetch, SecretFilesDetail::FileWatch& watch, std::string& error) const;

    const std::string m_sourceName;
    const std::int64_t m_reloadIntervalMs;
    Utils::Threading::ReaderWriterLock m_lock;  // guards what follows
    VexaCredentials m_credentials;
    bool m_held = false;
    std::int64_t m_loadedMs = 0;
    std::int64_t m_failedMs = 0;
    std::int64_t m_keylessSinceMs = 0;  // when a fetch first answered none while these were held
    std::uint64_t m_fetches = 0;
    std::string m_lastError;
    SecretFilesDetail::FileWatch m_watch;  // the files the last fetch read
    // Whether a caller is asking the source, and the wait of those who want the turn next.
    std::mutex m_turnMutex;
    std::condition_variable m_turnFree;
    bool m_refreshing = false;
};

}  // namespace Auth
}  // namespace Vexa
