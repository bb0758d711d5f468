#include <vexa/core/auth/CredentialsCache.h>

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/CallControl.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/memory/Memory.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

namespace Vexa {
namespace Auth {

namespace CredentialsCacheDetail {

constexpr char kCacheLogTag[] = "CredentialsCache";

std::int64_t NowMs() { return Utils::DateTime::Now().Millis(); }

bool NeverExpires(const VexaCredentials& credentials) {
    return credentials.GetExpiration().Millis() == std::numeric_limits<std::int64_t>::max();
}

}  // namespace CredentialsCacheDetail

using namespace CredentialsCacheDetail;

SecretText::~SecretText() {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
}

CachingVexaCredentialsProvider::CachingVexaCredentialsProvider(SourceKey, const std::string& sourceName)
    : m_cache(std::make_unique<CredentialsCache>(sourceName, CredentialsSourceLimits::FILE_RELOAD_INTERVAL_MS)) {}

CachingVexaCredentialsProvider::~CachingVexaCredentialsProvider() = default;

VexaCredentials CachingVexaCredentialsProvider::GetVexaCredentials() {
    VexaCredentials credentials;
    m_cache->Get(credentials, [this] { return FetchCredentials(); });
    return credentials;
}

void CachingVexaCredentialsProvider::GetVexaCredentialsInto(VexaCredentials& credentials) {
    m_cache->Get(credentials, [this] { return FetchCredentials(); });
}

CredentialsCache::CredentialsCache(std::string sourceName, std::int64_t reloadIntervalMs)
    : m_sourceName(std::move(sourceName)), m_reloadIntervalMs(reloadIntervalMs) {}

bool CredentialsCache::Fresh(std::int64_t nowMs) const {
    if (!m_held) return false;
    if (NeverExpires(m_credentials)) return m_reloadIntervalMs <= 0 || nowMs - m_loadedMs < m_reloadIntervalMs;
    // The margin before the expiration, or half the lifetime when that is shorter.
    const std::int64_t expires = m_credentials.GetExpiration().Millis();
    const std::int64_t refreshAt =
        std::max(expires - CredentialsSourceLimits::REFRESH_MARGIN_MS, m_loadedMs + (expires - m_loadedMs) / 2);
    return nowMs < refreshAt;
}

bool CredentialsCache::Valid(std::int64_t nowMs) const {
    return m_held && (NeverExpires(m_credentials) || nowMs < m_credentials.GetExpiration().Millis());
}

class CredentialsCache::Turn {
public:
    explicit Turn(CredentialsCache& cache) : m_cache(cache) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (!m_held) return;
        std::lock_guard<std::mutex> lock(m_cache.m_turnMutex);
        m_cache.m_refreshing = false;
        m_cache.m_turnFree.notify_all();
    }

    bool TryTake() {
        std::lock_guard<std::mutex> lock(m_cache.m_turnMutex);
        if (m_cache.m_refreshing) return false;
        m_cache.m_refreshing = m_held = true;
        return true;
    }

    // Waits for the turn. A call of its own bounds (CallScope) stops waiting at its cancellation,
    // which wakes the wait, or at its deadline.
    void Take() {
        const Client::CallControl* control = Client::CallScopeAccess::CurrentControl();
        const auto wake = [this] {
            std::lock_guard<std::mutex> lock(m_cache.m_turnMutex);
            m_cache.m_turnFree.notify_all();
        };
        const Client::CallWake woken(control, wake);
        std::unique_lock<std::mutex> lock(m_cache.m_turnMutex);
        const auto free = [&] { return !m_cache.m_refreshing || (control != nullptr && control->IsCancelled()); };
        if (control == nullptr || !control->HasDeadline()) {
            m_cache.m_turnFree.wait(lock, free);
        } else {
            m_cache.m_turnFree.wait_until(lock, control->deadline, free);
        }
        if (m_cache.m_refreshing || (control != nullptr && control->IsCancelled())) throw LookupEnded();
        m_cache.m_refreshing = m_held = true;
    }

private:
    CredentialsCache& m_cache;
    bool m_held = false;
};

void CredentialsCache::Get(VexaCredentials& into, const Fetch& fetch) {
    bool valid = false;
    std::uint64_t seen = 0;
    {
        Utils::Threading::ReaderLockGuard read(m_lock);
        const std::int64_t now = NowMs();
        if (Fresh(now) || (Valid(now) && now - m_failedMs < CredentialsSourceLimits::FAILED_REFRESH_PAUSE_MS)) {
            into = m_credentials;
            return;
        }
        valid = Valid(now);
        seen = m_fetches;
    }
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

    VexaCredentials fresh;
    std::string error;
    try {
        fresh = fetch();
    } catch (const CredentialsSourceError& failure) {
        error = failure.what();
    }
    Utils::Threading::WriterLockGuard write(m_lock);
    ++m_fetches;
    const std::int64_t now = NowMs();
    if (error.empty()) {
        m_credentials = fresh;
        m_held = true;
        m_loadedMs = now;
        m_failedMs = 0;
        m_lastError.clear();
        into = m_credentials;
        return;
    }
    m_failedMs = now;
    if (Valid(now)) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Warn, kCacheLogTag,
                                m_sourceName + ": refreshing the credentials failed, the ones held stay in use until " +
                                    m_credentials.GetExpiration().ToGmtString(Utils::DateFormat::ISO_8601) + ": " +
                                    error);
        into = m_credentials;
        return;
    }
    if (m_held) {
        m_lastError = m_sourceName + ": the credentials expired at " +
                      m_credentials.GetExpiration().ToGmtString(Utils::DateFormat::ISO_8601) +
                      " and could not be refreshed: " + error;
        m_credentials = VexaCredentials();
        m_held = false;
    } else {
        m_lastError = error;
    }
    Utils::Logging::LogText(Utils::Logging::LogLevel::Error, kCacheLogTag, m_lastError);
    throw CredentialsSourceError(m_lastError);
}

}  // namespace Auth
}  // namespace Vexa
