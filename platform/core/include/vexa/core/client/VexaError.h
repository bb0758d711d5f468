#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/utils/StringUtils.h>
#include <vexa/core/utils/json/JsonSerializer.h>
#include <vexa/core/utils/xml/XmlDocument.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace Vexa {
namespace Client {

using HeaderValueCollection = std::map<std::string, std::string>;

// Error value over an error enumeration ERROR_TYPE (the core's CoreErrors or a service's own).
template <typename ERROR_TYPE>
class VexaError {
public:
    VexaError() = default;

    VexaError(ERROR_TYPE errorType, std::string exceptionName, std::string message, bool isRetryable)
        : m_errorType(errorType),
          m_exceptionName(std::move(exceptionName)),
          m_message(std::move(message)),
          m_retryableType(isRetryable ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE) {}

    VexaError(ERROR_TYPE errorType, std::string exceptionName, std::string message, RetryableType retryableType)
        : m_errorType(errorType),
          m_exceptionName(std::move(exceptionName)),
          m_message(std::move(message)),
          m_retryableType(retryableType) {}

    // Code and retry kind first: the texts are taken by value and moved in; every other field
    // keeps its default.
    VexaError(ERROR_TYPE errorType, RetryableType retryableType, std::string exceptionName, std::string message)
        : m_errorType(errorType),
          m_exceptionName(std::move(exceptionName)),
          m_message(std::move(message)),
          m_retryableType(retryableType) {}

    // Code and retryable flag alone: empty texts, retry word 1 for true and 0 for false.
    VexaError(ERROR_TYPE errorType, bool isRetryable)
        : m_errorType(errorType),
          m_retryableType(isRetryable ? RetryableType::RETRYABLE : RetryableType::NOT_RETRYABLE) {}

    VexaError(const VexaError&) = default;
    VexaError(VexaError&&) noexcept = default;
    VexaError& operator=(const VexaError&) = default;

    // Takes over texts, headers and payloads; plain fields are copied. The source keeps its
    // code, response code and retry word, with empty texts and headers.
    VexaError& operator=(VexaError&& other) noexcept {
        if (this != &other) {
            m_errorType = other.m_errorType;
            m_exceptionName = std::move(other.m_exceptionName);
            m_message = std::move(other.m_message);
            m_remoteHostIpAddress = std::move(other.m_remoteHostIpAddress);
            m_requestId = std::move(other.m_requestId);
            m_responseHeaders = std::move(other.m_responseHeaders);
            m_responseCode = other.m_responseCode;
            m_errorPayloadType = other.m_errorPayloadType;
            m_xmlPayload = std::move(other.m_xmlPayload);
            m_jsonPayload = std::move(other.m_jsonPayload);
            m_cborPayload = std::move(other.m_cborPayload);
            m_retryableType = other.m_retryableType;
            other.m_exceptionName.clear();
            other.m_message.clear();
            other.m_remoteHostIpAddress.clear();
            other.m_requestId.clear();
            other.m_responseHeaders.clear();
        }
        return *this;
    }

    // Converts an error over another enumeration (core error to service error), keeping the number.
    template <typename OTHER_ERROR_TYPE>
    VexaError(const VexaError<OTHER_ERROR_TYPE>& other)
        : m_errorType(static_cast<ERROR_TYPE>(other.GetErrorType())),
          m_exceptionName(other.GetExceptionName()),
          m_message(other.GetMessage()),
          m_remoteHostIpAddress(other.GetRemoteHostIpAddress()),
          m_requestId(other.GetRequestId()),
          m_responseHeaders(other.GetResponseHeaders()),
          m_responseCode(other.GetResponseCode()),
          m_errorPayloadType(other.GetErrorPayloadType()),
          m_xmlPayload(other.GetXmlPayload()),
          m_jsonPayload(other.GetJsonPayload()),
          m_cborPayload(other.GetCborPayload()),
          m_retryableType(other.GetRetryableType()) {}

