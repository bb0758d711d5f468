#include <vexa/core/client/JsonErrorMarshaller.h>

#include <vexa/core/http/HttpResponse.h>
#include <vexa/core/utils/BaseCallMark.h>
#include <vexa/core/utils/json/JsonSerializer.h>

#include <istream>

namespace Vexa {
namespace Client {

namespace JsonErrorMarshallerDetail {
const char kMarshallResponse = 0;
}  // namespace JsonErrorMarshallerDetail

VexaError<CoreErrors> JsonErrorMarshaller::Marshall(const Http::HttpResponse& response) const {
    // An override (of MarshallError, say) that calls this form back, qualified, gets the base's own
    // answer: no override but the service's FindErrorByName is asked again.
    const bool again = Utils::BaseCallMark::Standing(this, &JsonErrorMarshallerDetail::kMarshallResponse);
    const Utils::BaseCallMark mark(this, again ? Utils::BaseCallMark::OwnCode() : &JsonErrorMarshallerDetail::kMarshallResponse);
    // Parsed where the body lies (no copy of it first).
    std::iostream& body = response.GetResponseBody();
    body.clear();
    body.seekg(0, std::ios::beg);
    Utils::Json::JsonValue payload(body, GetMaxResponseValues());
    std::string name = response.GetHeader(ERROR_TYPE_HEADER);
    std::string message;
    if (payload.WasParseSuccessful()) {
        const Utils::Json::JsonView view = payload.View();
        if (name.empty()) name = view.ValueExists("__type") ? view.GetString("__type") : view.GetString("code");
        message = view.ValueExists("message") ? view.GetString("message") : view.GetString("Message");
    }
    VexaError<CoreErrors> error = MarshallFromParts(name, message, response);
    if (payload.WasParseSuccessful()) error.SetJsonPayload(std::move(payload));
    if (!again) MarshallError(error, response);
    return error;
}

}  // namespace Client
}  // namespace Vexa
