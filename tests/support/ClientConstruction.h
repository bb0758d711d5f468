#pragma once
// Pieces of the client construction tests: credentials in the environment for a scope, a client
// configuration pointed at a signing server, and the count of a name in the component registry.

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/utils/ComponentRegistry.h>

#include "SigningServer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace VexaTest {

constexpr char kEnvKeyId[] = "AKIDFROMENV";
constexpr char kEnvSecret[] = "secret-from-env";

// Sets the environment credentials for the scope (kEnvKeyId, kEnvSecret and `sessionToken`, or no
// session token when it is null) and restores what was there before.
class ScopedEnvironmentCredentials {
public:
    explicit ScopedEnvironmentCredentials(const char* sessionToken) {
        for (std::size_t i = 0; i < kCount; ++i) {
            const char* value = std::getenv(kNames[i]);
            m_saved[i] = {value != nullptr, value ? value : ""};
        }
        setenv(kNames[0], kEnvKeyId, 1);
        setenv(kNames[1], kEnvSecret, 1);
        if (sessionToken != nullptr) {
            setenv(kNames[2], sessionToken, 1);
        } else {
            unsetenv(kNames[2]);
        }
    }
    ~ScopedEnvironmentCredentials() {
        for (std::size_t i = 0; i < kCount; ++i) {
            if (m_saved[i].first) {
                setenv(kNames[i], m_saved[i].second.c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    ScopedEnvironmentCredentials(const ScopedEnvironmentCredentials&) = delete;
    ScopedEnvironmentCredentials& operator=(const ScopedEnvironmentCredentials&) = delete;

private:
    static constexpr std::size_t kCount = 3;
    static constexpr const char* kNames[kCount] = {"VEXA_ACCESS_KEY_ID", "VEXA_SECRET_ACCESS_KEY", "VEXA_SESSION_TOKEN"};
    std::pair<bool, std::string> m_saved[kCount];
};

// A configuration for `region` pointed at the signing server, sending every call once.
inline Vexa::Client::GenericClientConfiguration ConfigFor(const SigningServer& signing, const std::string& region) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = region;
    config.endpointOverride = signing.server.BaseUrl();
    config.retryStrategy = std::make_shared<Vexa::Client::NoRetryStrategy>();
    return config;
}

// How many registered components carry `name`.
inline std::size_t Registered(const std::string& name) {
    const auto names = Vexa::Utils::ComponentRegistry::RegisteredComponentNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

}  // namespace VexaTest
