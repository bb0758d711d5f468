#pragma once

#include <vexa/core/client/VexaErrorMarshaller.h>

namespace Vexa {
namespace Client {

// Error bodies of the REST-JSON services. The name comes from the "x-zelq-errortype" header,
// else from the body's "__type" key, else from its "code" key; the message from the body's
// "message" key, else "Message". The parsed body is kept as the error's JSON payload; a body
// that is not JSON leaves the payload empty.
class JsonErrorMarshaller : public VexaErrorMarshaller {
public:
    using VexaErrorMarshaller::Marshall;
    VexaError<CoreErrors> Marshall(const Http::HttpResponse& response) const override;
};

}  // namespace Client
}  // namespace Vexa
