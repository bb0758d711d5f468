#pragma once

#include <vexa/core/client/VexaErrorMarshaller.h>

namespace Vexa {
namespace Client {

// Error bodies of the RPC-v2 CBOR services: one CBOR map whose text key "__type" names the
// error and whose "message" (else "Message") text carries the message; when the body names no
// error, the "x-zelq-errortype" header does. The raw body bytes are kept as the error's CBOR
// payload, from which a service error decodes its modelled structure.
class RpcV2ErrorMarshaller : public VexaErrorMarshaller {
public:
    using VexaErrorMarshaller::Marshall;
    VexaError<CoreErrors> Marshall(const Http::HttpResponse& response) const override;
};

}  // namespace Client
}  // namespace Vexa
