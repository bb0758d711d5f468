#pragma once

#include <vexa/kivo/cbor/Cbor.h>

#include <memory>
#include <string>

namespace Vexa {
namespace Client {

// Builds a modelled error structure from the raw CBOR error body kept in an error value. The
// structure keeps what could be read before any damage in the body; an empty body gives a structure
// with no member set.
template <typename T>
T DecodeCborModeledError(const std::string& cborPayload) {
    if (cborPayload.empty()) return T();
    return T(std::make_shared<Vexa::Kivo::Cbor::CborDecoder>(cborPayload));
}

}  // namespace Client
}  // namespace Vexa
