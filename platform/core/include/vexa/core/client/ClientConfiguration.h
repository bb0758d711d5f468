#pragma once

#include <vexa/core/http/Scheme.h>
#include <vexa/core/utils/Array.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trellic {
namespace components {
namespace tracing {
class TelemetryProvider;
}  // namespace tracing
}  // namespace components
}  // namespace trellic

namespace Vexa {
namespace Utils {
namespace Threading {
class Executor;
}  // namespace Threading
}  // namespace Utils
namespace Http {
class HttpClient;
}  // namespace Http

namespace Client {

class RetryStrategy;

// Values a host may give before the defaults are filled in.
struct ClientConfigurationInitValues {
    bool shouldDisableIMDS = false;
};

// Every setting of a service client. A client keeps its own copy (shared objects behind the
// shared handles stay shared with the host's configuration).
class ClientConfiguration {
public:
    // Factories for the shared parts a client needs when the configuration does not hold them.
    struct ProviderFactories {
        std::function<std::shared_ptr<RetryStrategy>()> retryStrategyCreateFn;
        std::function<std::shared_ptr<Utils::Threading::Executor>()> executorCreateFn;
        std::function<std::shared_ptr<Http::HttpClient>()> httpClientCreateFn;
        std::function<std::shared_ptr<trellic::components::tracing::TelemetryProvider>()> telemetryProviderCreateFn;
        std::function<void()> reserved;

        static ProviderFactories defaultFactories;
    };

    // Settings of the default credentials provider chain.
    struct CredentialProviderConfiguration {
        std::string profile;
        std::string region;
        std::int64_t retrieveTimeoutMs = 1000;
        bool disableImds = false;
        std::shared_ptr<void> extension;
    };

    ClientConfiguration();
    explicit ClientConfiguration(const ClientConfigurationInitValues& initValues);
    ClientConfiguration(const char* profileName, bool shouldDisableIMDS = false);
    ClientConfiguration(bool useSmartDefaults, const char* defaultMode = "legacy", bool shouldDisableIMDS = false);
    ClientConfiguration(const ClientConfiguration&) = default;
    ClientConfiguration& operator=(const ClientConfiguration&) = default;
    virtual ~ClientConfiguration();

    // Credentials-chain settings derived from this configuration.
    CredentialProviderConfiguration ResolveCredentialProviderConfig() const;

