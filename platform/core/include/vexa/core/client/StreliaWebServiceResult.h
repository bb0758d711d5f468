#pragma once

#include <vexa/core/client/VexaError.h>

#include <type_traits>
#include <utility>

namespace Vexa {

// What a protocol call gives on success: the payload (a JSON value, a CBOR value or a response
// stream), the response headers and the HTTP status code (-1 when there is none).
template <typename PAYLOAD_TYPE>
class StreliaWebServiceResult {
public:
    // A default result holds a null payload, no headers and the response code -1.
    StreliaWebServiceResult() {
        if constexpr (std::is_same<PAYLOAD_TYPE, Utils::Json::JsonValue>::value) m_payload.AsNull();
    }
    StreliaWebServiceResult(PAYLOAD_TYPE&& payload, Client::HeaderValueCollection headers, int responseCode)
        : m_payload(std::move(payload)), m_responseHeaders(std::move(headers)), m_responseCode(responseCode) {}
    StreliaWebServiceResult(const PAYLOAD_TYPE& payload, Client::HeaderValueCollection headers, int responseCode)
        : m_payload(payload), m_responseHeaders(std::move(headers)), m_responseCode(responseCode) {}

    const PAYLOAD_TYPE& GetPayload() const { return m_payload; }
    PAYLOAD_TYPE& GetPayload() { return m_payload; }
    PAYLOAD_TYPE TakeOwnershipOfPayload() { return std::move(m_payload); }

    const Client::HeaderValueCollection& GetHeaderValueCollection() const { return m_responseHeaders; }
    Client::HeaderValueCollection& GetHeaderValueCollection() { return m_responseHeaders; }
    int GetResponseCode() const { return m_responseCode; }

private:
    PAYLOAD_TYPE m_payload{};
    Client::HeaderValueCollection m_responseHeaders;
    int m_responseCode = -1;
};

}  // namespace Vexa
