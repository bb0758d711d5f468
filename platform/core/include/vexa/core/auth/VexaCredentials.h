#pragma once

#include <vexa/core/utils/DateTime.h>

#include <set>
#include <string>

namespace Vexa {
namespace Client {
// Markers of SDK features that a request reports in its user agent (32-bit values).
enum class UserAgentFeature;
}  // namespace Client

namespace Auth {

// One set of credentials: an access key id with its secret key, an optional session token, the
// time they stop being valid, the account they belong to and the user-agent features of the
// source that produced them.
//
// The secret key and the session token are wiped (Vexa::Security::SecureMemClear) before their
// storage is released or overwritten: on destruction, on assignment and by their setters. Copies
// are deep; moving is copying, so a moved-from value keeps its secret until it is wiped itself.
class VexaCredentials {
public:
    // Empty credentials, which send requests unsigned.
    VexaCredentials();
    VexaCredentials(const std::string& accessKeyId, const std::string& secretKey,
                    const std::string& sessionToken = "", Utils::DateTime expiration = NeverExpires(),
                    const std::string& accountId = "");
    VexaCredentials(const VexaCredentials& other);
    VexaCredentials& operator=(const VexaCredentials& other);
    ~VexaCredentials();

    // The expiry of credentials that never expire.
    static Utils::DateTime NeverExpires();

    // True when neither an access key id nor a secret key is held.
    bool IsEmpty() const { return m_accessKeyId.empty() && m_secretKey.empty(); }
    // True once the expiry has been reached.
    bool IsExpired() const;
    bool IsExpiredOrEmpty() const { return IsEmpty() || IsExpired(); }

    const std::string& GetVexaAccessKeyId() const { return m_accessKeyId; }
    const std::string& GetVexaSecretKey() const { return m_secretKey; }
    const std::string& GetSessionToken() const { return m_sessionToken; }
    const Utils::DateTime& GetExpiration() const { return m_expiration; }
    const std::string& GetAccountId() const { return m_accountId; }
    const std::set<Client::UserAgentFeature>& GetUserAgentFeatures() const { return m_userAgentFeatures; }

    void SetVexaAccessKeyId(const std::string& accessKeyId) { m_accessKeyId = accessKeyId; }
    void SetVexaSecretKey(const std::string& secretKey);
    void SetSessionToken(const std::string& sessionToken);
    void SetExpiration(const Utils::DateTime& expiration) { m_expiration = expiration; }
    void SetAccountId(const std::string& accountId) { m_accountId = accountId; }
    void AddUserAgentFeature(Client::UserAgentFeature feature) { m_userAgentFeatures.insert(feature); }

    bool operator==(const VexaCredentials& other) const;
    bool operator!=(const VexaCredentials& other) const { return !(*this == other); }

private:
    std::string m_accessKeyId;
    std::string m_secretKey;
    std::string m_sessionToken;
    Utils::DateTime m_expiration;
    std::string m_accountId;
    std::set<Client::UserAgentFeature> m_userAgentFeatures;
};

}  // namespace Auth
}  // namespace Vexa
