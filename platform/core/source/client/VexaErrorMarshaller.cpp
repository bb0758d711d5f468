/*
 * Turns a failed HTTP response into a typed core error. The raw exception name is trimmed and
 * looked up in the core's table or in an override's. When that gives UNKNOWN, the response's
 * status code picks the type instead. Calls made back into the base from an override are detected
 * through BaseCallMark and answered with qualified, non-virtual calls, so the two do not recurse
 * into each other.
 */
#include <vexa/core/client/VexaErrorMarshaller.h>

#include <vexa/core/client/CoreErrorsMapper.h>
#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/BaseCallMark.h>

#include <istream>
#include <iterator>

namespace Vexa {
namespace Client {

namespace ErrorMarshallerDetail {
// Marshall(name, message), which asks an override of FindErrorByName.
const char kMarshallName = 0;
}  // namespace ErrorMarshallerDetail

VexaError<CoreErrors> VexaErrorMarshaller::FindErrorByName(const char* exceptionName) const {
    return CoreErrorsMapper::GetErrorForName(exceptionName);
}

VexaError<CoreErrors> VexaErrorMarshaller::FindErrorByHttpResponseCode(int responseCode) const {
    return CoreErrorsMapper::GetErrorForHttpResponseCode(responseCode);
}

VexaError<CoreErrors> VexaErrorMarshaller::Marshall(const std::string& exceptionName, const std::string& message) const {
    std::string name = TrimErrorName(exceptionName);
    // An override of FindErrorByName that calls this form back (qualified) gets the core's table.
    const void* form = &ErrorMarshallerDetail::kMarshallName;
    if (Utils::BaseCallMark::Standing(this, form)) {
        const VexaError<CoreErrors> found = VexaErrorMarshaller::FindErrorByName(name.c_str());
        return {found.GetErrorType(), std::move(name), message, found.GetRetryableType()};
    }
    // Must stand before the virtual lookup below, or a call back from the override would take this
    // same path again without end.
    const Utils::BaseCallMark mark(this, form);
    const VexaError<CoreErrors> found = FindErrorByName(name.c_str());
    return {found.GetErrorType(), std::move(name), message, found.GetRetryableType()};
}

// Keeps what lies after the first '#' and before the next ':'. For "ns#NoItem:x", begin is 3 and
// colon is 9, so six characters, "NoItem", remain. With neither mark the name comes back whole.
std::string VexaErrorMarshaller::TrimErrorName(const std::string& exceptionName) {
    const std::size_t pound = exceptionName.find('#');
    const std::size_t begin = pound == std::string::npos ? 0 : pound + 1;
    const std::size_t colon = exceptionName.find(':', begin);
    return exceptionName.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
}

VexaError<CoreErrors> VexaErrorMarshaller::MarshallFromParts(const std::string& exceptionName,
                                                            const std::string& message,
                                                            const Http::HttpResponse& response) const {
    // Called back by an override (see the protocols' Marshall), the base asks no override.
    const bool own = Utils::BaseCallMark::Standing(this, Utils::BaseCallMark::OwnCode());
    VexaError<CoreErrors> error =
        own ? VexaErrorMarshaller::Marshall(exceptionName, message) : Marshall(exceptionName, message);
    if (error.GetErrorType() == CoreErrors::UNKNOWN) {
        const int status = response.GetResponseCode();
        const VexaError<CoreErrors> guess =
            own ? VexaErrorMarshaller::FindErrorByHttpResponseCode(status) : FindErrorByHttpResponseCode(status);
        // Only type and retryability come from the status; the trimmed name and the message are
        // kept.
        error = VexaError<CoreErrors>(guess.GetErrorType(), error.GetExceptionName(), message,
                                      guess.GetRetryableType());
    }
    // Set last, because the fallback above replaces the whole error object.
    error.SetRequestId(response.GetHeader(Http::X_ZELQ_REQUEST_ID_HEADER));
    return error;
}

std::string VexaErrorMarshaller::ReadBody(const Http::HttpResponse& response) {
    std::iostream& body = response.GetResponseBody();
    // An earlier read to the end leaves state flags that could make the seek fail, so they are
    // cleared first.
    body.clear();
    body.seekg(0, std::ios::beg);
    return std::string(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
}

// The base yields an empty region whatever the error holds.
std::string VexaErrorMarshaller::ExtractRegion(const VexaError<CoreErrors>&) const { return {}; }
std::string VexaErrorMarshaller::ExtractEndpoint(const VexaError<CoreErrors>&) const { return {}; }
void VexaErrorMarshaller::MarshallError(VexaError<CoreErrors>&, const Http::HttpResponse&) const {}

}  // namespace Client
}  // namespace Vexa