    ERROR_TYPE GetErrorType() const { return m_errorType; }
    const std::string& GetExceptionName() const { return m_exceptionName; }
    void SetExceptionName(const std::string& name) { m_exceptionName = name; }
    const std::string& GetMessage() const { return m_message; }
    void SetMessage(const std::string& message) { m_message = message; }
    const std::string& GetRemoteHostIpAddress() const { return m_remoteHostIpAddress; }
    void SetRemoteHostIpAddress(const std::string& address) { m_remoteHostIpAddress = address; }
    const std::string& GetRequestId() const { return m_requestId; }
    void SetRequestId(const std::string& requestId) { m_requestId = requestId; }
    const HeaderValueCollection& GetResponseHeaders() const { return m_responseHeaders; }
    void SetResponseHeaders(const HeaderValueCollection& headers) { m_responseHeaders = headers; }
    bool ResponseHeaderExists(const std::string& name) const { return m_responseHeaders.count(name) != 0; }
    int GetResponseCode() const { return m_responseCode; }
    void SetResponseCode(int responseCode) { m_responseCode = responseCode; }
    std::uint32_t GetErrorPayloadType() const { return m_errorPayloadType; }

    bool ShouldRetry() const { return m_retryableType != RetryableType::NOT_RETRYABLE; }
    bool ShouldThrottle() const { return m_retryableType == RetryableType::RETRYABLE_THROTTLING; }
    RetryableType GetRetryableType() const { return m_retryableType; }
    void SetRetryableType(RetryableType retryableType) { m_retryableType = retryableType; }

    const Utils::Xml::XmlDocument& GetXmlPayload() const { return m_xmlPayload; }
    void SetXmlPayload(Utils::Xml::XmlDocument payload) { m_xmlPayload = std::move(payload); }
    const Utils::Json::JsonValue& GetJsonPayload() const { return m_jsonPayload; }
    void SetJsonPayload(const Utils::Json::JsonValue& payload) { m_jsonPayload = payload; }
    void SetJsonPayload(Utils::Json::JsonValue&& payload) { m_jsonPayload = std::move(payload); }
    // Raw bytes of a CBOR error body (may hold NUL bytes).
    const std::string& GetCborPayload() const { return m_cborPayload; }
    void SetCborPayload(std::string payload) { m_cborPayload = std::move(payload); }

private:
    ERROR_TYPE m_errorType = static_cast<ERROR_TYPE>(0);
    std::string m_exceptionName;
    std::string m_message;
    std::string m_remoteHostIpAddress;
    std::string m_requestId;
    HeaderValueCollection m_responseHeaders;
    int m_responseCode = -1;
    std::uint32_t m_errorPayloadType = 0;
    Utils::Xml::XmlDocument m_xmlPayload;
    Utils::Json::JsonValue m_jsonPayload;
    std::string m_cborPayload;
    RetryableType m_retryableType = RetryableType::NOT_RETRYABLE;
};

// Log text of an error: response code, remote address, request id, exception name, message and
// the response headers in name order. The text does not end with a newline. What the peer sent is
// written with its control characters escaped (see StringUtils::EscapeControlCharacters).
template <typename ERROR_TYPE>
std::ostream& operator<<(std::ostream& stream, const VexaError<ERROR_TYPE>& error) {
    using Utils::StringUtils::EscapeControlCharacters;
    stream << "HTTP response code: " << error.GetResponseCode() << "\n"
           << "Resolved remote host IP address: " << EscapeControlCharacters(error.GetRemoteHostIpAddress()) << "\n"
           << "Request ID: " << EscapeControlCharacters(error.GetRequestId()) << "\n"
           << "Exception name: " << EscapeControlCharacters(error.GetExceptionName()) << "\n"
           << "Error message: " << EscapeControlCharacters(error.GetMessage()) << "\n"
           << static_cast<unsigned long>(error.GetResponseHeaders().size()) << " response headers:";
    for (const auto& header : error.GetResponseHeaders()) {
        stream << "\n" << EscapeControlCharacters(header.first) << " : " << EscapeControlCharacters(header.second);
    }
    return stream;
}

// Compiled once, in the core.
extern template class VexaError<CoreErrors>;

}  // namespace Client
}  // namespace Vexa
