#pragma once
// Pieces of the client construction tests: credentials in the environment for a scope, a client
// configuration pointed at a signing server, the count of a name in the component registry, and
// the calls a client makes to its configuration's executor factory.

#include <gtest/gtest.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/utils/ComponentRegistry.h>
#include <vexa/core/utils/threading/Executor.h>

#include "RecordingLogSystem.h"
#include "SigningServer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// An executor factory that counts its calls and watches every executor it made. From call
// `failingCall` on (1 for the first; 0 for never) it yields no executor.
class ExecutorFactoryProbe {
public:
    explicit ExecutorFactoryProbe(std::size_t failingCall = 0) : m_failingCall(failingCall) {}

    std::function<std::shared_ptr<Vexa::Utils::Threading::Executor>()> Factory() {
        return [this]() -> std::shared_ptr<Vexa::Utils::Threading::Executor> {
            ++m_calls;
            if (m_failingCall != 0 && m_calls >= m_failingCall) return nullptr;
            auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
            m_made.push_back(executor);
            return executor;
        };
    }
    std::size_t Calls() const { return m_calls; }
    // How many of the executors made are still held by someone.
    std::size_t Held() const {
        return static_cast<std::size_t>(
            std::count_if(m_made.begin(), m_made.end(), [](const auto& made) { return !made.expired(); }));
    }
    bool LastHeld() const { return !m_made.empty() && !m_made.back().expired(); }

private:
    std::size_t m_failingCall;
    std::size_t m_calls = 0;
    std::vector<std::weak_ptr<Vexa::Utils::Threading::Executor>> m_made;
};

// Checks how a client built by makeClient(configuration) (a pointer owning the client) uses the
// executor factory: with no executor configured it is called `calls` times, each executor released
// before the next call and the last one kept until the client goes; a last call that yields none
// fails the init; an executor in the configuration leaves the factory uncalled.
template <typename CONFIG, typename MAKE_CLIENT>
void ExpectExecutorFactoryCalls(CONFIG config, std::size_t calls, MAKE_CLIENT&& makeClient) {
    config.executor = nullptr;
    {
        ExecutorFactoryProbe probe;
        config.configFactories.executorCreateFn = probe.Factory();
        auto client = makeClient(static_cast<const CONFIG&>(config));
        EXPECT_EQ(probe.Calls(), calls);
        EXPECT_EQ(probe.Held(), 1u);
        EXPECT_TRUE(probe.LastHeld());
        client.reset();
        EXPECT_EQ(probe.Held(), 0u);
    }
    {
        ScopedRecordingLog log;
        ExecutorFactoryProbe probe(calls);
        config.configFactories.executorCreateFn = probe.Factory();
        auto client = makeClient(static_cast<const CONFIG&>(config));
        EXPECT_EQ(probe.Calls(), calls);
        EXPECT_EQ(probe.Held(), 0u);
        EXPECT_TRUE(log->Contains("Failed to initialize client: config is missing Executor or executorCreateFn"));
    }
    ExecutorFactoryProbe probe;
    config.configFactories.executorCreateFn = probe.Factory();
    config.executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    auto client = makeClient(static_cast<const CONFIG&>(config));
    EXPECT_EQ(probe.Calls(), 0u);
}

// After the shutdown of a client built by makeClient(configuration) (a pointer owning the client),
// the executor the host gave it is held by the host alone, though the client still exists.
template <typename MAKE_CLIENT>
void ExpectShutdownLetsGoOfTheExecutor(Vexa::Client::GenericClientConfiguration config, MAKE_CLIENT&& makeClient) {
    auto executor = std::make_shared<Vexa::Utils::Threading::DefaultExecutor>();
    config.executor = executor;
    auto client = makeClient(static_cast<const Vexa::Client::GenericClientConfiguration&>(config));
    config.executor = nullptr;
    EXPECT_GT(executor.use_count(), 1);
    std::decay_t<decltype(*client)>::ShutdownSdkClient(client.get(), -1);
    EXPECT_EQ(executor.use_count(), 1);
}

}  // namespace VexaTest