    ProviderFactories configFactories;
    std::string userAgent;
    Http::Scheme scheme = Http::Scheme::HTTPS;
    // Region name, for example "north-1"; an empty region leaves endpoint resolution without one.
    std::string region;
    bool useDualStack = false;
    bool useFIPS = false;
    unsigned maxConnections = 25;
    // Longest wait for calls in flight when a client shuts down, in milliseconds.
    std::int64_t clientShutdownTimeoutMs = 5000;
    std::int64_t connectTimeoutMs = 1000;
    // Stall guard, not a deadline for the call: an attempt that moves fewer than
    // minTransferRateBytesPerSecond bytes a second for requestTimeoutMs (rounded up to whole
    // seconds) ends with a network error, which is retried. The wait for the answer's first byte
    // counts too, whatever httpRequestTimeoutMs is: with the defaults, a service that thinks for
    // more than 3 s before answering loses every attempt. For such a service raise requestTimeoutMs
    // above its longest silence, or set either of the two to 0, which turns the guard off.
    std::int64_t requestTimeoutMs = 3000;
    std::int64_t minTransferRateBytesPerSecond = 1024;
    // Deadline of one attempt, from when it starts waiting for a free connection (of
    // maxConnections) to the last body byte: the wait, connecting, and every redirect hop, each hop
    // getting only what the ones before it left. An attempt that finds a connection free is sent at
    // once; one that finds none waits in the HTTP client's line, which decides who is served and who
    // ends unsent with REQUEST_TIMEOUT (not retried): the README's "The connection line" says how,
    // in full. 0 means none, which a caller has to ask for (long streamed transfers, for example); a
    // negative value counts as 0. The stall guard applies in either case.
    std::int64_t httpRequestTimeoutMs = 60000;
    // Bound on a standing line for a connection: once its shortest wait has stayed above
    // connectionWaitTargetMs for connectionWaitIntervalMs, every attempt in it with a deadline ends
    // unsent with REQUEST_TIMEOUT, not retried (the README's "The connection line"). A target of 0
    // or less turns the bound off.
    std::int64_t connectionWaitTargetMs = 1000;
    std::int64_t connectionWaitIntervalMs = 10000;
    // Largest response body a call keeps; a larger one ends the call with an error as soon as it
    // is known (from its content-length, else as it arrives). 0 means no limit.
    std::uint64_t maxResponseBodyBytes = 256ull * 1024 * 1024;
    // Most values a parsed response body may hold (JSON values or CBOR data items, member names and
    // map keys not counted): what a call builds from a body grows with this count, not with the
    // body's size: at the default, the costliest list of empty elements a library's results hold
    // peaks near 4 GB (the README's "Limits" gives each library's figure).
    // A body holding more ends the call with INVALID_RESPONSE, not retried. 0 means no limit.
    std::uint64_t maxResponseValues = 4ull * 1024 * 1024;
    bool enableTcpKeepAlive = true;
    std::int64_t tcpKeepAliveIntervalMs = 30000;
    // Retry policy shared by every call of the client.
    std::shared_ptr<RetryStrategy> retryStrategy;
    // A fixed endpoint URL used instead of the resolved one ("" for none).
    std::string endpointOverride;
    std::shared_ptr<Utils::Threading::Executor> executor;
    bool verifySSL = true;
    std::string caPath;
    std::string caFile;
    std::string proxyHost;
    unsigned proxyPort = 0;
    Utils::Array<std::string> nonProxyHosts;
    // Redirects are followed only when asked for, at most maxRedirects times, only to http or
    // https (https only from https) and only on the same host and port: a redirect elsewhere
    // ends the call with an error rather than carry the credentials or the body there.
    bool followRedirects = false;
    unsigned maxRedirects = 5;
    // How much of a redirect answer's body is read and dropped so that its connection carries the
    // next request; a longer one is cut short and the redirect followed on a new connection.
    std::uint64_t maxRedirectBodyBytes = 64 * 1024;
    bool disableExpectHeader = true;
    // An HTTP client to send with instead of one made from this configuration, possibly shared
    // with other clients. It keeps the transport settings it was made with (timeouts and transfer
    // rate, maxConnections, redirects, TLS, proxy, keep-alive, expect header, user agent); the
    // client keeps its own maxResponseBodyBytes, maxResponseValues, retry settings and
    // clientShutdownTimeoutMs whoever owns the HTTP client.
    std::shared_ptr<Http::HttpClient> httpClient;
    std::shared_ptr<trellic::components::tracing::TelemetryProvider> telemetryProvider;
    // Account-id endpoint settings ("" for none).
    std::string accountId;
    std::string accountIdEndpointMode = "preferred";
    std::vector<std::string> retryableErrorNames;
    std::vector<std::string> nonRetryableErrorNames;
    CredentialProviderConfiguration credentialProviderConfig;
};

// The configuration type of every service client.
class GenericClientConfiguration : public ClientConfiguration {
public:
    GenericClientConfiguration() = default;
    explicit GenericClientConfiguration(const ClientConfigurationInitValues& initValues)
        : ClientConfiguration(initValues) {}
    GenericClientConfiguration(const char* profileName, bool shouldDisableIMDS = false)
        : ClientConfiguration(profileName, shouldDisableIMDS) {}
    GenericClientConfiguration(bool useSmartDefaults, const char* defaultMode = "legacy",
                               bool shouldDisableIMDS = false)
        : ClientConfiguration(useSmartDefaults, defaultMode, shouldDisableIMDS) {}
    GenericClientConfiguration(const ClientConfiguration& config) : ClientConfiguration(config) {}
    GenericClientConfiguration(const GenericClientConfiguration&) = default;
    GenericClientConfiguration& operator=(const GenericClientConfiguration&) = default;
    ~GenericClientConfiguration() override = default;
};

}  // namespace Client
}  // namespace Vexa
