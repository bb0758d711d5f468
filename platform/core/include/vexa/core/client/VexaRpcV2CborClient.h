#pragma once

#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/runtime/VexaProtocolClient.h>

namespace Vexa {
namespace Client {

// What an RPC-v2 CBOR protocol call answers: the decoded body, headers and status, or the core
// error.
using CborOutcome = Utils::Outcome<StreliaWebServiceResult<Utils::Cbor::CborValue>, VexaError<CoreErrors>>;

// Core base of the RPC-v2 CBOR service clients.
class VexaRpcV2CborClient : public VexaProtocolClient<CborOutcome, Utils::Cbor::CborValue> {
public:
    using VexaProtocolClient::VexaProtocolClient;

    // INVALID_RESPONSE, "Failed to parse CBOR response body", not retryable.
    VexaError<CoreErrors> CreateParseError() const override;
    const char* GetClientLogTag() const override { return "VexaRpcV2CborClient"; }
};

}  // namespace Client
}  // namespace Vexa
