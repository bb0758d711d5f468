#include <vexa/core/client/StreliaWebServiceRequest.h>

#include <vexa/core/http/HttpTypes.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <new>
#include <sstream>

namespace Vexa {

StreliaWebServiceRequest::~StreliaWebServiceRequest() = default;

std::shared_ptr<std::iostream> StreliaSerializableWebServiceRequest::GetBody() const {
    // A document the writer refused as too deep leaves a body in a failed state, which the
    // request then refuses to send; one it could not allocate is the call running out of memory.
    const std::uint64_t refusedBefore = Utils::Json::RefusedWriteCount();
    const std::uint64_t outOfMemoryBefore = Utils::Json::OutOfMemoryWriteCount();
    std::string payload = SerializePayload();
    if (Utils::Json::OutOfMemoryWriteCount() != outOfMemoryBefore) throw std::bad_alloc();
    if (Utils::Json::RefusedWriteCount() != refusedBefore) {
        auto refused = std::make_shared<std::stringstream>();
        refused->setstate(std::ios_base::badbit);
        return refused;
    }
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
