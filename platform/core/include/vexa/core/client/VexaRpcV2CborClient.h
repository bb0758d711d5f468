#pragma once

#include <vexa/core/utils/cbor/CborValue.h>
#include <vexa/core/client/VexaProtocolClient.h>

namespace Vexa {
namespace Client {

// What an RPC-v2 CBOR protocol call answers: the decoded body, headers and status, or the core
// error.
using CborOutcome = Utils::Outcome<StreliaWebServiceResult<Utils::Cbor::CborValue>, VexaError<CoreErrors>>;
}  // namespace Client
// The protocol layer over this payload is compiled once, in the core.
extern template class StreliaWebServiceResult<Utils::Cbor::CborValue>;
namespace Utils {
extern template class Outcome<StreliaWebServiceResult<Utils::Cbor::CborValue>, Client::VexaError<Client::CoreErrors>>;
}  // namespace Utils
namespace Client {
extern template class VexaProtocolClient<CborOutcome, Utils::Cbor::CborValue>;

// Core base of the RPC-v2 CBOR service clients.
class VexaRpcV2CborClient : public VexaProtocolClient<CborOutcome, Utils::Cbor::CborValue> {
public:
    using VexaProtocolClient::VexaProtocolClient;

    // INVALID_RESPONSE, "Failed to parse CBOR response body", not retryable.
    VexaError<CoreErrors> CreateParseError() const override;
    const char* GetClientLogTag() const override;
};

}  // namespace Client
}  // namespace Vexa
