#include <vexa/core/client/StreliaWebServiceRequest.h>

#include <vexa/core/http/HttpTypes.h>

#include <sstream>

namespace Vexa {

StreliaWebServiceRequest::~StreliaWebServiceRequest() = default;

std::shared_ptr<std::iostream> StreliaSerializableWebServiceRequest::GetBody() const {
    std::string payload = SerializePayload();
    if (payload.empty()) return nullptr;
    // Every byte is kept: CBOR bodies hold NUL bytes.
    return std::make_shared<std::stringstream>(std::move(payload),
                                               std::ios_base::in | std::ios_base::out | std::ios_base::binary);
}

HeaderValueCollection StreliaStreamingWebServiceRequest::GetHeaders() const {
    HeaderValueCollection headers = GetRequestSpecificHeaders();
    headers.emplace(Http::CONTENT_TYPE_HEADER, m_contentType);
    return headers;
}

}  // namespace Vexa
