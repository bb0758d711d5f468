// Name hashing and enumeration-style name lookup.
//
// Generated enumeration mappers turn a name into a value by hashing it once and comparing the
// hash with hashes computed at load time, in model order. These benchmarks set that against the
// two obvious alternatives, a hash map from name to value and plain string comparisons in model
// order, for names found in the table (cycling through every position) and for names outside it.
#include <benchmark/benchmark.h>

#include <vexa/core/utils/HashingUtils.h>

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace HashingUtils = Vexa::Utils::HashingUtils;

// A 30-name table in the style of service models (shared prefixes, mixed lengths).
constexpr std::array<const char*, 30> kNames = {
    "NOT_STARTED", "WAITING_FOR_BUILD", "BUILDING", "WAITING_FOR_SCAN", "SCANNING", "SUCCEEDED",
    "FAILED", "CANCELLED", "TIMED_OUT", "PARTIALLY_SUCCEEDED", "SKIPPED", "PENDING",
    "IN_PROGRESS", "COMPLETED", "CREATE_FAILED", "CREATING", "UPDATE_FAILED", "UPDATING",
    "DELETE_FAILED", "DELETING", "ACTIVE", "INACTIVE", "CRITICAL", "HIGH",
    "MEDIUM", "LOW", "INFORMATIONAL", "patch_creation_policy_disabled", "github_destination_not_enabled",
    "repository_not_accessible",
};

const std::array<int, kNames.size()>& LoadTimeHashes() {
    static const std::array<int, kNames.size()> hashes = [] {
        std::array<int, kNames.size()> h{};
        for (std::size_t i = 0; i < kNames.size(); ++i) h[i] = HashingUtils::HashString(kNames[i]);
        return h;
    }();
    return hashes;
}

int LookupByHash(const std::string& name) {
    const int hash = HashingUtils::HashString(name);
    const auto& hashes = LoadTimeHashes();
    for (std::size_t i = 0; i < hashes.size(); ++i)
        if (hashes[i] == hash) return static_cast<int>(i) + 1;
    return 0;
}

int LookupByCompare(const std::string& name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return static_cast<int>(i) + 1;
    return 0;
}

const std::unordered_map<std::string, int>& NameMap() {
    static const std::unordered_map<std::string, int> map = [] {
        std::unordered_map<std::string, int> m;
        for (std::size_t i = 0; i < kNames.size(); ++i) m.emplace(kNames[i], static_cast<int>(i) + 1);
        return m;
    }();
    return map;
}

int LookupByMap(const std::string& name) {
    const auto& map = NameMap();
    auto found = map.find(name);
    return found != map.end() ? found->second : 0;
}

// Argument 0: every name of the table in turn; 1: names outside the table.
std::vector<std::string> Inputs(const benchmark::State& state) {
    std::vector<std::string> inputs;
    const char* suffix = state.range(0) == 0 ? "" : "_V2";
    for (const char* name : kNames) inputs.push_back(std::string(name) + suffix);
    return inputs;
}

template <int (*Lookup)(const std::string&)>
void BM_Lookup(benchmark::State& state) {
    const std::vector<std::string> inputs = Inputs(state);
    LoadTimeHashes();
    NameMap();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Lookup(inputs[next]));
        if (++next == inputs.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HashString(benchmark::State& state) {
    const std::vector<std::string> inputs(kNames.begin(), kNames.end());
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(HashingUtils::HashString(inputs[next].c_str()));
        if (++next == inputs.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HashString);
BENCHMARK_TEMPLATE(BM_Lookup, LookupByHash)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Lookup, LookupByMap)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Lookup, LookupByCompare)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
