#pragma once

#include <vexa/core/endpoint/EndpointProviderBase.h>
#include <vexa/core/endpoint/VexaPartitions.h>
#include <vexa/core/http/Scheme.h>
#include <vexa/core/utils/logging/LogSystem.h>
#include <vexa/kivo/Allocator.h>
#include <vexa/kivo/ByteCursor.h>

#include <cstddef>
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

    ResolveEndpointOutcome ResolveEndpoint(const EndpointParameters& endpointParameters) const override {
        return ResolveFn(m_engine, m_builtInParameters.GetAllParameters(),
                         m_clientContextParameters.GetAllParameters(), endpointParameters);
    }

private:
    EngineT m_engine;
    ClientContextParametersT m_clientContextParameters;
    BuiltInParametersT m_builtInParameters;
};

}  // namespace Endpoint
}  // namespace Vexa
