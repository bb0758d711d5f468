#pragma once

#include <vexa/core/client/CoreErrors.h>
#include <vexa/core/client/VexaError.h>

#include <cstdint>
#include <string>

namespace Vexa {
namespace Http {
class HttpResponse;
}  // namespace Http

namespace Client {

// Response header that may name the error of a failed response.
inline constexpr char ERROR_TYPE_HEADER[] = "x-zelq-errortype";

// Turns the body of a failed response into an error value. Each protocol has its own marshaller
// (JsonErrorMarshaller, RpcV2ErrorMarshaller); each service derives from it and answers its own
// error names in FindErrorByName, leaving every other name to the core's table. Marshallers hold
// no state and serve any number of threads.
//
// Whatever the protocol, an error name may come with a namespace ("vexa.kestrin#ConflictException")
// or a suffix (":http://..."): the name used and kept is the text after '#' and before ':'. A name
// that neither the service nor the core knows, or no name at all, keeps the name and message as
// received and takes code and retry word from the HTTP status (FindErrorByHttpResponseCode).
class VexaErrorMarshaller {
public:
    virtual ~VexaErrorMarshaller() = default;

    // The error of a failed response whose body is not empty: code, exception name, message,
    // request id ("x-zelq-requestid") and the protocol's raw payload. A host's marshaller that
    // throws ends the call with INTERNAL_FAILURE ("The error marshaller threw an exception"); one
    // that answers an empty error (NOT_SET) gets the status's error instead.
    virtual VexaError<CoreErrors> Marshall(const Http::HttpResponse& response) const = 0;
    // Code and retry word for an error name (already trimmed); the core's table here, UNKNOWN
    // for a name it lacks.
    virtual VexaError<CoreErrors> FindErrorByName(const char* exceptionName) const;
    // The core's guess from an HTTP status (CoreErrorsMapper::GetErrorForHttpResponseCode).
    virtual VexaError<CoreErrors> FindErrorByHttpResponseCode(int responseCode) const;
    // Region or endpoint a service error may point the caller to; none here.
    virtual std::string ExtractRegion(const VexaError<CoreErrors>& error) const;
    virtual std::string ExtractEndpoint(const VexaError<CoreErrors>& error) const;
    // The error for a received name and message: the name is trimmed and looked up with
    // FindErrorByName; the trimmed name and the message are kept as they are.
    virtual VexaError<CoreErrors> Marshall(const std::string& exceptionName, const std::string& message) const;
    // Last step of Marshall(response), for marshallers that read more from a response; does
    // nothing here.
    virtual void MarshallError(VexaError<CoreErrors>& error, const Http::HttpResponse& response) const;

    // "ns#Name:suffix" -> "Name".
    static std::string TrimErrorName(const std::string& exceptionName);

    // Most values a parsed error body may hold (ClientConfiguration::maxResponseValues; 0 for no
    // limit): the client sets it from its configuration. A body holding more is not kept as the
    // error's payload and gives no name or message; the status and the headers still decide.
    void SetMaxResponseValues(std::uint64_t maxValues) { m_maxResponseValues = maxValues; }
    std::uint64_t GetMaxResponseValues() const { return m_maxResponseValues; }

protected:
    // The shared end of Marshall(response) once a protocol has read the name (possibly empty)
    // and the message: lookup, status fallback and the request id.
    VexaError<CoreErrors> MarshallFromParts(const std::string& exceptionName, const std::string& message,
                                            const Http::HttpResponse& response) const;
    // The whole body, read from its start.
    static std::string ReadBody(const Http::HttpResponse& response);

private:
    std::uint64_t m_maxResponseValues = 4ull * 1024 * 1024;
};

}  // namespace Client
}  // namespace Vexa
