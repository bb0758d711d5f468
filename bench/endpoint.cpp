// Endpoint resolution as a client pays for it on every call: the provider gathers the built-in,
// client-context and operation parameters, the rule engine walks the decision diagram and fills
// the URL template, and the core builds the endpoint's URI. Measured for the role-credential rule
// set (region and FIPS switch) and the account-id rule set (resource name parsed from the
// operation's parameter), beside the one-time cost of reading a rule set into an engine.
#include <benchmark/benchmark.h>

#include <vexa/core/client/ClientConfiguration.h>
#include <vexa/core/endpoint/BDDEndpointProvider.h>
#include <vexa/core/endpoint/VexaPartitions.h>
#include <vexa/kivo/endpoints/BddEngine.h>

#include <memory>
#include <vector>

namespace {

const unsigned char kRoleCredential[] = {
#include "../tests/data/endpoint/role-credential.inc"
};
const unsigned char kAccountId[] = {
#include "../tests/data/endpoint/account-id.inc"
};

using Vexa::Endpoint::EndpointParameter;

// A provider as clients hold it, with the built-ins filled from `config`.
using ProviderType = Vexa::Endpoint::BDDEndpointProvider<>;

template <std::size_t N>
std::shared_ptr<ProviderType> Provider(const unsigned char (&ruleSet)[N],
                                       const Vexa::Client::GenericClientConfiguration& config) {
    auto provider = std::make_shared<ProviderType>(reinterpret_cast<const char*>(ruleSet), N);
    provider->InitBuiltInParameters(config, "bench");
    return provider;
}

void Check(bool ok, benchmark::State& state) {
    if (!ok) state.SkipWithError("resolution did not give the expected endpoint");
}

void BM_ResolveRoleCredential(benchmark::State& state) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    config.useFIPS = state.range(0) != 0;
    const auto provider = Provider(kRoleCredential, config);
    const Vexa::Endpoint::EndpointParameters none;
    for (auto _ : state) {
        auto outcome = provider->ResolveEndpoint(none);
        benchmark::DoNotOptimize(outcome);
    }
    Check(provider->ResolveEndpoint(none).IsSuccess(), state);
}
BENCHMARK(BM_ResolveRoleCredential)->ArgName("fips")->Arg(0)->Arg(1);

void BM_ResolveAccountIdFromResourceName(benchmark::State& state) {
    Vexa::Client::GenericClientConfiguration config;
    config.region = "north-1";
    const auto provider = Provider(kAccountId, config);
    const Vexa::Endpoint::EndpointParameters operation = {
        EndpointParameter("AccountIdEndpointMode", "preferred", EndpointParameter::ParameterOrigin::OPERATION_CONTEXT),
        EndpointParameter("EventBusKelm", "kelm:vexa:events:north-1:123456789012:event-bus/orders",
                          EndpointParameter::ParameterOrigin::OPERATION_CONTEXT)};
    for (auto _ : state) {
        auto outcome = provider->ResolveEndpoint(operation);
        benchmark::DoNotOptimize(outcome);
    }
    Check(provider->ResolveEndpoint(operation).GetResult().GetURL() ==
              "https://123456789012.eventsv2.north-1.vexacloud.example/",
          state);
}
BENCHMARK(BM_ResolveAccountIdFromResourceName);

// The rule engine alone, without parameter gathering or URI parsing.
void BM_EngineResolveAccountId(benchmark::State& state) {
    using Vexa::Kivo::Endpoints::ParameterValue;
    const Vexa::Kivo::Endpoints::BddEngine engine(
        Vexa::Kivo::ByteCursorFromArray(kAccountId, sizeof(kAccountId)),
        Vexa::Kivo::ByteCursorFromArray(Vexa::Endpoint::VexaPartitions::GetPartitionsBlob(),
                                        Vexa::Endpoint::VexaPartitions::PartitionsBlobSize()),
        Vexa::Kivo::ApiAllocator());
    const std::vector<ParameterValue> parameters = {
        ParameterValue::String("Region", "north-1"), ParameterValue::Boolean("UseFIPS", false),
        ParameterValue::String("AccountIdEndpointMode", "preferred"),
        ParameterValue::String("EventBusKelm", "kelm:vexa:events:north-1:123456789012:event-bus/orders")};
    for (auto _ : state) {
        auto resolution = engine.Resolve(parameters);
        benchmark::DoNotOptimize(resolution);
    }
    Check(!engine.Resolve(parameters).IsError(), state);
}
BENCHMARK(BM_EngineResolveAccountId);

// Reading and checking a rule set and the partition data, once per provider.
void BM_BuildProvider(benchmark::State& state) {
    for (auto _ : state) {
        ProviderType provider(reinterpret_cast<const char*>(kAccountId), sizeof(kAccountId));
        benchmark::DoNotOptimize(provider);
    }
}
BENCHMARK(BM_BuildProvider);

}  // namespace

BENCHMARK_MAIN();
