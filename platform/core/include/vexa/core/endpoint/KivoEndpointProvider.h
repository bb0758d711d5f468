#pragma once

#include <vexa/core/endpoint/EndpointProviderBase.h>
#include <vexa/core/endpoint/VexaPartitions.h>
#include <vexa/core/http/Scheme.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/kivo/Allocator.h>
#include <vexa/kivo/ByteCursor.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace Vexa {
namespace Endpoint {

// An endpoint provider over a compiled rule set: a rule engine built from the rule-set bytes and
// the core's partition data, the client-context parameters and the built-in parameters.
//
// An engine that cannot be built is reported once, at construction, as a fatal log message; the
// provider stays usable as an object and every resolution then fails with the engine's message.
// Resolution only reads the provider and may run on several threads at once; the members that
// change the parameter lists must not overlap with resolutions.
template <typename EngineT,
          ResolveEndpointOutcome (*ResolveFn)(const EngineT&, const EndpointParameters&, const EndpointParameters&,
                                              const EndpointParameters&),
          typename ClientConfigT, typename BuiltInParametersT, typename ClientContextParametersT>
class KivoEndpointProvider : public EndpointProviderBase<ClientConfigT, BuiltInParametersT, ClientContextParametersT> {
public:
    KivoEndpointProvider(const char* ruleSet, std::size_t length)
        : m_engine(Kivo::ByteCursorFromArray(ruleSet, length),
                   Kivo::ByteCursorFromArray(VexaPartitions::GetPartitionsBlob(), VexaPartitions::PartitionsBlobSize()),
                   Kivo::ApiAllocator()) {
        if (!m_engine.GetNativeHandle()) {
            Utils::Logging::LogFatal("KivoEndpointProvider", "Invalid KIVO endpoint engine state");
        }
    }

    KivoEndpointProvider(const KivoEndpointProvider&) = delete;
    KivoEndpointProvider& operator=(const KivoEndpointProvider&) = delete;

    // Members are destroyed in reverse order: the built-ins, the client context, then the engine,
    // which releases its native handle.
    ~KivoEndpointProvider() override = default;

    // Each form fills the built-in parameters itself, the two-argument one (the form a client calls)
    // with the service name: neither goes through the other, so an override of either that calls
    // the base's other form runs once.
    void InitBuiltInParameters(const ClientConfigT& config) override {
        m_builtInParameters.SetFromClientConfiguration(config);
    }

    void InitBuiltInParameters(const ClientConfigT& config, const std::string& serviceName) override {
        m_builtInParameters.SetFromClientConfiguration(config, serviceName);
    }

    void OverrideEndpoint(const std::string& endpoint) override {
        m_builtInParameters.OverrideEndpoint(endpoint, Http::Scheme::HTTPS);
    }

    ClientContextParametersT& AccessClientContextParameters() override { return m_clientContextParameters; }
    const ClientContextParametersT& GetClientContextParameters() const override { return m_clientContextParameters; }

    // The engine's answer depends on the parameter values alone, so a success is kept for the
    // next resolutions with the same values (a few parameter sets at a time).
    ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& endpointParameters) const override {
        const EndpointParameters& builtIns = m_builtInParameters.GetAllParameters();
        const EndpointParameters& clientContext = m_clientContextParameters.GetAllParameters();
        {
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            for (const CachedResolution& cached : m_cache) {
                if (cached.endpoint && SameValues(cached.builtIns, builtIns) &&
                    SameValues(cached.clientContext, clientContext) && SameValues(cached.operation, endpointParameters))
                    return *cached.endpoint;
            }
        }
        ResolveEndpointOutcome outcome = ResolveFn(m_engine, builtIns, clientContext, endpointParameters);
        if (outcome.IsSuccess()) {
            CachedResolution entry{builtIns, clientContext, endpointParameters, outcome.GetResult()};
            std::lock_guard<std::mutex> lock(m_cacheMutex);
            m_cache[m_nextCacheSlot] = std::move(entry);
            m_nextCacheSlot = (m_nextCacheSlot + 1) % m_cache.size();
        }
        return outcome;
    }

private:
    struct CachedResolution {
        EndpointParameters builtIns;
        EndpointParameters clientContext;
        EndpointParameters operation;
        std::optional<VexaEndpoint> endpoint;
    };

    static bool SameValues(const EndpointParameters& left, const EndpointParameters& right) {
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const EndpointParameter& a = left[i];
            const EndpointParameter& b = right[i];
            if (a.GetStoredType() != b.GetStoredType() || a.GetBoolValue() != b.GetBoolValue() ||
                a.GetName() != b.GetName() || a.GetStrValue() != b.GetStrValue() ||
                a.GetStrArrayValue() != b.GetStrArrayValue())
                return false;
        }
        return true;
    }

    mutable std::mutex m_cacheMutex;
    mutable std::array<CachedResolution, 4> m_cache;
    mutable std::size_t m_nextCacheSlot = 0;

    EngineT m_engine;
    ClientContextParametersT m_clientContextParameters;
    BuiltInParametersT m_builtInParameters;
};

}  // namespace Endpoint
}  // namespace Vexa
