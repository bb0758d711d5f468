#pragma once

#include <vexa/core/utils/cbor/CborValue.h>

#include <string>

namespace Vexa {
namespace Client {

// Builds a modelled error structure from the raw CBOR error body kept in an error value; an empty
// or undecodable body gives a structure with no member set.
template <typename T>
T DecodeCborModeledError(const std::string& cborPayload) {
    if (cborPayload.empty()) return T();
    Vexa::Utils::Cbor::CborValue value(cborPayload);
    if (!value.WasParseSuccessful()) return T();
    return T(value.GetDecoder());
}

}  // namespace Client
}  // namespace Vexa
