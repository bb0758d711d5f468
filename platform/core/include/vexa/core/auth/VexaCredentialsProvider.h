#pragma once

#include <vexa/core/auth/ReaderWriterLock.h>
#include <vexa/core/auth/VexaCredentials.h>

#include <atomic>
#include <cstdint>

namespace Vexa {
namespace Auth {

// A source of credentials. GetVexaCredentials() may be called from any thread at any time; a
// provider that finds nothing answers empty credentials, and the request then goes unsigned
// (credentials holding only part of a pair, or only a session token, are refused by the signer).
// A provider that throws makes the signer refuse the request ("The credentials provider threw an
// exception"); std::bad_alloc ends the call with the out-of-memory error.
class VexaCredentialsProvider {
public:
    VexaCredentialsProvider() = default;
    virtual ~VexaCredentialsProvider() = default;
    VexaCredentialsProvider(const VexaCredentialsProvider&) = delete;
    VexaCredentialsProvider& operator=(const VexaCredentialsProvider&) = delete;

    virtual VexaCredentials GetVexaCredentials() = 0;

    // The same credentials written into `credentials`, whose storage is reused: its secret key and
    // session token are wiped before they are overwritten. A signer asks this once per request, so
    // that a provider holding its credentials can hand them over without allocating. The default
    // assigns GetVexaCredentials(). The providers below hand theirs over directly only when the
    // object is exactly their own class; for a class derived from one of them this answers what its
    // GetVexaCredentials() answers, so overriding that one function is always enough.
    virtual void GetVexaCredentialsInto(VexaCredentials& credentials);

protected:
    // True when more than reloadFrequencyMs milliseconds have passed since the last Reload(), and
    // always before the first one.
    virtual bool IsTimeToRefresh(long reloadFrequencyMs);
    // Notes that the credentials were loaded now. Providers that load credentials override it,
    // load them and then call this base version.
    virtual void Reload();

    // Guards the credentials a provider keeps between loads.
    Utils::Threading::ReaderWriterLock m_reloadLock;

private:
    // Steady-clock milliseconds of the last load; 0 before the first.
    std::atomic<std::int64_t> m_lastLoadedMs{0};
};

// Fixed credentials given by the host.
class SimpleVexaCredentialsProvider : public VexaCredentialsProvider {
public:
    explicit SimpleVexaCredentialsProvider(const VexaCredentials& credentials) : m_credentials(credentials) {}
    ~SimpleVexaCredentialsProvider() override;
    VexaCredentials GetVexaCredentials() override;
    void GetVexaCredentialsInto(VexaCredentials& credentials) override;

private:
    const VexaCredentials m_credentials;
};

// Always empty credentials: every request goes unsigned.
class AnonymousVexaCredentialsProvider : public VexaCredentialsProvider {
public:
    VexaCredentials GetVexaCredentials() override { return VexaCredentials(); }
};

// Credentials from the process environment: VEXA_ACCESS_KEY_ID and VEXA_SECRET_ACCESS_KEY, with
// the optional VEXA_SESSION_TOKEN and VEXA_ACCOUNT_ID. What cannot sign (one of the pair set without
// the other, a session token without the pair, a key id holding characters other than letters,
// digits, '-', '_' and '.', a session token holding a control character) is logged as a warning and
// refused: GetVexaCredentials throws CredentialsSourceError (VexaCredentialsSources.h) naming the
// variables, and the signer refuses every request with it (nothing is sent) until the environment
// is mended. Neither variable of the pair and no session token means anonymous access. The
// environment is read on first use and again at most every REFRESH_INTERVAL_MS.
class EnvironmentVexaCredentialsProvider : public VexaCredentialsProvider {
public:
    static constexpr const char* ACCESS_KEY_ID_VARIABLE = "VEXA_ACCESS_KEY_ID";
    static constexpr const char* SECRET_ACCESS_KEY_VARIABLE = "VEXA_SECRET_ACCESS_KEY";
    static constexpr const char* SESSION_TOKEN_VARIABLE = "VEXA_SESSION_TOKEN";
    static constexpr const char* ACCOUNT_ID_VARIABLE = "VEXA_ACCOUNT_ID";
    static constexpr long REFRESH_INTERVAL_MS = 5 * 60 * 1000;

    VexaCredentials GetVexaCredentials() override;
    void GetVexaCredentialsInto(VexaCredentials& credentials) override;

protected:
    void Reload() override;

private:
    void CopyCredentialsInto(VexaCredentials& credentials);

    VexaCredentials m_credentials;
    std::string m_fault;  // why m_credentials cannot sign, as read; empty when they can
};

}  // namespace Auth
}  // namespace Vexa
