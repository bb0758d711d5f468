#include <vexa/core/auth/CredentialsCache.h>

#include <vexa/core/auth/ProfileFiles.h>
#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/ControlCharacters.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/memory/Memory.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

namespace Vexa {
namespace Auth {

namespace CredentialsCacheDetail {

constexpr char kCacheLogTag[] = "CredentialsCache";

// Whole milliseconds of the clock: a time span between two readings may be up to 1 ms short of the
// real one, so the pause below (and the use of held credentials it bounds) ends only once more
// than its length has passed, never before it.
std::int64_t NowMs() { return Utils::DateTime::Now().Millis(); }

bool NeverExpires(const VexaCredentials& credentials) {
    return credentials.GetExpiration().Millis() == std::numeric_limits<std::int64_t>::max();
}

// Neither a key nor a secret nor a session token: what a source answers when it has nothing.
bool HoldsNothing(const VexaCredentials& credentials) {
    return credentials.IsEmpty() && credentials.GetSessionToken().empty();
}

bool PlainAccessKeyId(std::string_view id) {
    for (const char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

std::string TimeText(std::int64_t epochMs) {
    return Utils::DateTime::FromEpochMillis(epochMs).ToGmtString(Utils::DateFormat::ISO_8601);
}

}  // namespace CredentialsCacheDetail

using namespace CredentialsCacheDetail;

SecretText::~SecretText() { SecretFilesDetail::WipeWhole(text); }

CredentialsPause CredentialsSettings::FailedRefreshPause() {
    // The older name counts only when the pause's own is unset (empty counts as unset).
    const char* own = std::getenv(FAILED_REFRESH_PAUSE_VARIABLE);
    const char* older = std::getenv(HELD_KEYS_GRACE_VARIABLE);
    const char* variable = (own == nullptr || *own == '\0') && older != nullptr && *older != '\0'
                               ? HELD_KEYS_GRACE_VARIABLE
                               : FAILED_REFRESH_PAUSE_VARIABLE;
    return {ProfileFilesDetail::SettingFromEnvironment(variable, CredentialsSourceLimits::FAILED_REFRESH_PAUSE_MS,
                                                       LOWEST_MS, HIGHEST_MS),
            variable};
}

std::int64_t CredentialsSettings::FileSettleMs() {
    return ProfileFilesDetail::SettingFromEnvironment(FILE_SETTLE_VARIABLE, FILE_SETTLE_MS, 0, FILE_SETTLE_HIGHEST_MS);
}

std::string DurationText(std::int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool CredentialsFetch::KeepIfFrom(const std::string& lines) {
    m_keep = !m_due && m_heldLines != nullptr && !m_heldLines->empty() && *m_heldLines == lines;
    return m_keep;
}

void CredentialsFetch::SetLines(std::string& lines) {
    SecretFilesDetail::WipeWhole(m_lines.text);
    m_lines.text.swap(lines);
}

CachingVexaCredentialsProvider::CachingVexaCredentialsProvider(SourceKey, const std::string& sourceName)
    : m_cache(std::make_unique<CredentialsCache>(sourceName, CredentialsSourceLimits::FILE_RELOAD_INTERVAL_MS)) {}

CachingVexaCredentialsProvider::~CachingVexaCredentialsProvider() = default;

VexaCredentials CachingVexaCredentialsProvider::GetVexaCredentials() {
    VexaCredentials credentials;
    CachingVexaCredentialsProvider::GetVexaCredentialsInto(credentials);
    return credentials;
}

void CachingVexaCredentialsProvider::GetVexaCredentialsInto(VexaCredentials& credentials) {
    // The profile's source reads the shared files, and notes them in the fetch.
    if (auto* profile = dynamic_cast<ProfileVexaCredentialsProvider*>(this)) {
        m_cache->Get(credentials, [profile](CredentialsFetch& fetching) { return profile->FetchWithin(fetching); });
        return;
    }
    m_cache->Get(credentials, [this] { return FetchCredentials(); });
}

CredentialsCache::CredentialsCache(std::string sourceName, std::int64_t reloadIntervalMs)
    : m_sourceName(std::move(sourceName)), m_reloadIntervalMs(reloadIntervalMs) {
    m_fork.owner = this;
    m_fork.prepare = [](void* owner) noexcept {
        CredentialsCache& cache = *static_cast<CredentialsCache*>(owner);
        cache.m_turnMutex.lock();
        cache.m_lock.LockWriter();
    };
    m_fork.parent = [](void* owner) noexcept {
        CredentialsCache& cache = *static_cast<CredentialsCache*>(owner);
        cache.m_lock.UnlockWriter();
        cache.m_turnMutex.unlock();
    };
    m_fork.child = [](void* owner) noexcept {
        CredentialsCache& cache = *static_cast<CredentialsCache*>(owner);
        new (&cache.m_lock) Utils::Threading::ReaderWriterLock;
        new (&cache.m_turnMutex) std::mutex;
        new (&cache.m_turnFree) std::condition_variable;
        cache.m_refreshing = false;
    };
    Utils::ForkParts::Add(m_fork);
}

CredentialsCache::~CredentialsCache() { Utils::ForkParts::Remove(m_fork); }

bool CredentialsCache::Fresh(std::int64_t nowMs) const {
    if (!Valid(nowMs)) return false;
    if (NeverExpires(m_credentials)) return m_reloadIntervalMs <= 0 || nowMs - m_loadedMs < m_reloadIntervalMs;
    // The margin before the expiration, or half the lifetime when that is shorter.
    const std::int64_t expires = m_credentials.GetExpiration().Millis();
    const std::int64_t refreshAt =
        std::max(expires - CredentialsSourceLimits::REFRESH_MARGIN_MS, m_loadedMs + (expires - m_loadedMs) / 2);
    return nowMs < refreshAt;
}

bool CredentialsCache::Valid(std::int64_t nowMs) const {
    if (!m_held) return false;
    // Without an expiration they last as long as their source answers them, and for the pause that
    // follows its first failure.
    if (NeverExpires(m_credentials)) return m_failingSinceMs == 0 || nowMs - m_failingSinceMs <= m_pause.ms;
    return nowMs < m_credentials.GetExpiration().Millis();
}

bool CredentialsCache::Paused(std::int64_t nowMs) const { return m_failedMs != 0 && nowMs - m_failedMs <= m_pause.ms; }

std::string CredentialsCache::HeldEnded(const std::string& error) const {
    if (NeverExpires(m_credentials)) {
        return m_sourceName + ": the credentials held were given up at " + TimeText(m_failingSinceMs + m_pause.ms) +
               ", " + DurationText(m_pause.ms) + " after their source first failed (" + m_pause.variable + "): " + error;
    }
    return m_sourceName + ": the credentials expired at " + TimeText(m_credentials.GetExpiration().Millis()) +
           " and could not be refreshed: " + error;
}

std::string CredentialsCache::PausedError() const {
    const std::string error = m_held && !HoldsNothing(m_credentials) ? HeldEnded(m_lastError) : m_lastError;
    // A file the failed fetch read that changes ends the pause (Get).
    const std::string files = m_watch.Named();
    return error + " (" + m_sourceName + " is asked again from " + TimeText(m_failedMs + m_pause.ms) + ", " +
           DurationText(m_pause.ms) + " after it failed: " + m_pause.variable +
           (files.empty() ? std::string() : ", or at the first call after " + files + " changes") + ")";
}

class CredentialsCache::Turn {
public:
    explicit Turn(CredentialsCache& cache) : m_cache(cache) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { Release(); }

    void Release() {
        if (!m_held) return;
        std::lock_guard<std::mutex> lock(m_cache.m_turnMutex);
        m_cache.m_refreshing = m_held = false;
        m_cache.m_turnFree.notify_all();
    }

    bool TryTake() {
        std::lock_guard<std::mutex> lock(m_cache.m_turnMutex);
        if (m_cache.m_refreshing) return false;
        m_cache.m_refreshing = m_held = true;
        return true;
    }

    // Waits for the turn. A call of its own bounds (CallScope) stops waiting at its cancellation or
    // its deadline, which wake the wait.
    void Take() {
        const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
        const auto free = [this] { return !m_cache.m_refreshing; };
        Client::WaitWithinCallBounds(m_cache.m_turnMutex, m_cache.m_turnFree, control, free,
                                     std::chrono::steady_clock::time_point::max(), [this, control](bool isFree) {
                                         if (!isFree || (control != nullptr && control->IsCancelled())) {
                                             Client::CallScopeAccess::NoteCut(Client::CallStage::LOOKUP_CUT);
                                             throw LookupEnded();
                                         }
                                         m_cache.m_refreshing = m_held = true;
                                         return 0;
                                     });
    }

private:
    CredentialsCache& m_cache;
    bool m_held = false;
};

VexaCredentials CredentialsCache::FetchChecked(const FetchWith& fetch, CredentialsFetch& fetching,
                                               std::string& error) const {
    // Read without the lock: only the holder of the turn (this caller) changes what is held.
    fetching.m_heldLines = &m_lines.text;
    fetching.m_due = !Fresh(NowMs());
    VexaCredentials fresh;
    try {
        fresh = fetch(fetching);
    } catch (const LookupShortOfResource&) {
        throw;  // not the source's failure (Get)
    } catch (const CredentialsSourceError& failure) {
        error = failure.what();
        return VexaCredentials();
    }
    // The sources check what they read, naming where; this holds for every source of the cache (the
    // signer holds every provider, a host's too, to the session token's rule).
    if (!PlainAccessKeyId(fresh.GetVexaAccessKeyId())) {
        error = m_sourceName +
                ": the access key id answered holds characters other than letters, digits, '-', '_' and '.'";
    } else if (Utils::StringUtils::HoldsControlCharacter(fresh.GetSessionToken())) {
        error = m_sourceName + ": the session token answered holds CR, LF or another control character";
    } else {
        return fresh;
    }
    return VexaCredentials();
}

void CredentialsCache::Get(VexaCredentials& into, const Fetch& fetch) {
    Get(into, FetchWith([&fetch](CredentialsFetch&) { return fetch(); }));
}

void CredentialsCache::Get(VexaCredentials& into, const FetchWith& fetch) {
    bool valid = false;
    std::uint64_t seen = 0;
    {
        Utils::Threading::ReaderLockGuard read(m_lock);
        const std::int64_t now = NowMs();
        if (!m_watch.Changed()) {
            if (Fresh(now) || (Valid(now) && Paused(now))) {
                into = m_credentials;
                return;
            }
            if (Paused(now)) throw CredentialsSourceError(PausedError());
        }
        valid = Valid(now);
        seen = m_fetches;
    }
    // The lines the fetch logs (a file's mode, a key skipped, a setting) are held back until the
    // lock and the turn are let go: the log system is the host's, and may take locks of its own or
    // ask for credentials again. Made before the turn, so that it ends after it.
    Utils::Logging::HeldLines lines;
    Turn turn(*this);
    if (!valid || !turn.TryTake()) {
        if (valid) {
            // Another caller refreshes: keep signing with the valid ones meanwhile.
            Utils::Threading::ReaderLockGuard read(m_lock);
            if (Valid(NowMs())) {
                into = m_credentials;
                return;
            }
        }
        turn.Take();
        // A fetch that ended while this caller waited answers for it too.
        Utils::Threading::ReaderLockGuard read(m_lock);
        if (m_fetches != seen) {
            if (Valid(NowMs())) {
                into = m_credentials;
                return;
            }
            if (!m_lastError.empty()) throw CredentialsSourceError(m_lastError);
        }
    }

    CredentialsFetch fetching;
    std::string error;
    VexaCredentials fresh;
    try {
        fresh = FetchChecked(fetch, fetching, error);
    } catch (const LookupShortOfResource& shortage) {
        // Not the source's failure, as a LookupEnded is not: nothing of this fetch is kept and no
        // pause starts, so the next caller asks again. Valid credentials held are answered meanwhile.
        {
            Utils::Threading::ReaderLockGuard read(m_lock);
            if (!Valid(NowMs()) || HoldsNothing(m_credentials)) throw;
            into = m_credentials;
        }
        turn.Release();
        lines.Release();
        Utils::Logging::LogText(Utils::Logging::LogLevel::Warn, kCacheLogTag,
                                m_sourceName + ": refreshing the credentials failed, the ones held stay in use: " +
                                    shortage.what());
        return;
    }
    std::string message;
    const bool failed = Settle(into, fresh, fetching, error, message);
    turn.Release();
    lines.Release();
    if (!message.empty()) {
        Utils::Logging::LogText(failed ? Utils::Logging::LogLevel::Error : Utils::Logging::LogLevel::Warn,
                                kCacheLogTag, message);
    }
    if (failed) throw CredentialsSourceError(message);
}

bool CredentialsCache::Settle(VexaCredentials& into, const VexaCredentials& fresh, CredentialsFetch& fetching,
                              const std::string& error, std::string& message) {
    Utils::Threading::WriterLockGuard write(m_lock);
    ++m_fetches;
    m_watch = std::move(fetching.m_files);
    const std::int64_t now = NowMs();
    if (error.empty() && fetching.m_keep) {
        into = m_credentials;
        return false;
    }
    if (error.empty()) {
        m_failingSinceMs = 0;
        m_credentials = fresh;
        m_held = true;
        m_loadedMs = now;
        m_failedMs = 0;
        m_lastError.clear();
        SecretFilesDetail::WipeWhole(m_lines.text);
        m_lines.text.swap(fetching.m_lines.text);
        into = m_credentials;
        return false;
    }
    m_failedMs = now;
    if (m_failingSinceMs == 0) m_failingSinceMs = now;
    // Credentials held stay in use; holding none is no reason to let a failing source pass.
    if (Valid(now) && !HoldsNothing(m_credentials)) {
        const std::string until =
            NeverExpires(m_credentials)
                ? TimeText(m_failingSinceMs + m_pause.ms) + " (" + DurationText(m_pause.ms) +
                      " after refreshing them first failed, " + m_pause.variable + ") unless the source answers again"
                : TimeText(m_credentials.GetExpiration().Millis());
        message = m_sourceName + ": refreshing the credentials failed, the ones held stay in use until " + until +
                  ": " + error;
        m_lastError = error;
        into = m_credentials;
        return false;
    }
    m_lastError = m_held && !HoldsNothing(m_credentials) ? HeldEnded(error) : error;
    m_failingSinceMs = 0;
    m_credentials = VexaCredentials();
    m_held = false;
    SecretFilesDetail::WipeWhole(m_lines.text);
    message = m_lastError;
    return true;
}

}  // namespace Auth
}  // namespace Vexa
