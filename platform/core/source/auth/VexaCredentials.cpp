/*
 * Holds one set of credentials as a value that can be copied, compared and checked for expiry. The
 * secret key and session token are overwritten in memory before they are replaced or destroyed,
 * which is why copy assignment passes them through their setters while the other members are
 * assigned directly. Default-constructed credentials carry the far-future expiration, so the
 * expiry check does not trip on them.
 */
#include <vexa/core/auth/VexaCredentials.h>

#include <vexa/core/utils/memory/Memory.h>

#include <cstdint>
#include <limits>

namespace Vexa {
namespace Auth {

namespace CredentialsDetail {
// Overwrites the characters of a secret text and empties it.
void WipeSecretText(std::string& text) {
    if (!text.empty()) Security::SecureMemClear(reinterpret_cast<unsigned char*>(&text[0]), text.size());
    // Must follow the overwrite: after clear() the size is 0 and nothing would be wiped.
    text.clear();
}
}  // namespace CredentialsDetail

VexaCredentials::VexaCredentials() : m_expiration(NeverExpires()) {}

VexaCredentials::VexaCredentials(const std::string& accessKeyId, const std::string& secretKey,
                                 const std::string& sessionToken, Utils::DateTime expiration,
                                 const std::string& accountId)
    : m_accessKeyId(accessKeyId),
      m_secretKey(secretKey),
      m_sessionToken(sessionToken),
      m_expiration(expiration),
      m_accountId(accountId) {}

// Members are listed by hand here, in operator= and in operator==, so a new member has to be added
// to all three.
VexaCredentials::VexaCredentials(const VexaCredentials& other)
    : m_accessKeyId(other.m_accessKeyId),
      m_secretKey(other.m_secretKey),
      m_sessionToken(other.m_sessionToken),
      m_expiration(other.m_expiration),
      m_accountId(other.m_accountId),
      m_userAgentFeatures(other.m_userAgentFeatures) {}

VexaCredentials& VexaCredentials::operator=(const VexaCredentials& other) {
    if (this == &other) return *this;
    m_accessKeyId = other.m_accessKeyId;
    SetVexaSecretKey(other.m_secretKey);
    SetSessionToken(other.m_sessionToken);
    m_expiration = other.m_expiration;
    m_accountId = other.m_accountId;
    m_userAgentFeatures = other.m_userAgentFeatures;
    return *this;
}

VexaCredentials::~VexaCredentials() {
    CredentialsDetail::WipeSecretText(m_secretKey);
    CredentialsDetail::WipeSecretText(m_sessionToken);
}

Utils::DateTime VexaCredentials::NeverExpires() {
    return Utils::DateTime::FromEpochMillis(std::numeric_limits<std::int64_t>::max());
}

// The expiration instant itself counts as expired: with an expiration of 1000 ms, a clock at 999
// gives false and at 1000 gives true.
bool VexaCredentials::IsExpired() const { return m_expiration <= Utils::DateTime::Now(); }

void VexaCredentials::SetVexaSecretKey(const std::string& secretKey) {
    // Given its own member, the wipe below would empty the source before it is copied.
    if (&secretKey == &m_secretKey) return;
    // Wiped first: assigning over the old text could leave its tail in the reused storage.
    CredentialsDetail::WipeSecretText(m_secretKey);
    m_secretKey = secretKey;
}

void VexaCredentials::SetSessionToken(const std::string& sessionToken) {
    if (&sessionToken == &m_sessionToken) return;
    CredentialsDetail::WipeSecretText(m_sessionToken);
    m_sessionToken = sessionToken;
}

// Credentials with the same keys but a different expiration or user agent features compare
// unequal.
bool VexaCredentials::operator==(const VexaCredentials& other) const {
    return m_accessKeyId == other.m_accessKeyId && m_secretKey == other.m_secretKey &&
           m_sessionToken == other.m_sessionToken && m_expiration == other.m_expiration &&
           m_accountId == other.m_accountId && m_userAgentFeatures == other.m_userAgentFeatures;
}

}  // namespace Auth
}  // namespace Vexa
