// Arbitrary bytes through the CBOR decoder and CborValue. Besides "no crash, always ends", it checks
// the decoder's promises: a successful step moves forward, a refused one moves nothing, popped
// strings lie inside the input, and a body that CborValue accepts is exactly one whole item.
#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/kivo/cbor/Cbor.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace Vexa::Kivo;
using namespace Vexa::Kivo::Cbor;

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

void RequireInside(const Input& input, const std::optional<ByteCursor>& bytes) {
    if (bytes && bytes->len != 0) Require(bytes->ptr >= input.data && bytes->ptr + bytes->len <= input.data + input.size);
}

// Pops the next item by the operation numbered `choice`; true when it consumed something.
bool Step(CborDecoder& d, const Input& input, unsigned choice) {
    switch (choice % 15) {
        case 0: return d.PopNextMapStart().has_value();
        case 1: return d.PopNextArrayStart().has_value();
        case 2: {
            auto text = d.PopNextTextVal();
            RequireInside(input, text);
            return text.has_value();
        }
        case 3: {
            auto bytes = d.PopNextBytesVal();
            RequireInside(input, bytes);
            return bytes.has_value();
        }
        case 4: return d.PopNextUnsignedIntVal().has_value();
        case 5: return d.PopNextNegativeIntVal().has_value();
        case 6: return d.PopNextFloatVal().has_value();
        case 7: return d.PopNextBooleanVal().has_value();
        case 8: return d.PopNextTagVal().has_value();
        case 9: return d.PopNextSimpleVal().has_value();
        case 10: return d.PopNextNullVal();
        case 11: return d.PopNextUndefinedVal();
        case 12: return d.ConsumeNextSingleElement();
        default: return d.ConsumeNextWholeDataItem();
    }
}

// The operation that fits each kind (break, indefinite starts: a single element).
unsigned StepFor(CborType kind) {
    switch (kind) {
        case CborType::MapStart: return 0;
        case CborType::ArrayStart: return 1;
        case CborType::Text: return 2;
        case CborType::Bytes: return 3;
        case CborType::UInt: return 4;
        case CborType::NegInt: return 5;
        case CborType::Float: return 6;
        case CborType::Bool: return 7;
        case CborType::Tag: return 8;
        case CborType::Simple: return 9;
        case CborType::Null: return 10;
        case CborType::Undefined: return 11;
        default: return 12;
    }
}

void CheckedStep(CborDecoder& d, const Input& input, unsigned choice) {
    const std::size_t before = d.GetRemainingLength();
    const bool consumed = Step(d, input, choice);
    Require(consumed ? d.GetRemainingLength() < before : d.GetRemainingLength() == before);
    Require(consumed || d.LastError() != CborErrorCode::None);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input{data, size};

    // A reader's walk: peek, then the pop of that kind, until nothing more can be decoded.
    CborDecoder reader(ByteCursorFromArray(data, size));
    while (auto kind = reader.PeekType()) CheckedStep(reader, input, StepFor(*kind));

    // The same bytes driving their own choice of operations, wrong kinds included.
    CborDecoder chooser(ByteCursorFromArray(data, size));
    for (std::size_t i = 0; i < size && !chooser.HasFailed() && chooser.GetRemainingLength() != 0; ++i)
        CheckedStep(chooser, input, data[i]);

    // Whole items one after another.
    CborDecoder skipper(ByteCursorFromArray(data, size));
    while (skipper.ConsumeNextWholeDataItem()) {}
    Require(skipper.HasFailed() || skipper.GetRemainingLength() == 0);

    Vexa::Utils::Cbor::CborValue value(std::string(reinterpret_cast<const char*>(data), size));
    if (value.WasParseSuccessful()) {
        CborDecoder& d = *value.GetDecoder();
        Require(size == 0 || d.ConsumeNextWholeDataItem());
        Require(d.GetRemainingLength() == 0);
    }
    return 0;
}
