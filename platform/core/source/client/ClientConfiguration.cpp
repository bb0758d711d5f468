#include <vexa/core/client/ClientConfiguration.h>

#include <vexa/core/auth/VexaCredentialsSources.h>
#include <vexa/core/client/RetryStrategy.h>
#include <vexa/core/telemetry/NoopTelemetryProvider.h>
#include <vexa/core/utils/threading/Executor.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace Vexa {
namespace Client {

namespace ClientConfigurationDetail {

constexpr char kDefaultRegion[] = "north-1";
constexpr char kRegionEnvironmentVariable[] = "VEXA_REGION";

// The built-in factories. A configuration starts from ProviderFactories::defaultFactories and
// takes the built-in one for any factory left empty there, so it can always make its retry
// strategy, executor and telemetry provider. There is no built-in HTTP client factory: a factory
// takes no arguments, while the core's HTTP client must be made from the settings the client
// finally holds, so a client without HTTP client and factory calls Http::CreateHttpClient with
// its own configuration.
ClientConfiguration::ProviderFactories BuiltInFactories() {
    ClientConfiguration::ProviderFactories factories;
    factories.retryStrategyCreateFn = [] { return std::make_shared<StandardRetryStrategy>(); };
    factories.executorCreateFn = [] { return std::make_shared<Utils::Threading::DefaultExecutor>(); };
    factories.telemetryProviderCreateFn = [] {
        return std::make_shared<trellic::components::tracing::NoopTelemetryProvider>();
    };
    return factories;
}

void FillMissingFactories(ClientConfiguration::ProviderFactories& factories) {
    const ClientConfiguration::ProviderFactories builtIn = BuiltInFactories();
    if (!factories.retryStrategyCreateFn) factories.retryStrategyCreateFn = builtIn.retryStrategyCreateFn;
    if (!factories.executorCreateFn) factories.executorCreateFn = builtIn.executorCreateFn;
    if (!factories.telemetryProviderCreateFn) factories.telemetryProviderCreateFn = builtIn.telemetryProviderCreateFn;
}

// VEXA_REGION, else the region of the profile in the config file, else the built-in default.
std::string RegionFromEnvironment(const std::string& profile) {
    const char* region = std::getenv(kRegionEnvironmentVariable);
    if (region != nullptr && region[0] != '\0') return region;
    std::string fromProfile = Auth::RegionOfProfile(Auth::SelectedProfileName(profile));
    return fromProfile.empty() ? std::string(kDefaultRegion) : fromProfile;
}

}  // namespace ClientConfigurationDetail

ClientConfiguration::ProviderFactories ClientConfiguration::ProviderFactories::defaultFactories =
    ClientConfigurationDetail::BuiltInFactories();

ClientConfiguration::ClientConfiguration() : ClientConfiguration(ClientConfigurationInitValues()) {}

ClientConfiguration::ClientConfiguration(const ClientConfigurationInitValues& initValues)
    : configFactories(ProviderFactories::defaultFactories) {
    ClientConfigurationDetail::FillMissingFactories(configFactories);
    region = ClientConfigurationDetail::RegionFromEnvironment(credentialProviderConfig.profile);
    credentialProviderConfig.disableImds = initValues.shouldDisableIMDS;
    retryStrategy = configFactories.retryStrategyCreateFn();
    telemetryProvider = configFactories.telemetryProviderCreateFn();
}

ClientConfiguration::ClientConfiguration(const char* profileName, bool shouldDisableIMDS)
    : ClientConfiguration(ClientConfigurationInitValues{shouldDisableIMDS}) {
    if (profileName != nullptr && profileName[0] != '\0') {
        credentialProviderConfig.profile = profileName;
        // The profile's region, when no variable set one.
        region = ClientConfigurationDetail::RegionFromEnvironment(credentialProviderConfig.profile);
    }
}

// Smart defaults tune the connect timeout to where the host runs: "in-region" 1100 ms,
// "standard", "auto" and "cross-region" 3100 ms, "mobile" 30000 ms. "legacy", any other mode, or
// useSmartDefaults false keep the plain defaults.
ClientConfiguration::ClientConfiguration(bool useSmartDefaults, const char* defaultMode, bool shouldDisableIMDS)
    : ClientConfiguration(ClientConfigurationInitValues{shouldDisableIMDS}) {
    if (!useSmartDefaults || defaultMode == nullptr) return;
    if (std::strcmp(defaultMode, "in-region") == 0) {
        connectTimeoutMs = 1100;
    } else if (std::strcmp(defaultMode, "standard") == 0 || std::strcmp(defaultMode, "auto") == 0 ||
               std::strcmp(defaultMode, "cross-region") == 0) {
        connectTimeoutMs = 3100;
    } else if (std::strcmp(defaultMode, "mobile") == 0) {
        connectTimeoutMs = 30000;
    }
}

ClientConfiguration::~ClientConfiguration() = default;

ClientConfiguration::CredentialProviderConfiguration ClientConfiguration::ResolveCredentialProviderConfig() const {
    CredentialProviderConfiguration resolved = credentialProviderConfig;
    if (resolved.region.empty()) resolved.region = region;
    return resolved;
}

}  // namespace Client
}  // namespace Vexa
