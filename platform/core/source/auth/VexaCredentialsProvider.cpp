#include <vexa/core/auth/VexaCredentialsProvider.h>

#include <vexa/core/auth/CredentialsCache.h>
#include <vexa/core/auth/VexaCredentialsSources.h>

#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/core/utils/ControlCharacters.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/core/utils/logging/SdkLogging.h>
#include <vexa/core/utils/memory/Memory.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace Vexa {
namespace Auth {

namespace CredentialsProviderDetail {

constexpr char kEnvironmentTag[] = "EnvironmentVexaCredentialsProvider";

// The forms of the providers below that ask an override (GetVexaCredentials, or IsTimeToRefresh and
// Reload); an override that asks the same form back, qualified, is answered without asking again.
const char kCredentialsInto = 0;
const char kCredentialsRefresh = 0;

std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value of an environment variable, wiped when it goes out of scope.
class EnvironmentValue {
public:
    explicit EnvironmentValue(const char* name) {
        if (const char* value = std::getenv(name)) m_text = value;
    }
    ~EnvironmentValue() {
        if (!m_text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&m_text[0]), m_text.size());
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Why the environment's credentials cannot sign, naming the variables (never their values); empty
// when they can, or when there are none (anonymous access). Made only for a fault: credentials that
// sign are handed over without allocating.
std::string EnvironmentFault(const VexaCredentials& held) {
    using Provider = EnvironmentVexaCredentialsProvider;
    const bool id = !held.GetVexaAccessKeyId().empty();
    const bool secret = !held.GetVexaSecretKey().empty();
    const auto variable = [](const char* name, const char* what) {
        return std::string("The environment variable ") + name + what;
    };
    if (!id && !secret) {
        if (held.GetSessionToken().empty()) return std::string();
        return variable(Provider::SESSION_TOKEN_VARIABLE, " is set but ") + Provider::ACCESS_KEY_ID_VARIABLE +
               " and " + Provider::SECRET_ACCESS_KEY_VARIABLE + " are not";
    }
    if (id != secret) {
        return variable(id ? Provider::ACCESS_KEY_ID_VARIABLE : Provider::SECRET_ACCESS_KEY_VARIABLE, " is set but ") +
               (id ? Provider::SECRET_ACCESS_KEY_VARIABLE : Provider::ACCESS_KEY_ID_VARIABLE) +
               " is not: set both, or neither";
    }
    if (!CredentialsCacheDetail::PlainAccessKeyId(held.GetVexaAccessKeyId())) {
        return variable(Provider::ACCESS_KEY_ID_VARIABLE,
                        " holds characters other than letters, digits, '-', '_' and '.'");
    }
    if (Utils::StringUtils::HoldsControlCharacter(held.GetSessionToken())) {
        return variable(Provider::SESSION_TOKEN_VARIABLE, " holds CR, LF or another control character");
    }
    return std::string();
}

// Hands the credentials held over, or refuses them as the environment's error (`fault`, found when
// they were read): nothing is signed or sent with them.
void HandOver(const VexaCredentials& held, const std::string& fault, VexaCredentials& credentials) {
    if (!fault.empty()) throw CredentialsSourceError(fault);
    credentials = held;
}

}  // namespace CredentialsProviderDetail

bool VexaCredentialsProvider::IsTimeToRefresh(long reloadFrequencyMs) {
    const std::int64_t lastLoaded = m_lastLoadedMs.load();
    return lastLoaded == 0 || CredentialsProviderDetail::SteadyNowMs() - lastLoaded > reloadFrequencyMs;
}

void VexaCredentialsProvider::Reload() { m_lastLoadedMs.store(CredentialsProviderDetail::SteadyNowMs()); }

void VexaCredentialsProvider::GetVexaCredentialsInto(VexaCredentials& credentials) {
    // The base holds no credentials of its own to answer an override that asks this form back.
    if (Utils::BaseCallMark::Standing(this, &CredentialsProviderDetail::kCredentialsInto)) {
        static const char loop[] = "GetVexaCredentials calls the base GetVexaCredentialsInto, which calls it back";
        Utils::Logging::LogError("VexaCredentialsProvider", loop);
        throw std::logic_error(loop);
    }
    const Utils::BaseCallMark mark(this, &CredentialsProviderDetail::kCredentialsInto);
    credentials = GetVexaCredentials();
}

VexaCredentials EnvironmentVexaCredentialsProvider::GetVexaCredentials() {
    VexaCredentials credentials;
    CopyCredentialsInto(credentials);
    return credentials;
}

void EnvironmentVexaCredentialsProvider::GetVexaCredentialsInto(VexaCredentials& credentials) {
    // A derived class may answer other credentials from GetVexaCredentials(): ask it then.
    if (typeid(*this) != typeid(EnvironmentVexaCredentialsProvider) &&
        !Utils::BaseCallMark::Standing(this, &CredentialsProviderDetail::kCredentialsInto)) {
        const Utils::BaseCallMark mark(this, &CredentialsProviderDetail::kCredentialsInto);
        credentials = GetVexaCredentials();
        return;
    }
    CopyCredentialsInto(credentials);
}

void EnvironmentVexaCredentialsProvider::CopyCredentialsInto(VexaCredentials& credentials) {
    using CredentialsProviderDetail::HandOver;
    // Asked again from an override of IsTimeToRefresh or Reload: this thread holds the lock already.
    if (Utils::BaseCallMark::Standing(this, &CredentialsProviderDetail::kCredentialsRefresh)) {
        return HandOver(m_credentials, m_fault, credentials);
    }
    const Utils::BaseCallMark mark(this, &CredentialsProviderDetail::kCredentialsRefresh);
    // What a reload logs is held back until the lock is let go: the log system is the host's, and
    // may take locks of its own or ask for credentials again.
    Utils::Logging::HeldLines lines;
    {
        Utils::Threading::ReaderLockGuard readLock(m_reloadLock);
        if (!IsTimeToRefresh(REFRESH_INTERVAL_MS)) return HandOver(m_credentials, m_fault, credentials);
    }
    std::string fault;
    {
        Utils::Threading::WriterLockGuard writeLock(m_reloadLock);
        // Another thread may have reloaded while this one waited for the write lock.
        if (IsTimeToRefresh(REFRESH_INTERVAL_MS)) Reload();
        if (m_fault.empty()) {
            credentials = m_credentials;
        } else {
            fault = m_fault;
        }
    }
    lines.Release();
    if (!fault.empty()) throw CredentialsSourceError(fault);
}

void EnvironmentVexaCredentialsProvider::Reload() {
    using CredentialsProviderDetail::EnvironmentValue;
    const EnvironmentValue accessKeyId(ACCESS_KEY_ID_VARIABLE);
    const EnvironmentValue secretKey(SECRET_ACCESS_KEY_VARIABLE);
    const EnvironmentValue sessionToken(SESSION_TOKEN_VARIABLE);
    const EnvironmentValue accountId(ACCOUNT_ID_VARIABLE);

    // What cannot sign (half a pair, a session token alone, texts the headers cannot carry) is kept
    // as it is, so that every request is refused with the environment's error rather than sent
    // unsigned; it is logged once per read.
    m_credentials = VexaCredentials(accessKeyId.Text(), secretKey.Text(), sessionToken.Text(),
                                    VexaCredentials::NeverExpires(), accountId.Text());
    m_fault = CredentialsProviderDetail::EnvironmentFault(m_credentials);
    if (!m_fault.empty()) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Warn, CredentialsProviderDetail::kEnvironmentTag,
                                m_fault + "; requests are refused until it is mended");
    } else if (!accessKeyId.Text().empty()) {
        Utils::Logging::LogText(Utils::Logging::LogLevel::Debug, CredentialsProviderDetail::kEnvironmentTag,
                                "Loaded credentials for access key id " + accessKeyId.Text());
    }
    VexaCredentialsProvider::Reload();
}

SimpleVexaCredentialsProvider::~SimpleVexaCredentialsProvider() = default;
VexaCredentials SimpleVexaCredentialsProvider::GetVexaCredentials() { return m_credentials; }
void SimpleVexaCredentialsProvider::GetVexaCredentialsInto(VexaCredentials& credentials) {
    // A derived class may answer other credentials from GetVexaCredentials(): ask it then.
    if (typeid(*this) != typeid(SimpleVexaCredentialsProvider) &&
        !Utils::BaseCallMark::Standing(this, &CredentialsProviderDetail::kCredentialsInto)) {
        const Utils::BaseCallMark mark(this, &CredentialsProviderDetail::kCredentialsInto);
        credentials = GetVexaCredentials();
        return;
    }
    credentials = m_credentials;
}

}  // namespace Auth
}  // namespace Vexa
