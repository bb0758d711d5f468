// Arbitrary bytes as a compiled endpoint rule set; input starting with '{' is taken as partition
// data instead, read together with the role-credential rule set. Whatever the engine can read is
// resolved with a few parameter sets, one of them carrying the input's last bytes as text.
#include <vexa/core/endpoint/VexaPartitions.h>
#include <vexa/kivo/endpoints/BddEngine.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// Fuzzes the endpoint engine from two sides: the input stands in either for the rule set or for
// the partition data, while a built-in counterpart fills the other role. An engine that could be
// built then goes to ResolveSome, which resolves it with fixed and input-derived parameters.
// Resolution results are discarded, so only a crash, hang or sanitizer report counts as a finding.
const unsigned char kRoleCredential[] = {
#include "../tests/data/endpoint/role-credential.inc"
};

using Vexa::Kivo::Endpoints::ParameterValue;

void ResolveSome(const Vexa::Kivo::Endpoints::BddEngine& engine, std::string_view text) {
    // The sets run from no parameters at all to every kind used here. The last passes UseFIPS as a
    // string array where the third passes a Boolean, so a parameter of an unexpected type is tried
    // too.
    const std::vector<ParameterValue> sets[] = {
        {},
        {ParameterValue::String("Region", "north-1")},
        {ParameterValue::String("Region", "gov-west-1"), ParameterValue::Boolean("UseFIPS", true),
         ParameterValue::Boolean("UseDualStack", true)},
        {ParameterValue::String("Endpoint", "https://custom.example"), ParameterValue::String("Region", "iso-east-1")},
        {ParameterValue::String("Region", text), ParameterValue::String("AccountId", text),
         ParameterValue::String("EventBusKelm", text), ParameterValue::String("AccountIdEndpointMode", "required")},
        {ParameterValue::String("Region", "north-1"), ParameterValue::String("AccountIdEndpointMode", "preferred"),
         ParameterValue::String("EventBusKelm", "kelm:vexa:events:north-1:123456789012:event-bus/x"),
         ParameterValue::StringArray("UseFIPS")},
    };
    for (const auto& parameters : sets) {
        const auto resolution = engine.Resolve(parameters);
        (void)resolution;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The size test comes first so that an empty input never has its first byte read; it is then
    // tried as a rule set.
    const bool partitionInput = size > 0 && data[0] == '{';
    const Vexa::Kivo::ByteCursor input = Vexa::Kivo::ByteCursorFromArray(data, size);
    const Vexa::Kivo::ByteCursor ruleSet =
        partitionInput ? Vexa::Kivo::ByteCursorFromArray(kRoleCredential, sizeof(kRoleCredential)) : input;
    const Vexa::Kivo::ByteCursor partitions =
        partitionInput ? input
                       : Vexa::Kivo::ByteCursorFromArray(Vexa::Endpoint::VexaPartitions::GetPartitionsBlob(),
                                                         Vexa::Endpoint::VexaPartitions::PartitionsBlobSize());
    const Vexa::Kivo::Endpoints::BddEngine engine(ruleSet, partitions, Vexa::Kivo::ApiAllocator());
    // A null handle means no engine came of these bytes, an expected outcome for arbitrary input,
    // so resolving is skipped.
    if (engine.GetNativeHandle()) {
        // Capped at 48 bytes and at the input's length, so the start offset cannot go below zero:
        // 200 bytes give the text from offset 152, 10 bytes give all 10.
        const std::size_t tail = size < 48 ? size : 48;
        ResolveSome(engine, std::string_view(reinterpret_cast<const char*>(data + size - tail), tail));
    }
    return 0;
}
